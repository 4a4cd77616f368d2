// Mini apps: the service's switch for them, its catalogue and each
// account's installed list. Test hooks under /__control/ set the switch and
// the catalogue and replace an account's list.
import { HttpError } from './http.mjs';

const SIZES = ['s', 't', 'w2', 'l'];
export const MAX_INSTALLED = 8;

export function createApps({ now = () => new Date() } = {}) {
  const state = { enabled: false, catalog: [], installed: new Map() }; // user id → [entry]

  function reset() {
    state.enabled = false;
    state.catalog = [];
    state.installed.clear();
  }

  const listOf = (user) => state.installed.get(user.id) ?? [];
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
