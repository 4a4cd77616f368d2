// The signed-in user's own records: the account, its settings (names,
// e-mail, password, music app), the linked Macs and the month's usage.
import { accountOf } from './auth.mjs';
import { HttpError } from './http.mjs';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const USERNAME = /^[a-z0-9._]{3,20}$/;
const PREFERRED_MAX = 60;
export const MUSIC_APPS = ['spotify', 'apple_music', 'youtube_music', 'other'];

// At least 8 characters, with a lowercase letter, an uppercase letter and a symbol.
export function passwordAcceptable(password) {
  return typeof password === 'string' && [...password].length >= 8 && /\p{Ll}/u.test(password) &&
    /\p{Lu}/u.test(password) && /[^\p{L}\p{N}\s]/u.test(password);
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

export function usageLevel(percent) {
  if (percent >= 90) return 'err';
  if (percent >= 75) return 'warn';
  return 'ok';
}

// The first day of the next month (UTC), written as YYYY-MM-DD.
export function nextMonthStart(now) {
  const next = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + 1, 1));
  return next.toISOString().slice(0, 10);
}

export function usageOf(user, now) {
  const percent = user.usage?.percent ?? 0;
  return {
    percent,
    level: user.usage?.level ?? usageLevel(percent),
    resets_on: user.usage?.resets_on ?? nextMonthStart(now),
  };
}

// Sets what a user has used this month; level and reset day follow from it
// unless given.
export function setUsage(user, { percent, level, resets_on } = {}) {
  if (typeof percent !== 'number' || !Number.isFinite(percent)) throw new HttpError(400, 'percent must be a number');
  user.usage = { percent };
  if (level !== undefined) user.usage.level = level;
  if (resets_on !== undefined) user.usage.resets_on = resets_on;
}

// `signIn` knows the accounts' passwords.
export function addAccountRoutes(router, { signIn, now = () => new Date() } = {}) {
  router.get('/api/me', ({ user }) => accountOf(user));
  router.get('/api/me/usage', ({ user }) => usageOf(user, now()));

  router.get('/api/me/devices', ({ user }) => ({ devices: (user.devices || []).map((d) => ({ ...d })) }));

  router.get('/api/me/music-app', ({ user }) => ({ music_app: user.music_app || 'spotify' }));
  router.post('/api/me/music-app', ({ user, body = {} }) => {
    if (!MUSIC_APPS.includes(body.music_app)) throw new HttpError(400, `music_app must be one of ${MUSIC_APPS.join(', ')}.`);
    user.music_app = body.music_app;
    return { music_app: user.music_app };
  });

  router.post('/api/me/preferred-name', ({ user, body = {} }) => {
    if (body.preferred_name !== null && typeof body.preferred_name !== 'string') throw new HttpError(400, 'preferred_name must be text.');
    const name = text(body.preferred_name).trim();
    if ([...name].length > PREFERRED_MAX) throw new HttpError(400, `Use at most ${PREFERRED_MAX} characters.`);
    user.preferred_name = name || null;
    return accountOf(user);
  });

  // An account that has a password confirms with it; one without (e-mail
  // codes or a provider only) has nothing to confirm with.
  const confirmsWith = (user, password) => !signIn.hasPassword(user) || signIn.passwordMatches(user, text(password));

  router.post('/api/me/email', ({ user, body = {}, store }) => {
    const email = text(body.email).trim().toLowerCase();
    if (!EMAIL.test(email)) throw new HttpError(400, 'Enter a valid email address.');
    if (!confirmsWith(user, body.password)) throw new HttpError(403, 'That password isn’t right.');
    const holder = store.findUser(email);
    if (holder && holder !== user) throw new HttpError(409, 'That email is already in use.');
    user.email = email;
    return accountOf(user);
  });

  router.post('/api/me/username', ({ user, body = {}, store, token }) => {
    if (!user.email) throw new HttpError(400, 'Add an email first.');
    const username = text(body.username);
    if (!USERNAME.test(username)) throw new HttpError(400, 'Use 3 to 20 characters: lowercase letters, numbers, dots or underscores.');
    if (body.confirm_email !== undefined) {
      // Only an account that signs in through Google or Apple confirms with its address.
      if (!(user.google || user.apple)) throw new HttpError(400, 'Confirm with your password.');
      if (text(body.confirm_email).trim().toLowerCase() !== user.email.toLowerCase()) {
        throw new HttpError(403, 'That isn’t the email of this account.');
      }
    } else if (!confirmsWith(user, body.password)) {
      throw new HttpError(403, 'That password isn’t right.');
    }
    const holder = store.findUser(username);
    if (holder && holder !== user) throw new HttpError(409, 'That username is taken.');
    user.username = username;
    // A new name, a new session token; the old one ends here.
    store.revokeToken(token);
    return { ...accountOf(user), token: store.issueToken(user) };
  });

  router.post('/api/me/password', ({ user, body = {}, store }) => {
    if (signIn.hasPassword(user) && !signIn.passwordMatches(user, text(body.current))) {
      throw new HttpError(403, 'Your current password isn’t right.');
    }
    if (!passwordAcceptable(body.new)) {
      throw new HttpError(400, 'At least 8 characters, with a lowercase letter, an uppercase letter and a symbol.');
    }
    signIn.setPassword(user, body.new);
    // Every session of the account ends; this one goes on with a new token.
    store.revokeUserTokens(user);
    return { token: store.issueToken(user) };
  });
}
