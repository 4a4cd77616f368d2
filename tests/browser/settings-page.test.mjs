// The Settings page in Chromium against the harness (the real native core)
// and the local companion service: the recorder, the permission rows, the
// size slider, calendar sync, the account forms and the window itself.
// The page's bridge traffic is watched (and, for system answers a test
// chooses, answered) on its WebSocket to the harness.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { pauseClock } from '../lib/clock.mjs';
import { startPageStack, stopPageStack } from '../lib/page-stack.mjs';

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
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 640, height: 700 } });
  await context.grantPermissions(['local-network-access']);
  errors = [];
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

// Every command the page invokes, in order, as { cmd, args }. `answers`
// maps a command to a function of its arguments that answers in place of
// the native side: a value, or { error } for a refusal; undefined passes it on.
async function watchBridge(page, answers = {}) {
  const calls = [];
  const events = [];
  await page.routeWebSocket(/\/__harness\//, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      let m = null;
      try { m = JSON.parse(text); } catch { /* not ours */ }
      if (m && m.op === 'invoke') {
        calls.push({ cmd: m.cmd, args: m.args });
        if (m.cmd === 'event:emit') events.push({ event: m.args.event, payload: m.args.payload });
        const answer = answers[m.cmd] && answers[m.cmd](m.args, calls);
        if (answer !== undefined) {
          const reply = answer && typeof answer === 'object' && 'error' in answer
            ? { op: 'reply', id: m.id, ok: false, error: answer.error }
            : { op: 'reply', id: m.id, ok: true, value: answer };
          ws.send(JSON.stringify(reply));
          return;
        }
      }
      server.send(text);
    });
    server.onMessage((text) => ws.send(text));
  });
  return {
    calls,
    events,
    named: (cmd) => calls.filter((c) => c.cmd === cmd),
    pauses: () => calls.filter((c) => c.cmd === 'pause_shortcut').map((c) => c.args.paused),
  };
}

// The Settings page with local storage seeded, its clock installed before any script runs.
async function openSettings({ storage = {}, answers = {}, clock = true } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  const bridge = await watchBridge(page, answers);
  if (clock) await page.clock.install();
  await page.addInitScript((storage) => {
    if (location.protocol !== 'http:') return;
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.clear();
      for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    }
  }, storage);
  await page.goto(`${harness.url}/settings/settings.html`);
  await page.waitForFunction(() => window.Vonu && window.VonuSettings && Object.keys(window.Vonu.settings).length > 0);
  return { page, bridge };
}

// One round trip on the page's bridge: every message it sent before has
// passed the watcher by the time the answer is back.
const settled = (page) => page.evaluate(() => window.__SHELL__.core.invoke('app:version'));
const text = (page, id) => page.evaluate((id) => document.getElementById(id).textContent, id);
const until = (page, fn, arg) => page.waitForFunction(fn, arg);
const untilText = (page, id, wanted) => page.waitForFunction(([id, wanted]) => document.getElementById(id).textContent === wanted, [id, wanted]);

// The settings record as the native side holds it, changed for a test.
async function setRecord(page, patch) {
  return page.evaluate((patch) => window.__SHELL__.core.invoke('update_settings', { patch }), patch);
}

