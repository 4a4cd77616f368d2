// Scripted answers for tests: the next requests to a path get a given
// status and body instead of the real answer.

export function createFaults() {
  let list = [];
  let nextId = 1;

  // wanted: { path, method?, status, body?, text?, content_type?, times? }
  function add(wanted) {
    if (!wanted || typeof wanted.path !== 'string' || !wanted.path.startsWith('/')) throw new TypeError('a fault needs a path');
    if (!Number.isInteger(wanted.status) || wanted.status < 200 || wanted.status > 599) throw new TypeError('a fault needs a status');
    const fault = {
      id: nextId++,
      path: wanted.path,
      method: wanted.method ? String(wanted.method).toUpperCase() : null,
      status: wanted.status,
      body: wanted.body,
      text: typeof wanted.text === 'string' ? wanted.text : null,
      contentType: wanted.content_type || (typeof wanted.text === 'string' ? 'text/html; charset=utf-8' : 'application/json'),
      left: Number.isInteger(wanted.times) && wanted.times > 0 ? wanted.times : 1,
    };
    list.push(fault);
    return fault.id;
  }

  // The fault for this request, used up by one; null when none applies.
  function take(method, path) {
    const fault = list.find((f) => f.path === path && (!f.method || f.method === method));
    if (!fault) return null;
    if (--fault.left === 0) list = list.filter((f) => f !== fault);
    return fault;
  }

  function clear() {
    list = [];
  }

  return { add, take, clear };
}

export function sendFault(res, fault, headers) {
  const text = fault.text !== null ? fault.text : fault.body === undefined ? '' : JSON.stringify(fault.body);
  res.writeHead(fault.status, {
    ...headers,
    'Content-Type': fault.contentType,
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}
