// Routing and the JSON rules of the service: answers are JSON, failures are
// non-2xx answers whose body carries `detail`.

export class HttpError extends Error {
  constructor(status, detail) {
    super(detail);
    this.status = status;
  }
}

// A handler's answer with a status of its own (plain values answer 200).
export class Answer {
  constructor(status, body, headers = {}) {
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

// A handler's answer that is a file, not JSON.
export class Bytes {
  constructor(body, type) {
    this.body = body;
    this.type = type;
  }
}

// A handler's answer that writes itself: send(res, headers) answers the request.
export class Streamed {
  constructor(send) {
    this.send = send;
  }
}

export function sendBytes(res, { body, type }, headers = {}) {
  res.writeHead(200, { ...headers, 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store' });
  res.end(body);
}

const MAX_BODY = 1024 * 1024;

// Routes by method and path pattern ("/api/me/tasks/:id"). A route needs a
// signed-in user unless it is added with { public: true }.
export function createRouter() {
  const routes = [];
  const add = (method) => (pattern, handler, { public: isPublic = false } = {}) => {
    routes.push({ method, parts: pattern.split('/'), handler, isPublic });
  };

  function matchParts(parts, segments) {
    if (parts.length !== segments.length) return null;
    const params = {};
    for (let i = 0; i < parts.length; i++) {
      if (parts[i].startsWith(':')) {
        if (!segments[i]) return null;
        try {
          params[parts[i].slice(1)] = decodeURIComponent(segments[i]);
        } catch {
          return null;
        }
      } else if (parts[i] !== segments[i]) {
        return null;
      }
    }
    return params;
  }

  // { route, params } for a match; { allowed } when only the method differs; null.
  function match(method, path) {
    const segments = path.split('/');
    const allowed = [];
    for (const route of routes) {
      const params = matchParts(route.parts, segments);
      if (!params) continue;
      if (route.method === method || (method === 'HEAD' && route.method === 'GET')) return { route, params };
      allowed.push(route.method);
    }
    return allowed.length ? { allowed } : null;
  }

  return {
    get: add('GET'),
    post: add('POST'),
    put: add('PUT'),
    patch: add('PATCH'),
    delete: add('DELETE'),
    match,
  };
}

export function sendJson(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, {
    ...headers,
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

export function sendError(res, status, detail, headers = {}) {
  sendJson(res, status, { detail }, headers);
}

// The request body as JSON; undefined when there is none.
export async function readJsonBody(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > MAX_BODY) throw new HttpError(413, 'Request body too large');
    chunks.push(chunk);
  }
  if (!size) return undefined;
  try {
    return JSON.parse(Buffer.concat(chunks).toString('utf8'));
  } catch {
    throw new HttpError(400, 'Request body is not valid JSON');
  }
}
