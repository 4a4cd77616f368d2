// The dashboard's calendar sync in Chromium with the page's clock under the
// test's hand: the run's queue (an "enabled" reason is never replaced), the
// debounce of "calendar-changed", the token watch, the periodic run, the
// clearing by the service's answer, and switching off while a run is under
// way. The page bridge is scripted; the account and the synced events are
// the local service's.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { built } from '../lib/build.mjs';
import { pauseClock } from '../lib/clock.mjs';
import { scriptedShell } from '../lib/scripted-shell.mjs';
import { startPageStack, stopPageStack } from '../lib/page-stack.mjs';

const ZONE = 'Europe/Madrid';
const NOW = Date.parse('2026-03-10T09:00:00Z');
const NOW_S = NOW / 1000;
const TOKEN_CHECK_MS = 5000;
const PERIOD_MS = 900000;
const SETTINGS = { ui_lang: 'en', sync_calendar: true, mate_enabled: false, speak: false };
const POLL = { polling: 50 };

const EVENTS = [
  { all_day: true, attendees_count: 0, calendar_name: 'Personal', end: NOW_S + 86400, external_id: `day@${NOW_S}`,
    link: '', location: '', start: NOW_S, title: 'Holiday', tz: ZONE },
  { all_day: false, attendees_count: 2, calendar_name: 'Work', end: NOW_S + 7200, external_id: `call@${NOW_S + 3600}`,
    link: 'https://meet.example.org/x', location: 'Room 4', start: NOW_S + 3600, title: 'Call', tz: 'America/New_York' },
];
const PAYLOAD = { events: EVENTS, source: 'apple', status: 'granted', tz: ZONE, window_end: NOW_S + 5184000,
  window_start: NOW_S - 604800 };

let browser;
let harness;
let service;

before(async () => {
  ({ browser, harness, service } = await startPageStack());
});
after(() => stopPageStack({ browser, harness, service }));

let context;
let errors;

