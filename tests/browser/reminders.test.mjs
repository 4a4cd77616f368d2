// Reminder delivery of the dashboard page in Chromium, in New York's zone with
// the page's clock under the test's hand: due instants across both
// daylight-saving changes, the two roads (the service's frame and the local
// timers) giving one announcement per stage, receipts across reloads and
// their pruning, frames that come before the account, and the setting that
// turns it all off. The page bridge is scripted (it records what is asked of
// it); the account, the tasks and the socket are the local service's.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { built } from '../lib/build.mjs';
import { scriptedShell } from '../lib/scripted-shell.mjs';
import { startPageStack, stopPageStack } from '../lib/page-stack.mjs';

const ZONE = 'America/New_York';
// 09:40 in New York on Tuesday 2026-03-10 (daylight time since the 8th).
const NOW = Date.parse('2026-03-10T13:40:00Z');
const TODAY = '2026-03-10';
const MINUTE = 60000;
const DAY = 86400000;
const RECEIPTS = 'tmb.reminders.delivered.v1.';
const SETTINGS = { ui_lang: 'en', reminder_notifications: true, mate_enabled: true, speak: false, volume: 0.9 };
const TITLE = 'Zib · Reminder';
// Waits poll by the interval: animation frames stand still with the clock.
const POLL = { polling: 50 };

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
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 820 }, timezoneId: ZONE, locale: 'en-US' });
  await context.grantPermissions(['local-network-access']);
  errors = [];
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

function seed(storage) {
  if (sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  localStorage.clear();
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
}

// A signed-in account with `tasks` on the service: { account, token }.
async function account(username, tasks = []) {
  const session = await service.addUser({ username });
  await service.setTasks(username, { tasks });
  return session;
}

// The dashboard signed in as `session`, its account known, its tasks loaded
// and its socket open; the clock stands at `now` until the test moves it.
// Its time runs while it loads, from far enough before `now` for a busy machine.
const LOAD_MS = 60000;
async function openDashboard(session, { settings = {}, answers = {}, storage = {}, now = NOW } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.clock.install({ time: now - LOAD_MS });
  await page.addInitScript(seed, { ...storage, 'vonu.app.token': session.token });
  await page.addInitScript(scriptedShell, { answers, settings: { ...SETTINGS, ...settings }, app: built().app, serviceHost: service.host });
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await ready(page, session, now);
  return page;
}

async function ready(page, session, now) {
  await page.waitForFunction((key) => window.VonuReminders && localStorage.getItem(key) !== null, RECEIPTS + session.account.id, POLL);
  await page.waitForFunction(() => /\d/.test(document.getElementById('remSub')?.textContent || ''), null, POLL);
  await page.waitForFunction(() => { const ws = Vonu.desk.live.socket && Vonu.desk.live.socket(); return !!ws && ws.readyState === 1; }, null, POLL);
  await page.clock.pauseAt(now);
}

// What reached the desktop and the mascot, in order.
// A lone surrogate would be lost on its way out of the page: it comes out
// written as an escape.
const notifications = (page) => page.evaluate(() => {
  const LONE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
  const shown = (text) => String(text).replace(LONE, (c) => `\\u${c.charCodeAt(0).toString(16)}`);
  return window.__log.filter((e) => e.kind === 'invoke' && e.cmd === 'show_reminder_notification')
    .map((e) => ({ title: shown(e.args.title), body: shown(e.args.body) }));
});
const announced = (page) => page.evaluate(() => window.__log
  .filter((e) => e.kind === 'emit' && ((e.event === 'vonu-emotion' && e.payload === 'excited') ||
    (e.event === 'vonu-bubble' && e.payload && e.payload.done === true)))
  .map((e) => e.event === 'vonu-emotion' ? 'excited' : e.payload.text));
const bodies = async (page) => (await notifications(page)).map((n) => n.body);
const receipts = (page, session) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) || 'null'), RECEIPTS + session.account.id);
const waitForNotifications = (page, count) => page.waitForFunction((n) => window.__log
  .filter((e) => e.kind === 'invoke' && e.cmd === 'show_reminder_notification').length >= n, count, POLL);
