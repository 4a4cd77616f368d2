// What the companion remembers of each account: the map of remembered
// things and their links, the days with their notes, what she made for the
// user, who read the memory, and the pause switch. The export and deleting
// everything want the account's password. Test hooks under
// /__control/users/NAME/memory replace or read an account's memory.
import { randomBytes } from 'node:crypto';

import { HttpError } from './http.mjs';

const EXPORT_MS = 5 * 60 * 1000;
const MAX_NAME = 120;
const MAX_SUMMARY = 500;
const LOG_KEPT = 200;
const DAY = /^\d{4}-\d{2}-\d{2}$/;

function empty() {
  return { paused: false, nodes: [], edges: [], days: [], creations: [], log: [] };
}

function list(value, name) {
  if (value === undefined) return [];
  if (!Array.isArray(value)) throw new HttpError(400, `${name} must be a list`);
  return value.filter((x) => x && typeof x === 'object');
}

// A memory as a hook gives it, with every field the endpoints read.
function memoryOf(body = {}) {
  const m = empty();
  m.paused = !!body.paused;
  m.nodes = list(body.nodes, 'nodes').map((n) => ({
    id: String(n.id), name: String(n.name ?? ''), type: n.type ?? 'topic', mass: n.mass ?? 0, pinned: !!n.pinned,
    archived: !!n.archived, sensitivity: n.sensitivity ?? 'normal', summary: String(n.summary ?? ''),
    facts: list(n.facts, 'facts').map((f) => ({ text: String(f.text ?? ''), day: String(f.day ?? '') })),
  }));
  m.edges = list(body.edges, 'edges').map((e) => ({ from_id: String(e.from_id), to_id: String(e.to_id) }));
  m.days = list(body.days, 'days').map((d) => ({
    day: String(d.day), summary: String(d.summary ?? ''), mood: d.mood ?? '', folded_at: d.folded_at ?? null,
    page: String(d.page ?? ''),
    notes: list(d.notes, 'notes').map((n) => ({ id: String(n.id), text: String(n.text ?? ''), ts: Number(n.ts) || 0, sensitive: !!n.sensitive })),
  }));
  m.creations = list(body.creations, 'creations').map((c) => ({
    id: String(c.id), title: String(c.title ?? ''), kind: String(c.kind ?? ''), day: String(c.day ?? ''), text: String(c.text ?? ''),
  }));
  m.log = list(body.log, 'log').map((e) => ({ ts: Number(e.ts) || 0, actor: String(e.actor ?? ''), action: String(e.action ?? '') }));
  return m;
}

function mapNode({ id, name, type, mass, pinned, archived, sensitivity }) {
  return { id, name, type, mass, pinned, archived, sensitivity };
}

