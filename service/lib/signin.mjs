// Signing in without a token: e-mail codes, passwords with a second factor,
// and Google or Apple finished in the browser while the app polls. Test
// hooks under /__control/signin/ switch the ways in and finish provider
// sign-ins; codes are also written to the service's log for people trying
// it by hand.
import { randomInt } from 'node:crypto';

import { newToken } from './auth.mjs';
import { Answer, HttpError } from './http.mjs';

const CHALLENGE_MS = 10 * 60 * 1000;
const MFA_MS = 5 * 60 * 1000;
const PROVIDER_MS = 5 * 60 * 1000;
const RESEND_S = 30;
const TRIES = 5;           // wrong answers before 429
const STARTS_PER_MIN = 5;  // code requests per address and minute
const PROVIDERS = { google: 'Google', apple: 'Apple' };

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function text(value) {
  return typeof value === 'string' ? value : '';
}

export function createSignIn({ now = () => Date.now(), log = (line) => console.error(line) } = {}) {
  const state = {
    emailOn: true,
    providers: { google: true, apple: true },
    secrets: new Map(),     // user id → { password, mfa, recovery: Set, passwordEnded }
    challenges: new Map(),  // id → { email, code, expires, tries }
    starts: new Map(),      // address → [times]
    mfa: new Map(),         // mfa token → { userId, expires, tries }
    polls: new Map(),       // poll id → { provider, expires, result }
    failures: new Map(),    // lower-case user name → count of wrong passwords
  };

  function reset() {
    state.emailOn = true;
    state.providers = { google: true, apple: true };
    for (const key of ['secrets', 'challenges', 'starts', 'mfa', 'polls', 'failures']) state[key].clear();
  }

  function secretsOf(user) {
    if (!state.secrets.has(user.id)) state.secrets.set(user.id, { password: null, mfa: null, recovery: new Set(), passwordEnded: false });
    return state.secrets.get(user.id);
  }

  // A session, or the second step when the account has one.
  function signedIn(store, user) {
    if (secretsOf(user).mfa) {
      const mfa_token = newToken();
      state.mfa.set(mfa_token, { userId: user.id, user, expires: now() + MFA_MS, tries: 0 });
      return { mfa_required: true, mfa_token };
    }
    return { token: store.issueToken(user), username: user.username };
  }

  function accountFor(store, email) {
    const found = store.findUser(email);
    if (found) return found;
    let name = email.slice(0, email.indexOf('@')).replace(/[^A-Za-z0-9_.-]/g, '') || 'friend';
    for (let n = 2; store.findUser(name); n++) name = `${name.replace(/\d+$/, '')}${n}`;
    return store.addUser({ username: name, email });
  }

  function addRoutes(router) {
    const open = { public: true };

    router.post('/auth/email/start', ({ body = {} }) => {
      if (!state.emailOn) return new Answer(404, { detail: 'Email sign-in is not available.' });
      const email = text(body.email).trim().toLowerCase();
      if (!EMAIL.test(email)) throw new HttpError(400, 'Enter a valid email address.');
      const recent = (state.starts.get(email) || []).filter((t) => now() - t < 60000);
      if (recent.length >= STARTS_PER_MIN) throw new HttpError(429, 'Too many codes asked for. Wait a minute.');
      state.starts.set(email, [...recent, now()]);
      const challenge_id = newToken();
      const code = String(randomInt(0, 1000000)).padStart(6, '0');
      state.challenges.set(challenge_id, { email, code, expires: now() + CHALLENGE_MS, tries: 0 });
      log(`[service] sign-in code for ${email}: ${code}`);
      return { challenge_id, resend_in: RESEND_S };
    }, open);

    router.post('/auth/email/verify', ({ body = {}, store }) => {
      const challenge = state.challenges.get(text(body.challenge_id));
      if (!challenge) throw new HttpError(404, 'That code was replaced or used. Ask for a new one.');
      if (now() > challenge.expires) {
        state.challenges.delete(text(body.challenge_id));
        throw new HttpError(410, 'That code has expired. Ask for a new one.');
      }
      if (challenge.tries >= TRIES) throw new HttpError(429, 'Too many tries. Ask for a new code.');
      if (text(body.code) !== challenge.code) {
        challenge.tries++;
        throw new HttpError(400, 'That code isn’t right.');
      }
      state.challenges.delete(text(body.challenge_id));
      return signedIn(store, accountFor(store, challenge.email));
    }, open);

    router.post('/auth/login', ({ body = {}, store }) => {
      const name = text(body.username).trim();
      const key = name.toLowerCase();
      const user = name ? store.findUser(name) : null;
      const secrets = user && secretsOf(user);
      if (secrets?.passwordEnded) throw new HttpError(410, 'Password sign-in has ended for this account.');
      if ((state.failures.get(key) || 0) >= TRIES) throw new HttpError(429, 'Too many tries. Wait a minute.');
      if (!secrets?.password || text(body.password) !== secrets.password) {
        state.failures.set(key, (state.failures.get(key) || 0) + 1);
        throw new HttpError(401, 'Invalid credentials');
      }
      state.failures.delete(key);
      return signedIn(store, user);
    }, open);

    router.post('/auth/login/2fa', ({ body = {}, store }) => {
      const token = text(body.mfa_token);
      const step = state.mfa.get(token);
      if (!step || now() > step.expires) {
        state.mfa.delete(token);
        throw new HttpError(401, 'That sign-in step expired. Start again.');
      }
      if (step.tries >= TRIES) throw new HttpError(429, 'Too many tries.');
      const secrets = secretsOf(step.user);
      const code = text(body.code);
      const recovery = secrets.recovery.has(code);
      if (code !== secrets.mfa && !recovery) {
        step.tries++;
        throw new HttpError(400, 'That code isn’t right.');
      }
      if (recovery) secrets.recovery.delete(code);
      state.mfa.delete(token);
      return { token: store.issueToken(step.user), username: step.user.username };
    }, open);

    router.get('/auth/providers', () => ({ ...state.providers }), open);

    router.post('/auth/oauth/:provider/start', ({ params, req }) => {
      if (!Object.hasOwn(PROVIDERS, params.provider) || !state.providers[params.provider]) {
        throw new HttpError(404, `Sign in with ${params.provider} is not available.`);
      }
      const poll = newToken();
      state.polls.set(poll, { provider: params.provider, expires: now() + PROVIDER_MS, result: null });
      const page = `https://${req.headers.host}/auth/oauth/${params.provider}/consent?id=${encodeURIComponent(poll)}`;
      return { url: page, poll };
    }, open);

    // The provider's page, as far as a stand-in has one: opening it agrees.
    router.get('/auth/oauth/:provider/consent', ({ params, query, store }) => {
      const entry = state.polls.get(query.get('id') || '');
      if (!entry || entry.provider !== params.provider || now() > entry.expires) {
        throw new HttpError(410, 'This sign-in link has expired.');
      }
      const user = providerUser(store, params.provider);
      entry.result = signedIn(store, user);
      return { ok: true, message: `Signed in as ${user.username}. You can go back to Tembrolin.` };
    }, open);

    router.get('/auth/oauth/poll', ({ query }) => {
      const entry = state.polls.get(query.get('id') || '');
      if (!entry) return { status: 'expired', message: 'That sign-in is no longer open.' };
      if (entry.result?.status) return entry.result;
      if (entry.result?.token) return { status: 'ok', token: entry.result.token, username: entry.result.username };
      if (entry.result?.mfa_required) return { status: 'mfa', mfa_token: entry.result.mfa_token };
      if (now() > entry.expires) return { status: 'expired', message: 'That sign-in took too long.' };
      return { status: 'pending' };
    }, open);
  }

  function providerUser(store, provider) {
    const name = `${provider}-friend`;
    const found = store.findUser(name);
    if (found) return found;
    return store.addUser({ username: name, email: `${name}@example.com`, [provider]: true });
  }

  // Test hooks; mounted on the control router.
  function addControlRoutes(router, { store }) {
    const open = { public: true };
    const userNamed = (name) => {
      const user = store.findUser(name);
      if (!user) throw new HttpError(404, `No user ${name}`);
      return user;
    };

    // { email?: bool, providers?: { google, apple } }
    router.put('/__control/signin', ({ body = {} }) => {
      if (typeof body.email === 'boolean') state.emailOn = body.email;
      if (body.providers) state.providers = { google: !!body.providers.google, apple: !!body.providers.apple };
      return { email: state.emailOn, providers: state.providers };
    }, open);

    // { password?, mfa?, recovery?: [codes], password_ended? }
    router.put('/__control/signin/users/:name', ({ params, body = {} }) => {
      const secrets = secretsOf(userNamed(params.name));
      if (body.password !== undefined) secrets.password = body.password;
      if (body.mfa !== undefined) secrets.mfa = body.mfa;
      if (Array.isArray(body.recovery)) secrets.recovery = new Set(body.recovery.map(String));
      if (body.password_ended !== undefined) secrets.passwordEnded = !!body.password_ended;
      return { ok: true };
    }, open);

    // The codes sent to an address, newest last.
    router.get('/__control/signin/codes', ({ query }) => {
      const email = (query.get('email') || '').toLowerCase();
      const codes = [...state.challenges.entries()].filter(([, c]) => c.email === email)
        .map(([challenge_id, c]) => ({ challenge_id, code: c.code }));
      return { codes };
    }, open);

    // Open provider sign-ins, oldest first.
    router.get('/__control/signin/polls', () => ({
      polls: [...state.polls.entries()].map(([poll, p]) => ({ poll, provider: p.provider, done: !!p.result })),
    }), open);

    // Finishes a provider sign-in: { username } signs in (or asks for the
    // second step), { status, message } ends it that way.
    router.post('/__control/signin/polls/:poll', ({ params, body = {} }) => {
      const entry = state.polls.get(params.poll);
      if (!entry) throw new HttpError(404, 'No such sign-in');
      entry.result = body.status ? { status: body.status, message: body.message } : signedIn(store, userNamed(body.username));
      return { ok: true };
    }, open);
  }

  // The account's own password, for the service's checks outside sign-in.
  function passwordMatches(user, password) {
    const secrets = secretsOf(user);
    return !!secrets.password && !secrets.passwordEnded && password === secrets.password;
  }

  function setPassword(user, password) {
    secretsOf(user).password = password;
  }

  function hasPassword(user) {
    const secrets = secretsOf(user);
    return !!secrets.password && !secrets.passwordEnded;
  }

  return { addRoutes, addControlRoutes, reset, passwordMatches, setPassword, hasPassword };
}