const toasts = (page) => page.$$eval('#toasts .toast.err p', (list) => list.map((p) => p.textContent));

// A task of today at `time` in New York.
const task = (id, time, extra = {}) => ({ id, text: `Task ${id}`, date: TODAY, time, tz: ZONE, due_utc: null, done: false,
  created_at: (NOW - DAY) / 1000, ...extra });
const at = (clock) => Date.parse(`${TODAY}T${clock}:00-04:00`);
const pageNow = (page) => page.evaluate(() => Date.now());
// Frames come in order: once the page shows the sentinel's emotion, every
// frame sent before it has been handled.
async function framesIn(page) {
  const label = `sentinel-${Math.random().toString(36).slice(2)}`;
  await service.conversationSend([{ type: 'emotion', label }]);
  await page.waitForFunction((l) => window.__log.some((e) => e.kind === 'emit' && e.event === 'vonu-emotion' && e.payload === l), label, POLL);
}

describe('due instants', () => {
  test('in the task\'s own zone across both changes of the clocks; due_utc first; bad times and unknown zones give none', async () => {
    const session = await account('ana');
    const page = await openDashboard(session);
    const NY = 'America/New_York';
    const CASES = [
      // The day the clocks go forward: 02:00 to 02:59 does not exist.
      [{ date: '2026-03-08', time: '01:59', tz: NY }, '2026-03-08T06:59:00.000Z'],
      [{ date: '2026-03-08', time: '02:00', tz: NY }, null],
      [{ date: '2026-03-08', time: '02:30', tz: NY }, null],
      [{ date: '2026-03-08', time: '03:00', tz: NY }, '2026-03-08T07:00:00.000Z'],
      // The day they go back: 01:00 to 01:59 happens twice; the first counts.
      [{ date: '2026-11-01', time: '00:59', tz: NY }, '2026-11-01T04:59:00.000Z'],
      [{ date: '2026-11-01', time: '01:30', tz: NY }, '2026-11-01T05:30:00.000Z'],
      [{ date: '2026-11-01', time: '02:00', tz: NY }, '2026-11-01T07:00:00.000Z'],
      [{ date: '2026-07-01', time: '09:00', tz: NY }, '2026-07-01T13:00:00.000Z'],
      [{ date: '2026-12-31', time: '23:30', tz: NY }, '2027-01-01T04:30:00.000Z'],
      // Other zones, and none for the machine's own (New York here).
      [{ date: '2026-07-01', time: '09:00', tz: 'Asia/Kolkata' }, '2026-07-01T03:30:00.000Z'],
      [{ date: '2026-07-01', time: '00:15', tz: 'Pacific/Auckland' }, '2026-06-30T12:15:00.000Z'],
      [{ date: '2026-07-01', time: '09:00', tz: '' }, '2026-07-01T13:00:00.000Z'],
      [{ date: '2026-07-01', time: '09:00' }, '2026-07-01T13:00:00.000Z'],
      // due_utc, when a positive finite number, alone decides.
      [{ date: '2026-03-08', time: '02:30', tz: 'Mars/Olympus', due_utc: 1790000000 }, new Date(1790000000 * 1000).toISOString()],
      [{ date: '2026-07-01', time: '09:00', tz: NY, due_utc: 0 }, '2026-07-01T13:00:00.000Z'],
      [{ date: '2026-07-01', time: '09:00', tz: NY, due_utc: -5 }, '2026-07-01T13:00:00.000Z'],
      [{ date: '2026-07-01', time: '09:00', tz: NY, due_utc: '1790000000' }, '2026-07-01T13:00:00.000Z'],
      [{ date: '2026-07-01', time: '09:00', tz: NY, due_utc: null }, '2026-07-01T13:00:00.000Z'],
      // Malformed dates and times, impossible days, and zones the database lacks.
      [{ date: '2026-07-01', time: '24:00', tz: NY }, null],
      [{ date: '2026-07-01', time: '9:00', tz: NY }, null],
      [{ date: '2026-07-01', time: '09:60', tz: NY }, null],
      [{ date: '2026-7-1', time: '09:00', tz: NY }, null],
      [{ date: '2026-02-30', time: '09:00', tz: NY }, null],
      [{ date: '2026-13-01', time: '09:00', tz: NY }, null],
      [{ date: null, time: '09:00', tz: NY }, null],
      [{ date: '2026-07-01', time: null, tz: NY }, null],
      [{ date: '2026-07-01', time: '09:00', tz: 'Mars/Olympus' }, null],
      [{ date: '2026-07-01', time: '09:00', tz: 'EST5EDT+nonsense' }, null],
    ];
    const got = await page.evaluate((cases) => cases.map(([t]) => {
      const ms = VonuReminders.due(t);
      return Number.isNaN(ms) ? null : new Date(ms).toISOString();
    }), CASES);
    assert.deepEqual(got.map((g, i) => [CASES[i][0], g]), CASES);
    const local = await page.evaluate(() => [
      VonuReminders.localTime({ date: '2026-07-01', time: '21:05', tz: 'America/New_York' }),
      VonuReminders.localTime({ date: '2026-03-08', time: '02:30', tz: 'America/New_York' }),
      VonuReminders.localTime({ date: '2026-03-08' }),
    ]);
    assert.deepEqual(local, ['9:05 PM', '02:30', '']);
  });
});