// passwordMatches(user, password): the account's own password check.
// initial: a function of the current time giving a new account's memory.
export function createMemory({ passwordMatches, now = () => Date.now(), initial } = {}) {
  const byUser = new Map(); // user id → memory
  const exports = new Map(); // token → { userId, expires }

  function of(user) {
    if (!byUser.has(user.id)) byUser.set(user.id, initial ? memoryOf(initial(new Date(now()))) : empty());
    return byUser.get(user.id);
  }

  function logged(m, actor, action) {
    m.log.unshift({ ts: Math.floor(now() / 1000), actor, action });
    if (m.log.length > LOG_KEPT) m.log.length = LOG_KEPT;
  }

  function nodeOf(m, id) {
    const node = m.nodes.find((n) => n.id === id);
    if (!node) throw new HttpError(404, 'No such memory');
    return node;
  }

  function dayOf(m, day) {
    const found = m.days.find((d) => d.day === day);
    if (!found) throw new HttpError(404, 'No such day');
    return found;
  }

  function creationOf(m, id) {
    const found = m.creations.find((c) => c.id === id);
    if (!found) throw new HttpError(404, 'No such creation');
    return found;
  }

  function checkPassword(user, password) {
    if (typeof password !== 'string' || !passwordMatches(user, password)) throw new HttpError(403, 'Wrong password');
  }

  function counts(m) {
    return { nodes: m.nodes.filter((n) => !n.archived).length, days: m.days.length, creations: m.creations.length };
  }

  function addRoutes(router) {
    router.get('/api/memory/status', ({ user }) => {
      const m = of(user);
      return { paused: m.paused, counts: counts(m) };
    });

    router.get('/api/memory/map', ({ user, query }) => {
      const m = of(user);
      const archived = query.get('include_archived') === 'true';
      return { nodes: m.nodes.filter((n) => archived || !n.archived).map(mapNode), edges: m.edges };
    });

    router.get('/api/memory/days', ({ user }) => ({
      days: of(user).days.map(({ day, summary, mood, folded_at }) => ({ day, summary, mood, folded_at }))
        .sort((a, b) => (a.day < b.day ? 1 : a.day > b.day ? -1 : 0)),
    }));
    router.get('/api/memory/days/:day', ({ user, params }) => {
      const d = dayOf(of(user), params.day);
      return { day: d.day, summary: d.summary, mood: d.mood, folded_at: d.folded_at, notes: d.notes, page: d.page };
    });
    router.delete('/api/memory/days/:day', ({ user, params }) => {
      const m = of(user);
      dayOf(m, params.day);
      m.days = m.days.filter((d) => d.day !== params.day);
      return { ok: true };
    });

    router.get('/api/memory/nodes/:id', ({ user, params }) => {
      const { name, summary, sensitivity, mass, pinned, archived, facts } = nodeOf(of(user), params.id);
      return { name, summary, sensitivity, mass, pinned, archived, facts };
    });
    router.patch('/api/memory/nodes/:id', ({ user, params, body = {} }) => {
      const node = nodeOf(of(user), params.id);
      if (body.name !== undefined) {
        const name = typeof body.name === 'string' ? body.name.trim() : '';
        if (!name) throw new HttpError(422, 'A memory needs a name.');
        if (name.length > MAX_NAME) throw new HttpError(422, 'That name is too long.');
        node.name = name;
      }
      if (body.summary !== undefined) {
        if (typeof body.summary !== 'string' || body.summary.length > MAX_SUMMARY) throw new HttpError(422, 'That summary is too long.');
        node.summary = body.summary;
      }
      if (body.pinned !== undefined) node.pinned = !!body.pinned;
      if (body.archived !== undefined) node.archived = !!body.archived;
      return mapNode(node);
    });
    router.delete('/api/memory/nodes/:id', ({ user, params }) => {
      const m = of(user);
      nodeOf(m, params.id);
      m.nodes = m.nodes.filter((n) => n.id !== params.id);
      m.edges = m.edges.filter((e) => e.from_id !== params.id && e.to_id !== params.id);
      return { ok: true };
    });

    router.get('/api/memory/creations', ({ user }) => ({
      creations: of(user).creations.map(({ id, title, kind, day }) => ({ id, title, kind, day })),
    }));
    router.get('/api/memory/creations/:id', ({ user, params }) => {
      const c = creationOf(of(user), params.id);
      return { id: c.id, title: c.title, kind: c.kind, day: c.day, text: c.text };
    });
    router.delete('/api/memory/creations/:id', ({ user, params }) => {
      const m = of(user);
      creationOf(m, params.id);
      m.creations = m.creations.filter((c) => c.id !== params.id);
      return { ok: true };
    });

    router.get('/api/memory/access-log', ({ user }) => ({ log: of(user).log }));

    router.post('/api/memory/pause', ({ user, body = {} }) => {
      if (typeof body.paused !== 'boolean') throw new HttpError(422, 'paused must be true or false');
      const m = of(user);
      m.paused = body.paused;
      logged(m, 'you', m.paused ? 'paused memory' : 'turned memory back on');
      return { paused: m.paused };
    });

    // A one-time token for the download; the export itself is one GET.
    router.post('/api/memory/export', ({ user, body = {} }) => {
      checkPassword(user, body.password);
      const token = randomBytes(18).toString('base64url');
      exports.set(token, { userId: user.id, expires: now() + EXPORT_MS });
      return { token };
    });
    router.get('/api/memory/export/:token', ({ user, params }) => {
      const entry = exports.get(params.token);
      exports.delete(params.token);
      if (!entry || entry.userId !== user.id || entry.expires < now()) throw new HttpError(404, 'That download has expired.');
      const m = of(user);
      logged(m, 'you', 'downloaded everything');
      return { exported_at: new Date(now()).toISOString(), paused: m.paused, nodes: m.nodes, edges: m.edges, days: m.days,
        creations: m.creations, access_log: m.log };
    });

    router.post('/api/memory/delete-all', ({ user, body = {} }) => {
      checkPassword(user, body.password);
      if (body.confirm !== 'DELETE') throw new HttpError(422, 'Type DELETE to confirm.');
      const paused = of(user).paused;
      byUser.set(user.id, { ...empty(), paused });
      return { ok: true };
    });
  }

  function addControlRoutes(router, { userNamed }) {
    const open = { public: true };
    router.put('/__control/users/:name/memory', ({ params, body = {} }) => {
      const user = userNamed(params.name);
      for (const d of list(body.days, 'days')) if (!DAY.test(String(d.day))) throw new HttpError(400, `bad day ${d.day}`);
      byUser.set(user.id, memoryOf(body));
      return { ok: true };
    }, open);
    router.get('/__control/users/:name/memory', ({ params }) => of(userNamed(params.name)), open);
  }

  function reset() {
    byUser.clear();
    exports.clear();
  }

  return { addRoutes, addControlRoutes, reset };
}
