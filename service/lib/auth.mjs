// Accounts and bearer tokens, kept in memory for the life of the service.
import { randomBytes } from 'node:crypto';

// The token of an "Authorization: Bearer <token>" header, or null.
export function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return null;
  const m = /^Bearer +(\S+)\s*$/i.exec(header);
  return m ? m[1] : null;
}

export function newToken() {
  return randomBytes(24).toString('base64url');
}

export function createAuthStore() {
  const users = new Map();  // id → user
  const tokens = new Map(); // token → user id
  let nextId = 1;

  function addUser({ username, email = null, preferred_name = null, google = false, apple = false } = {}) {
    if (typeof username !== 'string' || !username) throw new TypeError('a user needs a username');
    if (findUser(username)) throw new Error(`the username ${username} is taken`);
    const user = { id: nextId++, username, email, preferred_name, google: !!google, apple: !!apple, usage: null, devices: [], music_app: null };
    users.set(user.id, user);
    return user;
  }

  // Gives the user a session token: the one asked for, or a new one.
  function issueToken(user, token = newToken()) {
    if (!users.has(user.id)) throw new Error('no such user');
    tokens.set(token, user.id);
    return token;
  }

  function revokeToken(token) {
    return tokens.delete(token);
  }

  function revokeUserTokens(user) {
    for (const [token, id] of tokens) if (id === user.id) tokens.delete(token);
  }

  function userForToken(token) {
    if (!token) return null;
    const id = tokens.get(token);
    return id === undefined ? null : users.get(id) || null;
  }

  // By user name or e-mail, case-insensitively.
  function findUser(name) {
    const wanted = String(name).toLowerCase();
    for (const user of users.values()) {
      if (user.username.toLowerCase() === wanted || (user.email && user.email.toLowerCase() === wanted)) return user;
    }
    return null;
  }

  function clear() {
    users.clear();
    tokens.clear();
    nextId = 1;
  }

  return { addUser, issueToken, revokeToken, revokeUserTokens, userForToken, findUser, clear };
}

// The account record the pages read.
export function accountOf(user) {
  return {
    id: user.id,
    username: user.username,
    preferred_name: user.preferred_name,
    email: user.email,
    google: user.google,
    apple: user.apple,
  };
}