beforeEach(async () => {
  await service.reset();
  errors = [];
  context = await newContext();
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

async function newContext() {
  const made = await browser.newContext({ ignoreHTTPSErrors: true, timezoneId: ZONE, locale: 'en-US' });
  await made.grantPermissions(['local-network-access']);
  return made;
}

function seed(storage) {
  if (sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  localStorage.clear();
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
}

// The dashboard with the sync script loaded and the clock paused; signed in
// as `session` unless it is null. `answers` script the calendar commands.
async function openDashboard(session, { settings = {}, answers = {}, on = context } = {}) {
  const page = await on.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.clock.install({ time: NOW - 60000 });
  await page.addInitScript(seed, session ? { 'vonu.app.token': session.token } : {});
  await page.addInitScript(scriptedShell, {
    answers: { calendar_permission: { value: 'granted' }, calendar_events: { value: PAYLOAD }, ...answers },
    settings: { ...SETTINGS, ...settings }, app: built().app, serviceHost: service.host,
  });
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await page.waitForFunction(() => window.Vonu && typeof Vonu.calendarSyncRun === 'function', null, POLL);
  await pauseClock(page);
  return page;
}

const invoked = (page, cmd) => page.evaluate((c) => window.__log.filter((e) => e.kind === 'invoke' && e.cmd === c).length, cmd);
const states = (page) => page.evaluate(() => window.__log
  .filter((e) => e.kind === 'emit' && e.event === 'calendar-sync-status').map((e) => e.payload.state));
const waitForStates = (page, n) => page.waitForFunction((count) => window.__log
  .filter((e) => e.kind === 'emit' && e.event === 'calendar-sync-status').length >= count, n, POLL);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__script.fire(e, p), [event, payload]);
const settingsChanged = (page, on) => fire(page, 'settings-changed', { ...SETTINGS, sync_calendar: on });
const calendarRequests = async () => (await service.requests())
  .filter((r) => r.path.startsWith('/api/calendar/')).map((r) => `${r.method} ${r.path}`);
const synced = async (username) => (await service.calendar(username)).sources.apple;

// Every run started has ended with "ok": no run is in flight.
async function settled(page) {
  await page.clock.runFor(TOKEN_CHECK_MS);
  await page.waitForFunction(() => {
    const runs = window.__log.filter((e) => e.kind === 'invoke' && e.cmd === 'calendar_permission').length;
    const oks = window.__log.filter((e) => e.kind === 'emit' && e.event === 'calendar-sync-status' && e.payload.state === 'ok').length;
    return runs > 0 && runs === oks;
  }, null, POLL);
}

describe('runs', () => {
  test('at start the payload goes to the service unchanged, with the account\'s token; "ok" carries the time', async () => {
    const session = await service.addUser({ username: 'ana' });
    const page = await openDashboard(session);
    await settled(page);
    const kept = await synced('ana');
    assert.deepEqual(kept.events, EVENTS);
    assert.deepEqual([kept.tz, kept.window_start, kept.window_end], [ZONE, PAYLOAD.window_start, PAYLOAD.window_end]);
    const posts = (await service.requests()).filter((r) => r.path === '/api/calendar/events/sync');
    assert.ok(posts.length >= 1);
    for (const p of posts) assert.equal(p.authorization, `Bearer ${session.token}`);
    const status = await page.evaluate(() => Vonu.calendarSync);
    assert.equal(status.state, 'ok');
    assert.ok(status.last >= NOW - 60000 && status.last <= (await page.evaluate(() => Date.now())), String(status.last));
    assert.ok(await invoked(page, 'calendar_watch') >= 1);
    assert.equal(await invoked(page, 'calendar_request'), 0, 'a background run never prompts');
  });

  test('undetermined at start waits without a prompt; switching on prompts once, the queued "enabled" run survives a timer run', async () => {
    const session = await service.addUser({ username: 'ana' });
    const page = await openDashboard(session, { settings: { sync_calendar: false },
      answers: { calendar_permission: { value: 'undetermined' }, calendar_request: { hold: true } } });
    await page.clock.runFor(TOKEN_CHECK_MS);
    assert.deepEqual(await states(page), [], 'off: nothing runs');

    // The Settings page's record and its "calendar-enable" both arrive.
    await settingsChanged(page, true);
    await fire(page, 'calendar-enable', null);
    await page.waitForFunction(() => window.__log.some((e) => e.kind === 'invoke' && e.cmd === 'calendar_request'), null, POLL);
    await page.clock.runFor(PERIOD_MS);
    assert.equal(await invoked(page, 'calendar_permission'), 1, 'the later triggers wait behind the run');
    assert.deepEqual(await states(page), ['waiting']);

    await page.evaluate(() => {
      window.__script.answers.calendar_permission = { value: 'granted' };
      window.__script.release('calendar_request', { value: 'granted' });
    });
    await page.waitForFunction(() => window.__log.filter((e) => e.kind === 'emit' && e.event === 'calendar-sync-status'
      && e.payload.state === 'ok').length === 2, null, POLL);
    assert.deepEqual(await states(page), ['waiting', 'ok', 'ok']);
    assert.equal(await invoked(page, 'calendar_request'), 1);
    assert.equal(await invoked(page, 'calendar_events'), 2);
  });

  test('sync on at start with the permission undetermined: "waiting" and no prompt, whatever the triggers', async () => {
    const session = await service.addUser({ username: 'ana' });
    const page = await openDashboard(session, { answers: { calendar_permission: { value: 'undetermined' } } });
    await page.clock.runFor(TOKEN_CHECK_MS);
    await fire(page, 'calendar-changed', null);
    await page.clock.runFor(PERIOD_MS);
    await page.waitForFunction(() => window.__log.filter((e) => e.kind === 'invoke' && e.cmd === 'calendar_permission').length >= 3, null, POLL);
    assert.ok((await states(page)).every((s) => s === 'waiting'));
    assert.equal(await invoked(page, 'calendar_request'), 0);
    assert.equal(await invoked(page, 'calendar_events'), 0);
  });

  test('permission words and calendar_events answers become states; nothing is posted for them', async () => {
    const CASES = [
      [{ calendar_permission: { value: 'denied' } }, 'denied'],
      [{ calendar_permission: { value: 'writeonly' } }, 'denied'],
      [{ calendar_permission: { value: 'restricted' } }, 'denied'],
      [{ calendar_permission: { error: 'boom' } }, 'error'],
      [{ calendar_events: { value: { status: 'error' } } }, 'error'],
      [{ calendar_events: { value: { status: 'denied' } } }, 'denied'],
      [{ calendar_events: { value: null } }, 'error'],
      [{ calendar_events: { error: 'task failed' } }, 'error'],
    ];
    const session = await service.addUser({ username: 'ana' });
    for (const [answers, expected] of CASES) {
      const page = await openDashboard(session, { answers });
      await waitForStates(page, 1);
      assert.equal((await states(page))[0], expected, JSON.stringify(answers));
      await page.close();
    }
    assert.deepEqual(await calendarRequests(), []);
  });
});

describe('triggers', () => {
  test('ten "calendar-changed" within 3 s give one run, 4 s after the last', async () => {
    const session = await service.addUser({ username: 'ana' });
    const page = await openDashboard(session);
    await settled(page);
    const before = await invoked(page, 'calendar_permission');
    for (let i = 0; i < 10; ++i) {
      await fire(page, 'calendar-changed', null);
      if (i < 9) await page.clock.runFor(300);
    }
    await page.clock.runFor(3999);
    assert.equal(await invoked(page, 'calendar_permission'), before);
    await page.clock.runFor(1);
    assert.equal(await invoked(page, 'calendar_permission'), before + 1);
    await settled(page);
  });

  test('every 15 minutes a run; a token change starts one; signed out a run says so', async () => {
    const session = await service.addUser({ username: 'ana' });
    const page = await openDashboard(null);
    await page.clock.runFor(TOKEN_CHECK_MS);
    await waitForStates(page, 1);
    assert.deepEqual(await states(page), ['signedout']);
    assert.equal(await invoked(page, 'calendar_permission'), 0);

    // A sign-in is noticed by the next token check.
    await page.evaluate((t) => localStorage.setItem('vonu.app.token', t), session.token);
    await page.clock.runFor(TOKEN_CHECK_MS);
    await page.waitForFunction(() => Vonu.calendarSync && Vonu.calendarSync.state === 'ok', null, POLL);
    assert.deepEqual((await synced('ana')).events, EVENTS);

    const runs = await invoked(page, 'calendar_permission');
    await page.clock.runFor(PERIOD_MS);
    assert.equal(await invoked(page, 'calendar_permission'), runs + 1);
    await settled(page);
    await page.clock.runFor(PERIOD_MS);
    assert.equal(await invoked(page, 'calendar_permission'), runs + 2);
    await settled(page);
  });
});

describe('switching off', () => {
  test('the service\'s answer to the delete decides: 200 and 405 (with the empty post) are "off", a failure is "error"', async () => {
    const CASES = [
      { name: 'deleted', faults: [], state: 'off', emptyPost: false, left: 0 },
      { name: 'no delete (405)', faults: [{ method: 'DELETE', status: 405 }], state: 'off', emptyPost: true, left: 0 },
      { name: 'no delete (404)', faults: [{ method: 'DELETE', status: 404 }], state: 'off', emptyPost: true, left: 0 },
      { name: 'server error', faults: [{ method: 'DELETE', status: 500 }], state: 'error', emptyPost: false, left: 2 },
      { name: 'the empty post fails too', faults: [{ method: 'DELETE', status: 405 },
        { method: 'POST', status: 500, path: '/api/calendar/events/sync' }], state: 'error', emptyPost: true, left: 2 },
    ];
    for (const c of CASES) {
      const username = `u${CASES.indexOf(c)}`;
      const session = await service.addUser({ username });
      const page = await openDashboard(session);
      await settled(page);
      const seen = (await calendarRequests()).length;
      for (const f of c.faults) await service.addFault({ path: '/api/calendar/events', ...f });
      await settingsChanged(page, false);
      await page.waitForFunction((s) => Vonu.calendarSync && ['off', 'error'].includes(Vonu.calendarSync.state), null, POLL);
      assert.equal((await page.evaluate(() => Vonu.calendarSync)).state, c.state, c.name);
      const after = (await calendarRequests()).slice(seen);
      assert.deepEqual(after, ['DELETE /api/calendar/events?source=apple',
        ...(c.emptyPost ? ['POST /api/calendar/events/sync'] : [])], c.name);
      const kept = await synced(username);
      assert.equal(kept?.events.length ?? 0, c.left, c.name);
      if (c.emptyPost && c.state === 'off') {
        const now = Math.floor((await page.evaluate(() => Date.now())) / 1000);
        assert.deepEqual([kept.tz, now - kept.window_start, kept.window_end - now], [ZONE, 604800, 5184000], c.name);
      }
      await page.close();
    }
  });

  test('a delete that failed is tried again by the periodic run until the service takes it', async () => {
    const session = await service.addUser({ username: 'ana' });
    const page = await openDashboard(session);
    await settled(page);
    await service.addFault({ path: '/api/calendar/events', method: 'DELETE', status: 503 });
    await settingsChanged(page, false);
    await page.waitForFunction(() => Vonu.calendarSync && Vonu.calendarSync.state === 'error', null, POLL);
    assert.equal((await synced('ana')).events.length, 2);
    await page.clock.runFor(PERIOD_MS);
    await page.waitForFunction(() => Vonu.calendarSync && Vonu.calendarSync.state === 'off', null, POLL);
    assert.equal(await synced('ana'), undefined);
    assert.equal(await invoked(page, 'calendar_events'), 2, 'no run while off');
    await page.clock.runFor(PERIOD_MS);
    assert.equal((await calendarRequests()).filter((r) => r.startsWith('DELETE')).length, 2, 'once taken, not again');
  });

  test('signed out, switching off sends nothing and deletes nothing', async () => {
    const page = await openDashboard(null);
    await page.clock.runFor(TOKEN_CHECK_MS);
    await waitForStates(page, 1);
    await settingsChanged(page, false);
    await page.clock.runFor(TOKEN_CHECK_MS);
    assert.deepEqual(await states(page), ['signedout']);
    assert.deepEqual(await calendarRequests(), []);
  });

  test('while the events are read: nothing is posted after the delete', async () => {
    const session = await service.addUser({ username: 'ana' });
    await service.setCalendar('ana', { apple: { events: EVENTS } });
    const page = await openDashboard(session, { answers: { calendar_events: { hold: true } } });
    await page.waitForFunction(() => window.__log.some((e) => e.kind === 'invoke' && e.cmd === 'calendar_events'), null, POLL);
    await settingsChanged(page, false);
    await page.evaluate((p) => window.__script.release('calendar_events', { value: p }), PAYLOAD);
    await page.waitForFunction(() => Vonu.calendarSync && Vonu.calendarSync.state === 'off', null, POLL);
    assert.deepEqual(await calendarRequests(), ['DELETE /api/calendar/events?source=apple']);
    assert.equal(await synced('ana'), undefined);
    await page.clock.runFor(PERIOD_MS);
    assert.deepEqual(await calendarRequests(), ['DELETE /api/calendar/events?source=apple'], 'off: no more runs');
  });

  test('while the post is under way: the delete waits for its answer', async () => {
    const session = await service.addUser({ username: 'ana' });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await context.route(`${service.url}/api/calendar/events/sync`, async (route) => {
      await held;
      await route.continue();
    });
    // The page's calls to the service as it makes them.
    await context.addInitScript(() => {
      const real = window.fetch;
      window.__fetches = [];
      window.fetch = function (url, init) {
        if (String(url).includes('/api/calendar/')) window.__fetches.push(`${(init && init.method) || 'GET'} ${new URL(url).pathname}`);
        return real.apply(this, arguments);
      };
    });
    const page = await openDashboard(session);
    await page.waitForFunction(() => window.__fetches.length === 1, null, POLL);
    await settingsChanged(page, false);
    assert.deepEqual(await page.evaluate(() => window.__fetches), ['POST /api/calendar/events/sync'], 'no delete yet');
    release();
    await page.waitForFunction(() => Vonu.calendarSync && Vonu.calendarSync.state === 'off', null, POLL);
    assert.deepEqual(await page.evaluate(() => window.__fetches),
      ['POST /api/calendar/events/sync', 'DELETE /api/calendar/events']);
    const seen = await calendarRequests();
    assert.equal(seen[seen.length - 1], 'DELETE /api/calendar/events?source=apple');
    assert.equal(await synced('ana'), undefined, 'what the post brought is deleted after it');
  });
});
