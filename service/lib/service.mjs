// The local companion service assembled: TLS, CORS, bearer sign-in, routes,
// sockets. Features add their endpoints to `router` and `sockets`.
import https from 'node:https';

import { addAccountRoutes } from './account.mjs';
import { ADDRESS } from './address.mjs';
import { createApps } from './apps.mjs';
import { createCalendar } from './calendar.mjs';
import { bearerToken, createAuthStore } from './auth.mjs';
import { addControlRoutes, CONTROL_PREFIX, createRequestLog } from './control.mjs';
import { createConversation } from './conversation.mjs';
import { demoMemory, demoTasks, demoThoughts } from './demo.mjs';
import { corsHeaders, isAllowedOrigin, preflightHeaders } from './cors.mjs';
import { createFaults, sendFault } from './faults.mjs';
import { Answer, Bytes, createRouter, HttpError, readJsonBody, sendBytes, sendError, sendJson, Streamed } from './http.mjs';
import { createSignIn } from './signin.mjs';
import { createSkillsLink } from './skills-link.mjs';
import { createTasks } from './tasks.mjs';
import { createThoughts } from './thoughts.mjs';
import { createMemory } from './memory.mjs';
import { makeCertificate } from './tls.mjs';
import { createUpdates } from './updates.mjs';
import { createSockets } from './ws.mjs';

const HOST = ADDRESS.host;

// options: { control: mount the test hooks, demo: accounts start with a few
// reminders and thoughts, log: function for diagnostics, speechProgram: the
// synthesiser to run for reply speech }
export async function createService({ control = false, demo = false, log = (line) => console.error(line), speechProgram } = {}) {
  const { key, cert } = await makeCertificate();
  const store = createAuthStore();
  const faults = createFaults();
  const requests = createRequestLog();
  const router = createRouter();
  const controlRouter = createRouter();
  const sockets = createSockets({ isAllowedOrigin });

  router.get('/api/health', () => ({ ok: true }), { public: true });
  const signIn = createSignIn({ log });
  signIn.addRoutes(router);
  addAccountRoutes(router, { signIn });
  const conversation = createConversation({ store, log, record: control, speechProgram });
  conversation.attach(sockets);
  const skillsLink = createSkillsLink({ store, record: control });
  skillsLink.attach(sockets);
  const tasks = createTasks({ initial: demo ? demoTasks : undefined });
  const thoughts = createThoughts({ initial: demo ? demoThoughts : undefined });
  const apps = createApps({ demo });
  const memory = createMemory({ passwordMatches: signIn.passwordMatches, initial: demo ? demoMemory : undefined });
  const calendar = createCalendar();
  const updates = await createUpdates();
  for (const feature of [tasks, thoughts, apps, memory, calendar, updates]) feature.addRoutes(router);
  if (control) {
    const resets = [
      signIn.reset, conversation.reset, skillsLink.reset, tasks.reset, thoughts.reset, apps.reset, memory.reset, calendar.reset,
      updates.reset,
    ];
    addControlRoutes(controlRouter, { store, faults, requests, resets });
    signIn.addControlRoutes(controlRouter, { store });
    updates.addControlRoutes(controlRouter);
    conversation.addControlRoutes(controlRouter);
    skillsLink.addControlRoutes(controlRouter);
    const userNamed = (name) => {
      const user = store.findUser(name);
      if (!user) throw new HttpError(404, `No user ${name}`);
      return user;
    };
    for (const feature of [tasks, thoughts, apps, memory, calendar]) feature.addControlRoutes(controlRouter, { userNamed });
  }

  async function dispatch(routes, req, res, url, headers) {
    const token = bearerToken(req);
    const user = store.userForToken(token);
    const found = routes.match(req.method, url.pathname);
    const route = found?.route;
    // Every /api/ path wants a signed-in user before anything else is said about it.
    if (!user && (route ? !route.isPublic : url.pathname.startsWith('/api/'))) {
      return sendError(res, 401, 'Not authenticated', { ...headers, 'WWW-Authenticate': 'Bearer' });
    }
    if (!found) return sendError(res, 404, 'Not found', headers);
    if (found.allowed) return sendError(res, 405, 'Method not allowed', { ...headers, Allow: found.allowed.join(', ') });
    const body = req.method === 'GET' || req.method === 'HEAD' ? undefined : await readJsonBody(req);
    const result = await route.handler({
      req, url, query: url.searchParams, params: found.params, body, token, user, store,
    });
    if (result instanceof Bytes) return sendBytes(res, result, headers);
    if (result instanceof Streamed) return result.send(res, headers);
    if (result instanceof Answer) return sendJson(res, result.status, result.body, { ...headers, ...result.headers });
    sendJson(res, 200, result === undefined ? {} : result, headers);
  }

  async function handle(req, res) {
    const url = new URL(req.url, `https://${HOST}`);
    const origin = req.headers.origin;
    if (origin !== undefined && !isAllowedOrigin(origin)) return sendError(res, 403, 'Origin not allowed');
    const headers = corsHeaders(origin);

    if (url.pathname.startsWith(CONTROL_PREFIX)) {
      // Pages never reach the hooks, whatever their origin.
      if (!control || origin !== undefined) return sendError(res, 404, 'Not found');
      return dispatch(controlRouter, req, res, url, {});
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, origin ? preflightHeaders(origin) : { Allow: 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS' });
      return res.end();
    }
    requests.add({
      method: req.method,
      path: url.pathname + url.search,
      authorization: req.headers.authorization ?? null,
      content_type: req.headers['content-type'] ?? null,
      origin: origin ?? null,
    });
    const fault = faults.take(req.method, url.pathname);
    if (fault) return sendFault(res, fault, headers);
    return dispatch(router, req, res, url, headers);
  }

  const server = https.createServer({ key, cert }, (req, res) => {
    handle(req, res).catch((e) => {
      if (e instanceof HttpError) return sendError(res, e.status, e.message, corsHeaders(req.headers.origin));
      log(`[service] ${req.method} ${req.url}: ${e.stack || e}`);
      if (!res.headersSent) sendError(res, 500, 'Internal error', corsHeaders(req.headers.origin));
      else res.destroy();
    });
  });
  server.on('upgrade', (req, socket, head) => sockets.handleUpgrade(req, socket, head));
  server.on('tlsClientError', () => {}); // a client that does not trust us yet says so; not our error

  let address = null;
  return {
    cert,
    store,
    signIn,
    router,
    sockets,
    get port() {
      return address?.port ?? null;
    },
    get url() {
      return address ? `https://${HOST}:${address.port}` : null;
    },
    listen(port = 0) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, HOST, () => {
          server.off('error', reject);
          address = server.address();
          resolve(this.url);
        });
      });
    },
    close() {
      conversation.close();
      skillsLink.close();
      sockets.close();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
