// The signed-in user's own records: the account and the month's usage.
import { accountOf } from './auth.mjs';
import { HttpError } from './http.mjs';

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

export function addAccountRoutes(router, { now = () => new Date() } = {}) {
  router.get('/api/me', ({ user }) => accountOf(user));
  router.get('/api/me/usage', ({ user }) => usageOf(user, now()));
}
