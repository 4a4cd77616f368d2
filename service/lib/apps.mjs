// Mini apps: the service's switch for them, its catalogue, each account's
// installed list and each app's storage per account, and the apps' own
// files under /apps/ID/FILE (the sample app in service/apps). Test hooks
// under /__control/ set the switch and the catalogue and replace an
// account's list.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Bytes, HttpError } from './http.mjs';

const SIZES = ['s', 't', 'w2', 'l'];
export const MAX_INSTALLED = 8;
const APPS_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'apps');
const FILE = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png' };
const MAX_DATA = 64 * 1024;

// The sample app of the local service, offered and installed when the
// service runs as a demo.
export const SAMPLE_APP = {
  id: 'hello', name: { en: 'Hello', es: 'Hola', ja: 'こんにちは' }, tagline: { en: 'Wave at Zib', es: 'Saluda a Zib', ja: 'ジブに手を振る' },
  url: '/apps/hello/index.html', version: '1', icon: 'icon.svg', sizes: ['s', 'w2'], default_size: 's', accent: '#ff4f8f',
};

export function createApps({ now = () => new Date(), demo = false } = {}) {
  const state = { enabled: demo, catalog: demo ? [SAMPLE_APP] : [], installed: new Map(), data: new Map() }; // user id → [entry]

  function reset() {
    state.enabled = false;
    state.catalog = [];
    state.installed.clear();
    state.data.clear();
  }

  const listOf = (user) => {
    if (demo && !state.installed.has(user.id)) {
      state.installed.set(user.id, [{ id: SAMPLE_APP.id, size: 's', added_at: now().toISOString(), version: SAMPLE_APP.version }]);
    }
    return state.installed.get(user.id) ?? [];
  };
  const answer = (user) => ({ installed: listOf(user) });

  function catalogApp(id) {
    const app = state.catalog.find((a) => a.id === id);
    if (!app) throw new HttpError(404, 'No such app');
    return app;
  }

  function firstSize(app) {
    const sizes = Array.isArray(app.sizes) ? app.sizes.filter((s) => SIZES.includes(s)) : [];
    if (SIZES.includes(app.default_size) && (!sizes.length || sizes.includes(app.default_size))) return app.default_size;
    return sizes[0] ?? 's';
  }

  function addRoutes(router) {
    // Read without a session: the switch is the service's, not an account's.
    router.get('/api/features', () => ({ apps: state.enabled }), { public: true });
    router.get('/api/apps/catalog', () => ({ apps: state.catalog }));
    router.get('/api/me/apps', ({ user }) => answer(user));

    router.post('/api/me/apps', ({ user, body = {} }) => {
      const app = catalogApp(String(body.id ?? ''));
      const list = listOf(user);
      if (!list.some((e) => e.id === app.id)) {
        if (list.length >= MAX_INSTALLED) throw new HttpError(409, 'Remove an app first');
        const entry = { id: app.id, size: firstSize(app), added_at: now().toISOString(), version: String(app.version ?? '1') };
        state.installed.set(user.id, [...list, entry]);
      }
      return answer(user);
    });

    // Only the sizes of apps already installed change.
    router.put('/api/me/apps', ({ user, body = {} }) => {
      if (!Array.isArray(body.installed)) throw new HttpError(422, 'installed must be a list');
      const sizes = new Map(body.installed.filter((e) => e && SIZES.includes(e.size)).map((e) => [String(e.id), e.size]));
      state.installed.set(user.id, listOf(user).map((e) => (sizes.has(e.id) ? { ...e, size: sizes.get(e.id) } : e)));
      return answer(user);
    });

    // An app's own storage: one JSON object per account and app.
    router.get('/api/me/apps/:id/data', ({ user, params }) => ({ data: state.data.get(`${user.id}/${params.id}`) ?? {} }));
    router.put('/api/me/apps/:id/data', ({ user, params, body = {} }) => {
      if (!body.data || typeof body.data !== 'object') throw new HttpError(422, 'data must be an object');
      if (JSON.stringify(body.data).length > MAX_DATA) throw new HttpError(413, 'That is too much data for one app.');
      state.data.set(`${user.id}/${params.id}`, body.data);
      return { ok: true };
    });

    // The apps' files are public: a sandboxed frame sends no session.
    router.get('/apps/:id/:file', async ({ params }) => {
      if (!FILE.test(params.id) || !FILE.test(params.file)) throw new HttpError(404, 'Not found');
      const type = TYPES[path.extname(params.file)];
      if (!type) throw new HttpError(404, 'Not found');
      let bytes;
      try {
        bytes = await readFile(path.join(APPS_DIR, params.id, params.file));
      } catch {
        throw new HttpError(404, 'Not found');
      }
      return new Bytes(bytes, type);
    }, { public: true });

    router.delete('/api/me/apps/:id', ({ user, params }) => {
      state.installed.set(user.id, listOf(user).filter((e) => e.id !== params.id));
      return answer(user);
    });
  }

  function addControlRoutes(router, { userNamed }) {
    const open = { public: true };
    router.put('/__control/features', ({ body = {} }) => {
      if (typeof body.apps !== 'boolean') throw new HttpError(400, 'apps must be true or false');
      state.enabled = body.apps;
      return { apps: state.enabled };
    }, open);
    router.put('/__control/apps/catalog', ({ body = {} }) => {
      if (!Array.isArray(body.apps)) throw new HttpError(400, 'apps must be a list');
      state.catalog = body.apps;
      return { apps: state.catalog };
    }, open);
    router.put('/__control/users/:name/apps', ({ params, body = {} }) => {
      const user = userNamed(params.name);
      if (!Array.isArray(body.installed)) throw new HttpError(400, 'installed must be a list');
      state.installed.set(user.id, body.installed);
      return answer(user);
    }, open);
  }

  return { addRoutes, addControlRoutes, reset };
}