describe('the two roads', () => {
  test('the service\'s frame and then the local timer of the same stage announce once; "now" comes by the timer alone', async () => {
    const session = await account('ana', [task('t1', '10:00', { text: 'Call mum' })]);
    const page = await openDashboard(session);
    const due = at('10:00');

    // The frame at 09:45; the local "soon" timer would fire 2 s later.
    await page.clock.runFor(due - 15 * MINUTE - NOW);
    await service.reminderDue(task('t1', '10:00', { text: 'Call mum' }), { stage: 'soon', minutes_before: 15, line: 'Mum in a quarter of an hour!' });
    await waitForNotifications(page, 1);
    await page.clock.runFor(10000);
    assert.deepEqual(await notifications(page), [{ title: TITLE, body: 'Mum in a quarter of an hour!' }]);
    assert.deepEqual(await announced(page), ['excited', 'Mum in a quarter of an hour!']);

    // No frame for "now": the timer delivers it, 2 s after 10:00 while connected.
    await page.clock.runFor(due - (await pageNow(page)) + 1000);
    assert.equal((await notifications(page)).length, 1, 'not before the head start');
    await page.clock.runFor(1500);
    await waitForNotifications(page, 2);
    assert.deepEqual(await bodies(page), ['Mum in a quarter of an hour!', 'It’s time for Call mum. I’m here with you!']);
    // A late frame for "now" finds its receipt.
    await service.reminderDue(task('t1', '10:00', { text: 'Call mum' }), { stage: 'now' });
    await framesIn(page);
    await page.clock.runFor(60000);
    assert.equal((await notifications(page)).length, 2);

    const stored = Object.keys(await receipts(page, session)).sort();
    assert.deepEqual(stored, [`${due}/t1-now`, `${due}/t1-soon`]);

    // After a reload nothing repeats, by either road.
    await page.reload();
    await ready(page, session, (await pageNow(page)) + 1000);
    await service.reminderDue(task('t1', '10:00', { text: 'Call mum' }), { stage: 'soon' });
    await service.reminderDue(task('t1', '10:00', { text: 'Call mum' }), { stage: 'now' });
    await page.clock.runFor(60000);
    // The next frame, for another task, is announced: nothing before it was.
    await service.reminderDue(task('t2', '10:30', { text: 'Stretch' }), { stage: 'now' });
    await waitForNotifications(page, 1);
    assert.deepEqual(await bodies(page), ['It’s time for Stretch. I’m here with you!']);
  });

  test('the local timers: today\'s open timed tasks only, "soon" only when created in time, a late "now" at once, a moved task again', async () => {
    const session = await account('ana', [
      task('a', '10:00'),                                                   // soon at 09:45, now at 10:00
      task('late', '10:00', { created_at: (at('10:00') - 5 * MINUTE) / 1000 }), // created 09:55: only now
      task('iso', '10:00', { created_at: new Date(at('09:50')).toISOString() }), // a date text, after 09:45: only now
      task('done', '10:00', { done: true }),
      task('untimed', null),
      task('gap', '02:30', { date: '2026-03-08' }),                         // never existed
      task('yesterday', '23:50', { date: '2026-03-09' }),
      task('slept', '09:00'),                                               // 40 min ago: now at once, no soon
      // Today in Tokyo, though yesterday here: 21 h 40 min late, so at once.
      task('tokyo', '01:00', { tz: 'Asia/Tokyo' }),
    ]);
    const page = await openDashboard(session);
    await page.clock.runFor(2500);
    await waitForNotifications(page, 2);
    assert.deepEqual(await bodies(page), ['It’s time for Task slept. I’m here with you!', 'It’s time for Task tokyo. I’m here with you!']);

    await page.clock.runFor(at('10:00') + 3000 - (await pageNow(page)));
    await waitForNotifications(page, 6);
    await page.clock.runFor(60000);
    assert.deepEqual((await bodies(page)).slice(2), [
      'A little heads-up: Task a in 15 minutes.',
      'It’s time for Task a. I’m here with you!',
      'It’s time for Task late. I’m here with you!',
      'It’s time for Task iso. I’m here with you!',
    ]);

    // Moved to 10:30: announced again under its new due instant.
    await service.setTasks('ana', { tasks: [task('a', '10:30')] });
    await page.evaluate((t) => VonuReminders.setTasks([t]), task('a', '10:30'));
    await page.clock.runFor(at('10:30') + 3000 - (await pageNow(page)));
    await waitForNotifications(page, 8);
    assert.deepEqual((await bodies(page)).slice(6), ['A little heads-up: Task a in 15 minutes.', 'It’s time for Task a. I’m here with you!']);
  });

  test('lines: the service\'s when it says something, else the language\'s, with the text cut to 75 units and never inside a pair', async () => {
    const session = await account('ana');
    const page = await openDashboard(session, { settings: { ui_lang: 'es' } });
    const long = 'x'.repeat(100);
    const pair = 'y'.repeat(74) + '😀tail';
    const CASES = [
      [{ id: '1', text: 'Water', stage: 'soon', minutes_before: 10 }, 'Te aviso con cariño: Water en 10 minutos.'],
      [{ id: '2', text: 'Water', minutes_before: 5 }, 'Te aviso con cariño: Water en 5 minutos.'],
      [{ id: '3', text: 'Water', stage: 'soon' }, 'Te aviso con cariño: Water en 15 minutos.'],
      [{ id: '4', text: 'Water', stage: 'later', minutes_before: 0 }, 'Ya es hora de Water. ¡Aquí estoy contigo!'],
      [{ id: '5', text: '', stage: 'now' }, 'Ya es hora de tu recordatorio. ¡Aquí estoy contigo!'],
      [{ id: '6', text: 'Water', stage: 'now', line: '  Hydrate!  ' }, '  Hydrate!  '],
      [{ id: '7', text: 'Water', stage: 'now', line: ' \n\t ' }, 'Ya es hora de Water. ¡Aquí estoy contigo!'],
      [{ id: '8', text: long, stage: 'now' }, `Ya es hora de ${'x'.repeat(75)}. ¡Aquí estoy contigo!`],
      [{ id: '9', text: pair, stage: 'now' }, `Ya es hora de ${'y'.repeat(74)}. ¡Aquí estoy contigo!`],
      [{ id: '10', text: 'y'.repeat(73) + '😀tail', stage: 'now' }, `Ya es hora de ${'y'.repeat(73)}😀. ¡Aquí estoy contigo!`],
    ];
    await page.evaluate((cases) => cases.forEach(([frame]) => VonuReminders.deliver({ date: '2026-03-10', time: '10:00', tz: 'America/New_York', ...frame })), CASES);
    const got = await notifications(page);
    assert.deepEqual(got.map((n) => n.title), CASES.map(() => 'Zib · Recordatorio'));
    assert.deepEqual(got.map((n) => n.body), CASES.map(([, line]) => line));
    // Without an id nothing is announced; without a due instant the key is the date and time.
    await page.evaluate(() => {
      VonuReminders.deliver({ text: 'no id', stage: 'now' });
      VonuReminders.deliver({ id: 'g', date: '2026-03-08', time: '02:30', tz: 'America/New_York', stage: 'now' });
      VonuReminders.deliver({ id: 'h', stage: 'soon' });
    });
    const keys = Object.keys(await receipts(page, session));
    assert.ok(keys.includes('2026-03-08T02:30/g-now') && keys.includes('T09:00/h-soon'), keys.join(' '));
    assert.equal((await notifications(page)).length, CASES.length + 2);
  });

  test('a refused notification shows the error toast; the bubble was already sent and the reminder is not repeated', async () => {
    const session = await account('ana');
    const page = await openDashboard(session, { answers: { show_reminder_notification: { error: 'timed out waiting on channel' } } });
    const frame = task('t1', '10:00', { text: 'Call mum' });
    await service.reminderDue(frame, { stage: 'now' });
    await page.waitForFunction(() => document.querySelectorAll('#toasts .toast.err').length > 0, null, POLL);
    await service.reminderDue(frame, { stage: 'now' });
    await service.reminderDue(task('t2', '11:00'), { stage: 'soon', line: 'sentinel' });
    await page.waitForFunction(() => document.querySelectorAll('#toasts .toast.err').length >= 2, null, POLL);
    assert.deepEqual(await toasts(page), [
      'Couldn’t access notifications. Check System Settings → Notifications.',
      'Couldn’t access notifications. Check System Settings → Notifications.',
    ]);
    assert.deepEqual(await announced(page), ['excited', 'It’s time for Call mum. I’m here with you!', 'excited', 'sentinel']);
  });
});

