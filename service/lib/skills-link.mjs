// The skills link "/ws/bridge": a signed-in computer's socket on which the
// service asks it to act; while it is open the account lists the computer
// among its devices by its label. Here nothing asks by itself; with the test
// hooks on, what each link receives is kept, and the hooks (under
// /__control/bridge/) send calls, automation actions or any frames, and
// close the links with any code.
import { WebSocket } from 'ws';

import { closeSockets, wireFrames } from './conversation-hooks.mjs';
import { tokenOf } from './conversation.mjs';
import { HttpError } from './http.mjs';

export const PATH = '/ws/bridge';
const TOKEN_REJECTED = 4001;
const MAX_EVENTS = 2000;

function queryValue(url, key) {
  const value = url.searchParams.get(key);
  return value === null ? null : value;
}

// options: { store, record: keep what links receive }
export function createSkillsLink({ store, record = false }) {
  const links = new Set();
  let events = [];
  let nextSocket = 1;
  let nextRequest = 1;

  function note(socket, entry) {
    if (!record) return;
    events.push({ at: Date.now(), socket, ...entry });
    if (events.length > MAX_EVENTS) events = events.slice(-MAX_EVENTS);
  }

  function onConnection(ws, { url }) {
    const id = nextSocket++;
    const token = tokenOf(url);
    note(id, { event: 'open', token, label: queryValue(url, 'label') });
    ws.on('error', () => {}); // a broken peer; its close follows
    let device = null;
    const user = store.userForToken(token);
    ws.on('close', (code) => {
      note(id, { event: 'close', code });
      links.delete(ws);
      // The account's linked Macs are those whose link is open.
      if (device && Array.isArray(user.devices)) user.devices = user.devices.filter((d) => d !== device);
    });
    if (!user) return ws.close(TOKEN_REJECTED, 'Token rejected');
    device = { label: queryValue(url, 'label') ?? '' };
    user.devices = [...(user.devices || []), device];
    links.add(ws);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return note(id, { binary: data.length });
      const raw = data.toString('utf8');
      try {
        note(id, { frame: JSON.parse(raw) });
      } catch {
        note(id, { text: raw });
      }
    });
  }

  const open = () => [...links].filter((ws) => ws.readyState === WebSocket.OPEN);

  function sendAll(texts) {
    const targets = open();
    for (const text of texts) for (const ws of targets) ws.send(text, { binary: Buffer.isBuffer(text) });
    return targets.length;
  }

  function addControlRoutes(router) {
    const pub = { public: true };

    // { path, payload, request_id? } → { sockets, request_id }
    router.post('/__control/bridge/call', ({ body = {} }) => {
      if (typeof body.path !== 'string') throw new HttpError(400, 'path must be a text');
      const requestId = body.request_id ?? `req-${nextRequest++}`;
      const frame = { type: 'call', request_id: requestId, path: body.path };
      if ('payload' in body) frame.payload = body.payload;
      return { sockets: sendAll([JSON.stringify(frame)]), request_id: requestId };
    }, pub);

    // { id?, run_id?, action } → { sockets, frame }: the fields as given.
    router.post('/__control/bridge/automation_run', ({ body = {} }) => {
      const frame = { type: 'automation_run', ...body };
      return { sockets: sendAll([JSON.stringify(frame)]), frame };
    }, pub);

    // { frames: [...] } as the conversation's hook takes them.
    router.post('/__control/bridge/send', ({ body = {} }) => ({ sockets: sendAll(wireFrames(body.frames)) }), pub);

    // { code, reason? } → { sockets }; 1006 drops the connection.
    router.post('/__control/bridge/close', ({ body = {} }) => closeSockets(open, body), pub);

    router.get('/__control/bridge/received', () => ({ events: events.slice() }), pub);
  }

  return {
    attach(sockets) { sockets.route(PATH, onConnection); },
    reset() {
      events = [];
      nextRequest = 1;
    },
    close() {
      for (const ws of links) ws.terminate();
    },
    addControlRoutes,
  };
}