describe('the talk-shortcut recorder', { timeout: 120000 }, () => {
  beforeEach(async () => {
    const { page } = await openSettings({ clock: false });
    await setRecord(page, { talk_enabled: true, talk_shortcut: 'Alt+Shift+Space' });
    await page.close();
  });

  const cases = [
    { press: 'Shift+A', stored: 'Shift+A' },
    { press: 'F5', stored: 'F5' },
    { press: 'Control+Alt+Digit1', stored: 'Ctrl+Alt+1' },
    { press: 'Meta+Shift+K', stored: 'Cmd+Shift+K' },
    { press: 'A', refused: true },
    { press: 'Space', refused: true },
    { press: 'Shift', nothing: true },
    { press: 'Control', nothing: true },
  ];
  for (const c of cases) {
    test(`${c.press}: ${c.stored ? `stored as ${c.stored}` : c.refused ? 'refused, still recording' : 'nothing happens'}`, async () => {
      const { page, bridge } = await openSettings({ clock: false });
      await page.click('[data-tab="talk"]');
      await page.click('#recordBtn');
      await until(page, () => document.getElementById('keys').textContent === '…');
      assert.equal(await text(page, 'recordBtn'), 'Esc to cancel');
      assert.equal(await text(page, 'keyHint'), 'Press the new keys…');
      await page.keyboard.press(c.press);
      if (c.stored) {
        await until(page, (s) => window.Vonu.settings.talk_shortcut === s && !window.VonuSettings.state.recording, c.stored);
        await until(page, () => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent.includes('Shortcut saved.')));
        await settled(page);
        assert.deepEqual(bridge.named('update_settings').map((u) => u.args.patch), [{ talk_shortcut: c.stored }]);
        assert.equal(await text(page, 'recordBtn'), 'Record shortcut');
        assert.deepEqual(bridge.pauses(), [true, false], 'paused while recording, resumed after');
      } else {
        // A later key proves the first one was handled.
        await page.keyboard.press('Escape');
        await until(page, () => !window.VonuSettings.state.recording);
        await settled(page);
        assert.deepEqual(bridge.named('update_settings'), []);
        if (c.refused) {
          assert.deepEqual(bridge.pauses(), [true, false]);
        }
      }
    });
  }

  test('A alone shows its text and recording goes on until a usable chord', async () => {
    const { page, bridge } = await openSettings({ clock: false });
    await page.click('[data-tab="talk"]');
    await page.click('#recordBtn');
    await page.keyboard.press('A');
    await untilText(page, 'keyHint', 'Use at least one of Super Alt Ctrl Shift with a key.');
    assert.equal(await page.evaluate(() => window.VonuSettings.state.recording), true);
    await page.keyboard.press('Shift');
    assert.equal(await text(page, 'keyHint'), 'Use at least one of Super Alt Ctrl Shift with a key.', 'a modifier alone changes nothing');
    await page.keyboard.press('Alt+KeyZ');
    await until(page, () => window.Vonu.settings.talk_shortcut === 'Alt+Z' && !window.VonuSettings.state.recording);
    await settled(page);
    assert.deepEqual(bridge.pauses(), [true, false]);
  });

  test('every way out resumes the shortcut: Escape, a second click, another tab, a refusal, leaving the page', async () => {
    const ways = {
      escape: (page) => page.keyboard.press('Escape'),
      'second click': (page) => page.click('#recordBtn'),
      'another tab': (page) => page.click('[data-tab="general"]'),
    };
    for (const [name, leave] of Object.entries(ways)) {
      const { page, bridge } = await openSettings({ clock: false });
      await page.click('[data-tab="talk"]');
      await page.click('#recordBtn');
      await leave(page);
      await until(page, () => !window.VonuSettings.state.recording);
      await until(page, () => document.getElementById('keys').textContent === 'Shift+Alt+Space');
      await settled(page);
      assert.deepEqual(bridge.pauses(), [true, false], name);
      await page.close();
    }

    const refusal = 'The talk shortcut Ctrl+Q is taken by another program.';
    const { page, bridge } = await openSettings({
      clock: false,
      answers: { update_settings: (args) => ('talk_shortcut' in args.patch ? { error: refusal } : undefined) },
    });
    await page.click('[data-tab="talk"]');
    await page.click('#recordBtn');
    await page.keyboard.press('Control+KeyQ');
    await until(page, (t) => Array.from(document.querySelectorAll('.toast.err')).some((el) => el.textContent === t), refusal);
    await until(page, () => !window.VonuSettings.state.recording);
    await settled(page);
    assert.deepEqual(bridge.pauses(), [true, false], 'a refused shortcut');
    assert.equal(await text(page, 'keys'), 'Shift+Alt+Space', 'the record stays as it was');

    await page.click('#recordBtn');
    await until(page, () => window.VonuSettings.state.recording);
    await page.goto('about:blank');
    await until(page, () => true);
    const deadline = Date.now() + 5000;
    while (bridge.pauses().length < 4 && Date.now() < deadline) await new Promise((r) => setImmediate(r));
    assert.deepEqual(bridge.pauses(), [true, false, true, false], 'leaving the page');
  });

  test('while talking from any app is off the row is dimmed and the button disabled', async () => {
    const { page } = await openSettings({ clock: false });
    await page.click('[data-tab="talk"]');
    await setRecord(page, { talk_enabled: false });
    await until(page, () => document.getElementById('keyRow').classList.contains('dis') && document.getElementById('recordBtn').disabled);
    await setRecord(page, { talk_enabled: true, talk_shortcut: '' });
    await until(page, () => !document.getElementById('recordBtn').disabled && document.getElementById('keys').textContent === '—');
    await setRecord(page, { talk_shortcut: 'Alt+Shift+Space' });
  });
});