describe('receipts and the account', () => {
  test('pruning at sign-in: older than 7 days, in the future and not numbers go; of 2,100 recent ones the 2,000 newest stay', async () => {
    const session = await account('ana');
    const stored = {
      old: NOW - 7 * DAY - 60000, week: NOW - 7 * DAY + 60000, future: NOW + 60000, text: String(NOW - 1000), nan: null,
    };
    for (let i = 0; i < 2100; i++) stored[`r${i}`] = NOW - 6 * DAY + i * 1000;
    const page = await openDashboard(session, { storage: { [RECEIPTS + session.account.id]: JSON.stringify(stored) } });
    const kept = await receipts(page, session);
    assert.equal(Object.keys(kept).length, 2000);
    // 'week' is older than every r-key: it is the first one past 2000.
    assert.ok(!('old' in kept) && !('future' in kept) && !('text' in kept) && !('nan' in kept) && !('week' in kept));
    assert.ok(!('r99' in kept) && 'r100' in kept && 'r2099' in kept);
  });

  test('unreadable stored receipts count as none; receipts stay per account', async () => {
    const session = await account('ana');
    for (const bad of ['{not json', 'null', '[1,2]', '42', '"text"']) {
      const page = await openDashboard(session, { storage: { [RECEIPTS + session.account.id]: bad } });
      assert.deepEqual(await receipts(page, session), {}, bad);
      await page.close();
    }
  });

  test('150 frames before the account: the first 100 are announced once it is known; frames under a token since changed are dropped', async () => {
    const session = await account('ana');
    const second = 'ana-second-token';
    await service.addToken('ana', second);
    const page = await openDashboard(session);
    await page.evaluate(([token, other]) => {
      VonuReminders.reset();
      const frame = (i) => ({ id: `f${i}`, text: `frame ${i}`, date: '2026-03-10', time: '10:00', tz: 'America/New_York', stage: 'now' });
      for (let i = 0; i < 150; i++) VonuReminders.deliver(frame(i));
      VonuReminders.setAccount({ user_id: Vonu.desk.state().me.id });
      VonuReminders.reset();
      for (let i = 150; i < 153; i++) VonuReminders.deliver(frame(i));
      localStorage.setItem('vonu.app.token', other);
      for (let i = 153; i < 155; i++) VonuReminders.deliver(frame(i));
      VonuReminders.setAccount({ id: Vonu.desk.state().me.id });
      localStorage.setItem('vonu.app.token', token);
    }, [session.token, second]);
    const got = await bodies(page);
    const expected = [];
    for (let i = 0; i < 100; i++) expected.push(`It’s time for frame ${i}. I’m here with you!`);
    expected.push('It’s time for frame 153. I’m here with you!', 'It’s time for frame 154. I’m here with you!');
    assert.deepEqual(got, expected);
  });

  test('an account look-up that fails at start is made again when the socket opens, so frames are announced', async () => {
    const session = await account('ana');
    await service.addFault({ path: '/api/me', method: 'GET', status: 503, body: { detail: 'busy' } });
    const page = await openDashboard(session);
    await service.reminderDue(task('t1', '10:00', { text: 'Call mum' }), { stage: 'now' });
    await waitForNotifications(page, 1);
    assert.deepEqual(await bodies(page), ['It’s time for Call mum. I’m here with you!']);
    const asked = (await service.requests()).filter((r) => r.path === '/api/me' && r.method === 'GET');
    assert.ok(asked.length >= 2, `asked ${asked.length} times`);
  });

  test('reminder notifications off: no timers, bubble, emotion, notification or receipt; on again, the timers plan', async () => {
    const session = await account('ana', [task('a', '09:50')]);
    const page = await openDashboard(session, { settings: { reminder_notifications: false } });
    await service.reminderDue(task('t1', '10:00'), { stage: 'now' });
    await service.reminderDue(task('t1', '10:00'), { stage: 'soon' });
    await framesIn(page);
    await page.clock.runFor(at('09:50') + 5000 - (await pageNow(page)));
    await page.clock.runFor(60000);
    assert.deepEqual(await notifications(page), []);
    assert.deepEqual(await announced(page), []);
    assert.deepEqual(await receipts(page, session), {});

    await page.evaluate(() => Vonu.applySettings({ ...Vonu.settings, reminder_notifications: true }));
    await page.clock.runFor(3000);
    await waitForNotifications(page, 1);
    assert.deepEqual(await bodies(page), ['It’s time for Task a. I’m here with you!']);
  });

  test('signed out, frames are dropped; the stored receipts stay for the account\'s next sign-in', async () => {
    const session = await account('ana');
    const page = await openDashboard(session);
    const frame = { id: 'x', text: 'Call mum', date: '2026-03-10', time: '10:00', tz: 'America/New_York', stage: 'now' };
    const id = session.account.id;
    await page.evaluate((f) => VonuReminders.deliver(f), frame);
    await page.evaluate(() => Vonu.signOut());
    await page.evaluate((f) => VonuReminders.deliver({ ...f, id: 'dropped' }), frame);
    await page.evaluate(([token, f, accountId]) => {
      localStorage.setItem('vonu.app.token', token);
      VonuReminders.setAccount({ id: accountId });
      VonuReminders.deliver(f);
      VonuReminders.deliver({ ...f, id: 'y', text: 'sentinel' });
    }, [session.token, frame, id]);
    assert.deepEqual(await bodies(page), ['It’s time for Call mum. I’m here with you!', 'It’s time for sentinel. I’m here with you!']);
  });
});
