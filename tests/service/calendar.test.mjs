// The calendar sync's endpoints: a post replaces the source's events that
// start within its window and keeps the rest, a delete removes a source,
// each account and each source apart; the test hooks read them back.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { startService } from '../lib/service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });
beforeEach(() => service.reset());

async function signedIn(username) {
  const { token } = await service.addUser({ username });
  return (method, path, body) => service.request(method, path, { headers: { Authorization: `Bearer ${token}` }, body });
}

const ev = (id, start, extra = {}) => ({ all_day: false, attendees_count: 0, calendar_name: 'Personal', end: start + 60,
  external_id: `${id}@${start}`, link: '', location: '', start, title: id, tz: 'Europe/Madrid', ...extra });
const sync = (window_start, window_end, events, source = 'apple') => ({ source, tz: 'Europe/Madrid', window_start, window_end, events });
const ids = async (username, source = 'apple') =>
  ((await service.calendar(username)).sources[source]?.events ?? []).map((e) => e.external_id);

test('a post replaces what starts within its window; a window cut short keeps the events after it', async () => {
  const call = await signedIn('ana');
  let res = await call('POST', '/api/calendar/events/sync', sync(0, 1000, [ev('a', 100), ev('b', 400), ev('c', 900)]));
  assert.equal(res.status, 200, res.text);
  assert.deepEqual(await ids('ana'), ['a@100', 'b@400', 'c@900']);

  // "a" moved, "b" gone; the window ends at the last start kept (the end is
  // not within it), so "c" stays.
  res = await call('POST', '/api/calendar/events/sync', sync(0, 500, [ev('a', 150), ev('d', 500)]));
  assert.equal(res.status, 200, res.text);
  assert.deepEqual(await ids('ana'), ['a@150', 'd@500', 'c@900']);
  const kept = (await service.calendar('ana')).sources.apple;
  assert.deepEqual([kept.tz, kept.window_start, kept.window_end, kept.syncs], ['Europe/Madrid', 0, 500, 2]);

  // An empty post over the whole window removes them.
  await call('POST', '/api/calendar/events/sync', sync(0, 2000, []));
  assert.deepEqual(await ids('ana'), []);
});

test('a delete removes one source of one account only', async () => {
  const ana = await signedIn('ana');
  const ben = await signedIn('ben');
  await ana('POST', '/api/calendar/events/sync', sync(0, 1000, [ev('a', 100)]));
  await ana('POST', '/api/calendar/events/sync', sync(0, 1000, [ev('o', 100)], 'other'));
  await ben('POST', '/api/calendar/events/sync', sync(0, 1000, [ev('b', 100)]));
  const res = await ana('DELETE', '/api/calendar/events?source=apple');
  assert.equal(res.status, 200);
  assert.equal(res.json.deleted, 1);
  assert.deepEqual(await ids('ana'), []);
  assert.deepEqual(await ids('ana', 'other'), ['o@100']);
  assert.deepEqual(await ids('ben'), ['b@100']);
});

test('refused: no account, no source, a window backwards, events that are not events', async () => {
  assert.equal((await service.request('POST', '/api/calendar/events/sync', { body: sync(0, 1, []) })).status, 401);
  assert.equal((await service.request('DELETE', '/api/calendar/events?source=apple')).status, 401);
  const call = await signedIn('ana');
  for (const body of [
    sync(0, 1, [], ''), { ...sync(0, 1, []), window_start: '0' }, sync(10, 5, []), { ...sync(0, 1, []), events: {} },
    sync(0, 1000, [{ ...ev('a', 1), external_id: '' }]), sync(0, 1000, [{ ...ev('a', 1), start: 1.5 }]),
  ]) {
    const res = await call('POST', '/api/calendar/events/sync', body);
    assert.equal(res.status, 422, JSON.stringify(body));
    assert.equal(typeof res.json.detail, 'string');
  }
  assert.equal((await call('DELETE', '/api/calendar/events')).status, 422);
  assert.deepEqual((await service.calendar('ana')).sources, {});
});