describe('the notification row', { timeout: 60000 }, () => {
  async function undetermined(extra = {}) {
    const permission = { value: 'undetermined' };
    const opened = await openSettings({
      clock: false,
      answers: { notification_permission: () => permission.value, open_notification_settings: () => null, ...extra },
    });
    await setRecord(opened.page, { notification_permission_asked: false });
    await untilText(opened.page, 'notifBtn', 'Allow notifications');
    return { ...opened, permission };
  }

  test('the first click prompts and stores that it asked; later clicks open the settings', async () => {
    const { page, bridge } = await undetermined({ notification_request: () => 'granted' });
    assert.equal(await text(page, 'notifLine'), 'Allow Tembrolin to send reminder notifications.');
    await page.click('#notifBtn');
    await until(page, () => window.Vonu.settings.notification_permission_asked === true);
    await untilText(page, 'notifBtn', 'Open notification settings');
    await settled(page);
    assert.equal(bridge.named('notification_request').length, 1);
    const asked = bridge.calls.findIndex((c) => c.cmd === 'notification_request');
    const stored = bridge.calls.findIndex((c) => c.cmd === 'update_settings' && c.args.patch.notification_permission_asked === true);
    assert.ok(asked >= 0 && stored > asked, 'the flag is stored after the prompt answered');

    for (let i = 0; i < 2; i++) {
      await page.click('#notifBtn');
      await until(page, (n) => !document.getElementById('notifBtn').disabled, i);
    }
    await settled(page);
    assert.equal(bridge.named('notification_request').length, 1, 'the prompt is raised once');
    assert.equal(bridge.named('open_notification_settings').length, 2);
  });

  test('a prompt that failed is not marked as asked: the next click prompts again', async () => {
    let failing = true;
    const { page, bridge } = await undetermined({
      notification_request: () => (failing ? { error: 'The system did not answer in time.' } : 'denied'),
    });
    await page.click('#notifBtn');
    await until(page, () => Array.from(document.querySelectorAll('.toast.err')).some((t) => t.textContent.includes('Couldn’t access notifications.')));
    await until(page, () => !document.getElementById('notifBtn').disabled);
    assert.equal(await page.evaluate(() => window.Vonu.settings.notification_permission_asked), false);
    assert.equal(await text(page, 'notifBtn'), 'Allow notifications');
    failing = false;
    await page.click('#notifBtn');
    await until(page, () => window.Vonu.settings.notification_permission_asked === true);
    await settled(page);
    assert.equal(bridge.named('notification_request').length, 2);
  });

  test('clicks while one is handled are ignored; a failed read shows the error line', async () => {
    const { page, bridge, permission } = await undetermined();
    permission.value = 'denied';
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await untilText(page, 'notifLine', 'Notifications are blocked. You can allow them in System Settings.');
    await page.evaluate(() => { const b = document.getElementById('notifBtn'); b.click(); b.click(); b.click(); });
    await until(page, () => !document.getElementById('notifBtn').disabled);
    await settled(page);
    assert.equal(bridge.named('open_notification_settings').length, 1);

    permission.value = { error: 'The notification service did not answer.' };
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await untilText(page, 'notifLine', 'Couldn’t access notifications. Check System Settings → Notifications.');
  });
});

