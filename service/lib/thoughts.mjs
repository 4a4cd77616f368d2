// The companion's diary lines per account and language. The test hook
// /__control/users/NAME/thoughts replaces them.
import { HttpError } from './http.mjs';

const LIMIT = 20;
const MAX_LIMIT = 50;

// initial: a function of the current time giving a new account's thoughts
// by language; none by default.
export function createThoughts({ now = () => new Date(), initial } = {}) {
  const byUser = new Map(); // user id → { lang → [thought] }

  function languagesOf(user) {
    if (!byUser.has(user.id)) seed(user, initial ? initial(now()) : {});
    return byUser.get(user.id);
  }

  function seed(user, languages = {}) {
    const kept = Object.create(null);
    for (const [lang, list] of Object.entries(languages)) {
      if (!Array.isArray(list)) throw new HttpError(400, `thoughts for ${lang} must be a list`);
      kept[lang] = list.map((t) => ({ text: String(t.text ?? ''), kind: t.kind ?? null, at: t.at ?? null }));
    }
    byUser.set(user.id, kept);
  }

  function addRoutes(router) {
    router.get('/api/me/thoughts', ({ user, query }) => {
      const asked = Number(query.get('limit'));
      const limit = Number.isInteger(asked) && asked > 0 ? Math.min(asked, MAX_LIMIT) : LIMIT;
      const lang = query.get('lang') || 'en';
      const list = languagesOf(user)[lang] ?? [];
      return { thoughts: list.slice(0, limit) };
    });
  }

  function addControlRoutes(router, { userNamed }) {
    router.put('/__control/users/:name/thoughts', ({ params, body = {} }) => {
      seed(userNamed(params.name), body);
      return { ok: true };
    }, { public: true });
  }

  return { addRoutes, addControlRoutes, reset: () => byUser.clear() };
}
