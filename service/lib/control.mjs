// Test hooks under /__control/: seed accounts and tokens, set usage, script
// faults, read the requests seen. Mounted only when the service is started
// for tests, and never answered to a page (see service.mjs).
import { accountOf } from './auth.mjs';
import { setUsage, usageOf } from './account.mjs';
import { HttpError } from './http.mjs';

export const CONTROL_PREFIX = '/__control/';

// `resets`: functions that clear the state features keep beside the store.
export function addControlRoutes(router, { store, faults, requests, resets = [], now = () => new Date() }) {
  const open = { public: true };
  const userNamed = (name) => {
    const user = store.findUser(name);
    if (!user) throw new HttpError(404, `No user ${name}`);
    return user;
  };
  const fail = (e) => {
    throw e instanceof HttpError ? e : new HttpError(400, e.message);
  };

  // { username, email?, preferred_name?, google?, apple?, token?, usage? }
  router.post('/__control/users', ({ body = {} }) => {
    let user;
    try {
      user = store.addUser(body);
      if (body.usage) setUsage(user, body.usage);
    } catch (e) {
      fail(e);
    }
    return { account: accountOf(user), token: store.issueToken(user, body.token || undefined) };
  }, open);

  // Another session for a user: { username, token? }
  router.post('/__control/tokens', ({ body = {} }) => {
    const user = userNamed(body.username);
    return { token: store.issueToken(user, body.token || undefined) };
  }, open);

  router.delete('/__control/tokens/:token', ({ params }) => ({ revoked: store.revokeToken(params.token) }), open);

  router.put('/__control/users/:name/usage', ({ params, body = {} }) => {
    const user = userNamed(params.name);
    try {
      setUsage(user, body);
    } catch (e) {
      fail(e);
    }
    return usageOf(user, now());
  }, open);

  // The Macs linked to an account over the skills link: { devices: [{ label }] }
  router.put('/__control/users/:name/devices', ({ params, body = {} }) => {
    const user = userNamed(params.name);
    if (!Array.isArray(body.devices)) fail(new Error('devices must be a list'));
    user.devices = body.devices.map((d) => ({ label: String(d && d.label) }));
    return { devices: user.devices };
  }, open);

  router.post('/__control/faults', ({ body }) => {
    try {
      return { id: faults.add(body) };
    } catch (e) {
      return fail(e);
    }
  }, open);

  router.get('/__control/requests', () => ({ requests: requests.list() }), open);

  router.post('/__control/reset', () => {
    store.clear();
    faults.clear();
    requests.clear();
    for (const reset of resets) reset();
    return { ok: true };
  }, open);
}

// The last requests the service answered, oldest first (control ones aside).
export function createRequestLog(limit = 200) {
  let entries = [];
  return {
    add(entry) {
      entries.push(entry);
      if (entries.length > limit) entries = entries.slice(-limit);
    },
    list: () => entries.slice(),
    clear() {
      entries = [];
    },
  };
}