describe('controls', { timeout: 60000 }, () => {
  test('the size slider sends scale on release and shows the record rounded', async () => {
    const { page, bridge } = await openSettings({ clock: false });
    await page.click('[data-tab="desktop"]');
    await page.$eval('#scale', (el) => {
      el.value = '135';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal(await text(page, 'scaleVal'), '135%', 'the label follows while it moves');
    assert.deepEqual(bridge.named('update_settings'), [], 'nothing is sent while it moves');
    await page.$eval('#scale', (el) => el.dispatchEvent(new Event('change', { bubbles: true })));
    await until(page, () => window.Vonu.settings.scale === 1.35);
    await settled(page);
    assert.deepEqual(bridge.named('update_settings').map((c) => c.args.patch), [{ scale: 1.35 }]);

    await page.$eval('#scale', (el) => el.blur());
    await setRecord(page, { scale: 0.6 });
    await untilText(page, 'scaleVal', '60%');
    assert.equal(await page.$eval('#scale', (el) => el.value), '60');
    await setRecord(page, { scale: 1 });
  });

  test('"calendar-enable" is sent only when the native side accepted the switch', async () => {
    let refuse = true;
    const { page, bridge } = await openSettings({
      clock: false,
      answers: {
        update_settings: (args) => (refuse && args.patch.sync_calendar === true ? { error: 'Could not save the settings.' } : undefined),
        calendar_permission: () => 'granted',
      },
    });
    await setRecord(page, { sync_calendar: false });
    await page.click('[data-tab="skills"]');
    await page.click('#calSwitch');
    await until(page, () => document.querySelectorAll('.toast.err').length === 1);
    assert.equal(await page.$eval('#calSwitch', (el) => el.getAttribute('aria-checked')), 'false');
    refuse = false;
    await page.click('#calSwitch');
    await until(page, () => window.Vonu.settings.sync_calendar === true);
    await page.click('#calSwitch');
    await until(page, () => window.Vonu.settings.sync_calendar === false);
    await settled(page);
    assert.deepEqual(bridge.events.filter((e) => e.event === 'calendar-enable'), [{ event: 'calendar-enable', payload: null }]);
    const patches = bridge.named('update_settings').map((c) => c.args.patch).filter((p) => 'sync_calendar' in p);
    assert.deepEqual(patches.slice(-3), [{ sync_calendar: true }, { sync_calendar: true }, { sync_calendar: false }]);
  });

  test('the calendar line: blocked, waiting, signed out, failed, last sync', async () => {
    const access = { value: 'denied' };
    const { page } = await openSettings({ answers: { calendar_permission: () => access.value } });
    await pauseClock(page);
    await setRecord(page, { sync_calendar: true });
    await page.click('[data-tab="skills"]');
    await untilText(page, 'calLine', 'Calendar access is blocked for Tembrolin.');
    assert.equal(await page.$eval('#calHelp', (el) => el.hidden), false);
    access.value = 'undetermined';
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await untilText(page, 'calLine', 'Waiting for you to answer the macOS window…');
    assert.equal(await page.$eval('#calHelp', (el) => el.hidden), true);
    access.value = 'granted';
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await untilText(page, 'calLine', 'Sign in to sync.');
    await page.evaluate(() => localStorage.setItem('vonu.app.token', 'some-token'));
    const last = new Date(2026, 11, 31, 9, 5).getTime();
    for (const [status, line] of [[{ state: 'error' }, 'Couldn’t sync the calendar right now. Will retry.'],
      [{ state: 'ok', last }, 'Syncing. Last sync: 9:05 AM'], [{ state: 'ok' }, 'Allowed. Syncing…']]) {
      await page.evaluate((s) => window.__SHELL__.event.emit('calendar-sync-status', s), status);
      await untilText(page, 'calLine', line);
    }
    await setRecord(page, { sync_calendar: false });
    // The line follows the record 400 ms later.
    await page.clock.runFor(400);
    await untilText(page, 'calLine', '');
  });

  test('the skills status: off, signed out, linked Macs, not linked; re-read 1500 ms after a record', async () => {
    const { token } = await service.addUser({ username: 'ana', email: 'ana@example.com' });
    const { page } = await openSettings({ storage: { 'vonu.app.token': token } });
    await pauseClock(page);
    await setRecord(page, { skills_enabled: false });
    await page.click('[data-tab="skills"]');
    await untilText(page, 'skStatus', 'Off — Zib can’t do anything on this Mac.');
    assert.equal(await page.$eval('#skillGroup', (el) => el.style.opacity), '0.45');
    await service.setDevices('ana', [{ label: 'Ana’s Laptop' }, { label: 'Studio <b>PC</b>' }]);
    await setRecord(page, { skills_enabled: true });
    await page.clock.runFor(1499);
    assert.equal(await text(page, 'skStatus'), 'Off — Zib can’t do anything on this Mac.');
    await page.clock.runFor(1);
    await untilText(page, 'skStatus', 'Linked to your account: Ana’s Laptop, Studio <b>PC</b>');
    await service.setDevices('ana', []);
    await page.click('[data-tab="general"]');
    await page.click('[data-tab="skills"]');
    await untilText(page, 'skStatus', 'Not linked right now — keep Tembrolin open and signed in.');
    await service.setDevices('ana', [{ label: 'Ana’s Laptop' }]);
    await service.addFault({ path: '/api/me/devices', status: 401, body: { detail: 'Not authenticated' } });
    await page.click('[data-tab="general"]');
    await page.click('[data-tab="skills"]');
    await untilText(page, 'skStatus', 'Not linked right now — keep Tembrolin open and signed in.');
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.token')), token, 'its 401 signs nobody out');
    await page.evaluate(() => localStorage.removeItem('vonu.app.token'));
    await page.click('[data-tab="general"]');
    await page.click('[data-tab="skills"]');
    await untilText(page, 'skStatus', 'Sign in to link this Mac.');
  });

  test('the music app is marked from the account and changed by a click', async () => {
    const { token } = await service.addUser({ username: 'ana', email: 'ana@example.com' });
    const { page } = await openSettings({ storage: { 'vonu.app.token': token }, clock: false });
    await page.click('[data-tab="skills"]');
    await until(page, () => document.querySelector('[data-music="spotify"]').getAttribute('aria-checked') === 'true');
    await page.click('[data-music="youtube_music"]');
    await until(page, () => document.querySelector('[data-music="youtube_music"]').getAttribute('aria-pressed') === 'true');
    assert.equal(await page.$eval('[data-music="spotify"]', (el) => el.getAttribute('aria-checked')), 'false');
    const stored = await service.request('GET', '/api/me/music-app', { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(stored.json.music_app, 'youtube_music');
  });

  test('tabs: one pane at a time; Escape closes the window unless typing; the dashboard opens Settings', async () => {
    const { token } = await service.addUser({ username: 'ana', email: 'ana@example.com' });
    const { page } = await openSettings({ storage: { 'vonu.app.token': token }, clock: false });
    for (const tab of ['desktop', 'talk', 'skills', 'account', 'about', 'general']) {
      await page.click(`[data-tab="${tab}"]`);
      const shown = await page.evaluate(() => ({
        panes: Array.from(document.querySelectorAll('[data-pane]')).filter((p) => !p.hidden).map((p) => p.dataset.pane),
        selected: Array.from(document.querySelectorAll('[data-tab][aria-selected="true"]')).map((b) => b.dataset.tab),
      }));
      assert.deepEqual(shown, { panes: [tab], selected: [tab] });
    }
    await page.click('[data-tab="about"]');
    assert.equal(await text(page, 'version'), 'Tembrolin for Linux 0.7.2');
    assert.equal(await page.title(), 'Settings');

    // The header drags the window; its tabs do not.
    await harness.clearLog();
    await page.click('[data-tab="talk"]');
    await page.click('.sttitle');
    await settled(page);
    assert.deepEqual((await harness.log()).filter((e) => e.op === 'start_dragging'), [{ op: 'start_dragging', label: 'settings' }]);

    await harness.clearLog();
    await page.click('[data-tab="account"]');
    await page.focus('#callMe');
    await page.keyboard.press('Escape');
    await page.click('[data-tab="general"]');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__SHELL__.core.invoke('app:version'));
    const closes = (await harness.log()).filter((e) => e.op === 'close');
    assert.deepEqual(closes, [{ op: 'close', label: 'settings' }]);

    const dashboard = await context.newPage();
    await dashboard.goto(`${harness.url}/dashboard/dashboard.html`);
    await dashboard.waitForFunction(() => window.Vonu && Object.keys(window.Vonu.settings).length > 0);
    await harness.clearLog();
    await dashboard.click('.tb-right [data-open-settings]');
    await dashboard.keyboard.press('Control+Comma');
    await dashboard.evaluate(() => window.__SHELL__.core.invoke('app:version'));
    const ops = (await harness.log()).filter((e) => e.label === 'settings').map((e) => e.op);
    assert.deepEqual(ops.slice(0, 4), ['open', 'unminimize', 'show', 'focus']);
    assert.deepEqual(ops.slice(4), ['unminimize', 'show', 'focus'], 'Ctrl+, brings the same window forward');
    const built = (await harness.log()).find((e) => e.op === 'open');
    assert.deepEqual(built, { op: 'open', label: 'settings', page: 'settings.html', title: 'Settings', width: 640, height: 700 });
  });

  test('the microphone row: not allowed yet asks, blocked opens the settings, allowed hides the button', async () => {
    const mic = { value: 'undetermined' };
    const { page, bridge } = await openSettings({
      clock: false,
      answers: {
        mic_permission: () => mic.value,
        mic_request: () => { mic.value = 'granted'; return 'granted'; },
        open_mic_settings: () => null,
      },
    });
    await page.click('[data-tab="talk"]');
    await untilText(page, 'micLine', 'Not allowed yet');
    assert.equal(await text(page, 'micBtn'), 'Allow microphone');
    await page.click('#micBtn');
    await untilText(page, 'micLine', 'Allowed');
    assert.equal(await page.$eval('#micBtn', (el) => el.hidden), true);
    mic.value = 'denied';
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await untilText(page, 'micLine', 'Blocked');
    await page.click('#micBtn');
    await settled(page);
    assert.deepEqual(bridge.calls.filter((c) => c.cmd === 'mic_request' || c.cmd === 'open_mic_settings').map((c) => c.cmd),
      ['mic_request', 'open_mic_settings']);
  });

  test('"check-updates" from a menu shows About and checks once', async () => {
    const { page, bridge } = await openSettings({
      clock: false,
      answers: { update_check: () => ({ available: false, current: '0.7.2', version: null, notes: null, date: null }) },
    });
    await page.evaluate(() => window.__SHELL__.event.emit('check-updates', null));
    await untilText(page, 'updState', 'You’re up to date (0.7.2).');
    assert.equal(await page.$eval('#pane-about', (el) => el.hidden), false);
    await settled(page);
    assert.equal(bridge.named('update_check').length, 1);
    assert.equal(bridge.named('update_ui_requested').length, 1, 'the flag is read once at load');
  });

  test('the updates box shows what the update commands answer, errors cut to 160 characters', async () => {
    const long = 'x'.repeat(200);
    let answer = { error: long };
    const { page } = await openSettings({ clock: false, answers: { update_check: () => answer } });
    await page.click('[data-tab="about"]');
    await untilText(page, 'updState', 'Check for a newer Tembrolin.');
    await page.click('#updBtn');
    await untilText(page, 'updState', 'Couldn’t check for updates. Try again later.');
    assert.equal(await text(page, 'updSub'), 'x'.repeat(160));
    answer = { available: false, current: '0.7.2', version: null, notes: null, date: null };
    await page.click('#updBtn');
    await untilText(page, 'updState', 'You’re up to date (0.7.2).');
    assert.equal(await text(page, 'updSub'), 'Checked just now.');
    assert.ok(Number(await page.evaluate(() => localStorage.getItem('qv.updates.last'))) > 0);
    answer = { available: true, current: '0.7.2', version: '0.8.0', notes: 'Line one\nLine two', date: null };
    await page.click('#updBtn');
    await untilText(page, 'updState', 'Tembrolin 0.8.0 is available.');
    assert.equal(await text(page, 'updBtn'), 'Download and install');
    assert.equal(await page.$eval('#updNotes', (el) => el.innerText), 'Line one\nLine two');
  });
});

describe('the account pane', { timeout: 90000 }, () => {
  async function signedIn(fields = {}) {
    const made = await service.addUser({ username: 'ana', email: 'ana@example.com', ...fields });
    const opened = await openSettings({ storage: { 'vonu.app.token': made.token, 'vonu.app.user': 'ana' }, clock: false });
    await opened.page.click('[data-tab="account"]');
    await untilText(opened.page, 'acctName', fields.preferred_name || 'ana');
    return { ...opened, ...made };
  }

  async function requestsTo(path) {
    return (await service.requests()).filter((r) => r.path === path && r.method === 'POST');
  }

  test('pet names are refused before any request, in three languages, with accents and punctuation', async () => {
    const { page } = await signedIn();
    const refused = ['Love', '  My   Love!! ', 'babe!!!', 'Sweetie!', 'Mi Amor', '¡mi amor!', 'Cariño', 'MI CORAZÓN', 'cielito…',
      'ダーリン', '「ハニー」', 'ＢＡＢＹ'];
    for (const name of refused) {
      await page.fill('#callMe', name);
      await page.evaluate(() => { document.getElementById('nameMsg').textContent = ''; });
      await page.click('#nameForm button[type="submit"]');
      await untilText(page, 'nameMsg', 'Choose a personal name or neutral nickname, not a romantic pet name.');
    }
    assert.deepEqual(await requestsTo('/api/me/preferred-name'), []);
    assert.equal(await page.$eval('#nameMsg', (el) => el.className), 'fmsg err');

    for (const name of ['Ana', 'Amora', 'Cielo Azul Studio']) {
      await page.fill('#callMe', name);
      await page.click('#nameForm button[type="submit"]');
      await until(page, (n) => document.getElementById('acctName').textContent === n && document.getElementById('nameMsg').textContent === 'Saved.', name);
    }
    assert.equal((await requestsTo('/api/me/preferred-name')).length, 3);
  });

  test('new passwords that differ are refused without a request; a service refusal shows its detail', async () => {
    const { page } = await signedIn();
    await service.setPassword('ana', 'Old-pass1');
    await page.fill('#passCur', 'Old-pass1');
    await page.fill('#passNew', 'New-pass1');
    await page.fill('#passNew2', 'New-pass2');
    await page.click('#passForm button[type="submit"]');
    await untilText(page, 'passMsg', 'The new passwords don\'t match.');
    assert.deepEqual(await requestsTo('/api/me/password'), []);
    await page.fill('#passNew2', 'New-pass1');
    await page.fill('#passCur', 'wrong');
    await page.click('#passForm button[type="submit"]');
    await untilText(page, 'passMsg', 'Your current password isn’t right.');
    await page.fill('#passCur', 'Old-pass1');
    await page.fill('#passNew', 'short');
    await page.fill('#passNew2', 'short');
    await page.click('#passForm button[type="submit"]');
    await untilText(page, 'passMsg', 'At least 8 characters, with a lowercase letter, an uppercase letter and a symbol.');
  });

  test('a Google account confirms with its own address as confirm_email; anything else is a password', async () => {
    const { page } = await signedIn({ google: true });
    await service.setPassword('ana', 'p@ss-Word1');
    assert.equal(await page.$eval('#userConfirm', (el) => [el.type, el.placeholder].join('|')),
      'text|Password (or account email if you use Google)');
    const bodies = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/me/username') && r.method() === 'POST') bodies.push(r.postDataJSON()); });
    const cases = [
      { user: '  @Ana.New ', confirm: ' ANA@example.com ', sent: { username: 'ana.new', confirm_email: 'ANA@example.com' } },
      { user: 'ana_two', confirm: 'p@ss-Word1', sent: { username: 'ana_two', password: 'p@ss-Word1' } },
      { user: 'ana3', confirm: 'someone@else.org', sent: { username: 'ana3', password: 'someone@else.org' } },
    ];
    for (const c of cases) {
      await page.fill('#newUser', c.user);
      await page.fill('#userConfirm', c.confirm);
      await page.evaluate(() => { document.getElementById('userMsg').textContent = ''; });
      await page.click('#userForm button[type="submit"]');
      await until(page, () => document.getElementById('userMsg').textContent !== '');
    }
    assert.deepEqual(bodies, cases.map((c) => c.sent));
    assert.equal(await text(page, 'userMsg'), 'That password isn’t right.', 'the wrong password went as a password');
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.user')), 'ana_two');
    assert.equal(await text(page, 'userNow'), '@ana_two');

  });

  test('without an e-mail the user-name and password forms are disabled', async () => {
    const { page } = await signedIn({ email: null });
    await until(page, () => document.getElementById('newUser').disabled && document.getElementById('passNew').disabled);
    assert.equal(await text(page, 'userMsg'), 'Add an email first.');
    assert.equal(await text(page, 'passMsg'), 'Add an email first.');
    assert.equal(await text(page, 'acctSub'), 'No email yet');
    await page.fill('#newEmail', ' Ana@Example.com ');
    await page.click('#emailForm button[type="submit"]');
    await untilText(page, 'acctSub', 'ana@example.com');
    await until(page, () => !document.getElementById('newUser').disabled && document.getElementById('userMsg').textContent === '');
  });

  test('a changed password stores the new token and the dashboard reconnects; the old token\'s 401 signs nobody out', async () => {
    const { page, token } = await signedIn();
    await service.setPassword('ana', 'Old-pass1');
    const dashboard = await context.newPage();
    dashboard.on('pageerror', (e) => errors.push(e.message));
    await dashboard.addInitScript(() => {
      window.__signedOut = 0;
      const watch = () => {
        if (!window.__SHELL__) return setTimeout(watch, 0);
        window.__SHELL__.event.listen('signed-out', () => { window.__signedOut++; });
      };
      watch();
    });
    await dashboard.goto(`${harness.url}/dashboard/dashboard.html`);
    await dashboard.waitForFunction(() => document.getElementById('connText').textContent === 'Connected');

    // A request of the old token, held until that token is gone.
    let release;
    const gate = new Promise((r) => { release = r; });
    let held = false;
    await dashboard.route('**/api/me/usage', async (route) => {
      if (held) return route.continue();
      held = true;
      await gate;
      await route.continue();
    });
    await dashboard.evaluate(() => { window.__usage = window.Vonu.refreshUsage(); });
    const opens = async () => (await service.conversationReceived()).filter((e) => e.event === 'open').map((e) => e.token);
    assert.deepEqual(await opens(), [token]);

    await page.fill('#passCur', 'Old-pass1');
    await page.fill('#passNew', 'New-pass1!');
    await page.fill('#passNew2', 'New-pass1!');
    await page.click('#passForm button[type="submit"]');
    await untilText(page, 'passMsg', 'Saved.');
    const fresh = await page.evaluate(() => localStorage.getItem('vonu.app.token'));
    assert.notEqual(fresh, token);
    assert.equal((await service.request('GET', '/api/me', { headers: { Authorization: `Bearer ${token}` } })).status, 401);
    assert.deepEqual(await page.$$eval('#passForm input', (els) => els.map((e) => e.value)), ['', '', '']);

    // The dashboard connects again, with the new token.
    const deadline = Date.now() + 10000;
    while ((await opens()).length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(await opens(), [token, fresh]);
    await dashboard.waitForFunction(() => document.getElementById('connText').textContent === 'Connected');

    release();
    assert.equal(await dashboard.evaluate(() => window.__usage), null, 'the old token\'s answer is dropped');
    assert.equal(await dashboard.evaluate(() => window.__signedOut), 0);
    assert.equal(await dashboard.evaluate(() => localStorage.getItem('vonu.app.token')), fresh);
    assert.equal(await text(page, 'acctName'), 'ana', 'Settings stays signed in');
  });

  test('a form\'s answer that arrives after a sign-out is dropped and stores no token', async () => {
    // Counts answers read, so the test knows when the held one has been handled.
    await context.addInitScript(() => {
      const read = Response.prototype.json;
      window.__answersRead = 0;
      Response.prototype.json = function () { return read.call(this).finally(() => { window.__answersRead++; }); };
    });
    const { page } = await signedIn();
    await service.setPassword('ana', 'Old-pass1');
    let release;
    const gate = new Promise((r) => { release = r; });
    await page.route('**/api/me/username', async (route) => {
      const response = await route.fetch();
      await gate;
      await route.fulfill({ response });
    });
    await page.fill('#newUser', 'ana.late');
    await page.fill('#userConfirm', 'Old-pass1');
    await page.click('#userForm button[type="submit"]');
    await until(page, () => true);
    await page.evaluate(() => window.Vonu.signOut());
    await untilText(page, 'acctName', 'Not signed in');
    assert.equal(await page.$eval('#userConfirm', (el) => el.value), '', 'a typed password does not outlive the session');
    const before = await page.evaluate(() => window.__answersRead);
    release();
    await until(page, (n) => window.__answersRead > n, before);
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.token')), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.user')), 'ana');
    assert.equal(await text(page, 'userMsg'), '');
    assert.equal(await text(page, 'acctName'), 'Not signed in');
  });
});
