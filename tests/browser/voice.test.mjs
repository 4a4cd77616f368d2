// Voice turns of the dashboard page in Chromium: the permission flow and its
// card, the frames of a turn and their timing, the talk shortcut and the mic
// button. Most tests script the page bridge (every mic_* answer and the data
// channel under the test's control) and the conversation socket (a stand-in
// WebSocket that records what the page sends); one runs on the real native
// core of the harness.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser } from '../lib/browser.mjs';
import { built } from '../lib/build.mjs';
import { pauseClock } from '../lib/clock.mjs';
import { startHarness } from '../lib/harness.mjs';
import { startService } from '../lib/service.mjs';
import { scriptedShell } from '../lib/scripted-shell.mjs';

let browser;
let harness;
let service;

before(async () => {
  [browser, harness, service] = await Promise.all([launchBrowser(),
    startHarness({ args: ['--service-host', '127.0.0.1:9'] }), startService()]);
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop()]);
});

let context;
let errors;

beforeEach(async () => {
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 820 } });
  await context.grantPermissions(['local-network-access']);
  errors = [];
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

const SETTINGS = {
  talk_mode: 'hold', talk_enabled: true, talk_shortcut: 'Alt+Shift+Space', speak: true, volume: 0.9,
  mate_enabled: true, ui_lang: 'en', theme_name: 'dawn', pats_reply: true,
};

// The conversation socket's stand-in: every wss:// socket the page opens but
// the skills link. It opens on its own, records what is sent (with the page
// clock's time) in the log it shares with the scripted bridge, and lets the
// test speak as the service or drop the connection.
function fakeSockets() {
  const RealSocket = window.WebSocket;
  const log = (window.__log = window.__log || []);
  const sockets = [];
  class FakeSocket extends EventTarget {
    constructor(url) {
      super();
      this.url = String(url);
      this.id = sockets.length + 1;
      this.readyState = 0;
      this.binaryType = 'blob';
      this.bufferedAmount = 0;
      this.onopen = this.onmessage = this.onclose = this.onerror = null;
      sockets.push(this);
      Promise.resolve().then(() => { if (this.readyState === 0) { this.readyState = 1; this._fire('open', new Event('open')); } });
    }
    _fire(name, event) {
      this.dispatchEvent(event);
      const handler = this['on' + name];
      if (typeof handler === 'function') handler.call(this, event);
    }
    send(data) {
      if (this.readyState !== 1) throw new DOMException('not open', 'InvalidStateError');
      const at = Date.now();
      if (typeof data === 'string') {
        let frame;
        try { frame = JSON.parse(data); } catch { frame = { raw: data }; }
        log.push({ kind: 'ws', socket: this.id, at, frame });
      } else {
        const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
        log.push({ kind: 'ws', socket: this.id, at, binary: Array.from(bytes), whole: data instanceof ArrayBuffer });
      }
    }
    close(code = 1000) {
      if (this.readyState >= 2) return;
      this.readyState = 3;
      Promise.resolve().then(() => this._fire('close', Object.assign(new Event('close'), { code, reason: '', wasClean: true })));
    }
  }
  for (const [name, value] of [['CONNECTING', 0], ['OPEN', 1], ['CLOSING', 2], ['CLOSED', 3]]) {
    FakeSocket[name] = value;
    FakeSocket.prototype[name] = value;
  }
  window.WebSocket = function (url, protocols) {
    const conversation = String(url).startsWith('wss://') && !String(url).includes('/ws/bridge');
    return conversation ? new FakeSocket(url) : new RealSocket(url, protocols);
  };
  Object.assign(window.WebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  window.__ws = {
    sockets,
    current: () => sockets[sockets.length - 1],
    // Frames from the service to the current socket.
    deliver(frames) {
      const ws = sockets[sockets.length - 1];
      for (const f of frames) ws._fire('message', new MessageEvent('message', { data: JSON.stringify(f) }));
    },
    drop(code = 1006) {
      const ws = sockets[sockets.length - 1];
      ws.readyState = 3;
      ws._fire('close', Object.assign(new Event('close'), { code, reason: '', wasClean: false }));
    },
  };
}

function seed(token) {
  if (sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  localStorage.clear();
  if (token) localStorage.setItem('vonu.app.token', token);
}

// The dashboard, signed in, its conversation socket open. With `real` the
// harness's own bridge stays (the real native core answers); with `live`
// the socket goes to the local service and time runs as it does.
async function openVoice({ answers = {}, settings = {}, real = false, live = false, token = 'tok-1', storage = {} } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  if (!live) await page.clock.install();
  await page.addInitScript(seed, token);
  await page.addInitScript((pairs) => { for (const [k, v] of Object.entries(pairs)) localStorage.setItem(k, v); }, storage);
  if (!live) await page.addInitScript(fakeSockets);
  if (!real) {
    await page.addInitScript(scriptedShell, { answers, settings: { ...SETTINGS, ...settings }, app: built().app,
      serviceHost: live ? service.host : '127.0.0.1:9' });
  }
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await page.waitForFunction(() => window.Vonu && Vonu.desk && Object.keys(Vonu.settings).length > 0);
  await connected(page);
  // From here the page's time moves only when the test moves it.
  if (!live) await pauseClock(page);
  return page;
}

const connected = (page) => page.waitForFunction(() => {
  const live = Vonu.desk.live;
  const ws = live.socket && live.socket();
  return !!ws && ws.readyState === 1 && (!window.__ws || window.__ws.current() === ws);
});

const clearLog = (page) => page.evaluate(() => { window.__log.length = 0; });
const turnLog = (page) => page.evaluate(() => window.__log.filter((e) =>
  e.kind === 'invoke' ? /^(mic_|open_mic_settings|show_dashboard)/.test(e.cmd)
    : e.kind === 'ws' ? !!e.binary || !['ping', 'device_context'].includes(e.frame.type) : false));
// The log as short words: "mic_start", "user_audio_start", "bin:3".
const words = (entries) => entries.map((e) => e.kind === 'invoke' ? e.cmd : e.binary ? `bin:${e.binary.length}` : e.frame.type);
const flags = (page) => page.evaluate(() => {
  const l = Vonu.desk.live;
  return { micOn: l.micOn, micBusy: l.micBusy, micStopping: l.micStopping, awaitingVoice: l.awaitingVoice };
});
const shortcut = (page, state) => page.evaluate((s) => window.__script.fire('talk-shortcut', s), state);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__script.fire(e, p), [event, payload]);
const chunk = (page, make) => page.evaluate(`window.__script.chunk(${make})`);
const waitFor = (page, word) => page.waitForFunction((w) => window.__log.some((e) =>
  (e.kind === 'invoke' && e.cmd === w) || (e.kind === 'ws' && e.frame && e.frame.type === w)), word);
const button = (page) => page.evaluate(() => {
  const b = document.getElementById('micBtn');
  return { live: b.classList.contains('live'), label: b.getAttribute('aria-label'), where: document.getElementById('whereSpeaking').textContent };
});
const toasts = (page) => page.$$eval('#toasts .toast p', (list) => list.map((p) => p.textContent));
const card = (page) => page.evaluate(() => {
  const cards = document.querySelectorAll('#msgs .mic-card');
  if (!cards.length) return null;
  const c = cards[cards.length - 1];
  return { count: cards.length, kind: c.getAttribute('data-kind'), text: c.textContent };
});
// Scripted answers settle in microtasks, before the next call reaches the
// page; this also runs timers that are due now.
const settle = (page) => page.clock.runFor(0);

// A fresh page whose turn, just started on the shortcut, waits for `held` to answer.
async function heldStart(held) {
  const page = await openVoice({ answers: { [held]: { hold: true } } });
  await clearLog(page);
  await shortcut(page, 'down');
  await waitFor(page, held);
  return page;
}
// Answers the held command as a successful start would.
const grant = (page, held) => page.evaluate((c) => window.__script.release(c, { value: c === 'mic_permission' ? 'granted' : null }), held);

describe('a voice turn', { timeout: 120000 }, () => {
  test('hold: start frame, chunks byte for byte, mic_stop, and the end frame 120 ms after its answer', async () => {
    const page = await openVoice();
    await clearLog(page);
    assert.deepEqual(await button(page), { live: false, label: 'Hold to talk', where: 'quiet' });

    await shortcut(page, 'down');
    await waitFor(page, 'mic_start');
    await settle(page);
    assert.deepEqual(await button(page), { live: true, label: 'Listening — release to send', where: 'listening' });
    const start = (await turnLog(page)).find((e) => e.frame && e.frame.type === 'user_audio_start');
    assert.deepEqual(start.frame, { type: 'user_audio_start', sample_rate: 16000, lang: 'auto' });
    assert.ok(Math.abs((await page.evaluate(() => Vonu.desk.live.lastAskAt)) - start.at) <= 1, 'lastAskAt is the start');

    // An array buffer, a typed array over part of a larger buffer, and a list of byte values.
    await chunk(page, 'new Uint8Array([1, 2, 3, 250]).buffer');
    await chunk(page, 'new Uint8Array([9, 9, 7, 8, 9, 9]).subarray(2, 4)');
    await chunk(page, '[0, 128, 255, 16]');
    await chunk(page, 'new Int16Array([-2, 513]).subarray(1)');
    await shortcut(page, 'up');
    await waitFor(page, 'mic_stop');
    assert.deepEqual(await button(page), { live: false, label: 'Hold to talk', where: 'quiet' }, 'dark at once');
    assert.equal((await flags(page)).micStopping, true);

    // The capture's last chunk comes after the answer and still belongs to the turn.
    await page.clock.runFor(60);
    await chunk(page, 'new Uint8Array([42, 43]).buffer');
    await page.clock.runFor(59);
    assert.ok(!words(await turnLog(page)).includes('user_audio_end'), 'not before 120 ms');
    await page.clock.runFor(1);
    await waitFor(page, 'user_audio_end');
    await chunk(page, 'new Uint8Array([77, 78]).buffer');

    const log = await turnLog(page);
    assert.deepEqual(words(log), ['mic_permission', 'user_audio_start', 'mic_start', 'bin:4', 'bin:2', 'bin:4', 'bin:2',
      'mic_stop', 'bin:2', 'user_audio_end']);
    assert.deepEqual(log.filter((e) => e.binary).map((e) => e.binary), [[1, 2, 3, 250], [7, 8], [0, 128, 255, 16], [1, 2], [42, 43]]);
    assert.ok(log.filter((e) => e.binary).every((e) => e.whole), 'each chunk is sent as one array buffer');
    assert.ok(log.find((e) => e.cmd === 'mic_start').channel, 'mic_start gets the data channel');
    const stop = log.find((e) => e.cmd === 'mic_stop');
    assert.equal(log.at(-1).at - stop.at, 120);
    assert.deepEqual(log.at(-1).frame, { type: 'user_audio_end' });
    assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: true });
  });

  test('a release before the permission or mic_start answered is performed once the capture started', async () => {
    for (const held of ['mic_permission', 'mic_start']) {
      const page = await heldStart(held);
      await shortcut(page, 'up');
      await settle(page);
      assert.ok(!words(await turnLog(page)).includes('mic_stop'), `${held}: no mic_stop during the start`);
      assert.equal((await flags(page)).micBusy, true);
      await grant(page, held);
      await waitFor(page, 'mic_stop');
      await page.clock.runFor(120);
      await waitFor(page, 'user_audio_end');
      assert.deepEqual(words(await turnLog(page)), ['mic_permission', 'user_audio_start', 'mic_start', 'mic_stop', 'user_audio_end'], held);
      assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: true }, held);
      assert.equal((await button(page)).live, false, held);
      await page.close();
    }
  });

  test('talk modes: toggle starts and stops on "down" and ignores "up"; anything else holds', async () => {
    // [talk_mode, shortcut words, mic commands that must follow]
    const TABLE = [
      ['toggle', ['down'], ['mic_permission', 'mic_start']],
      ['toggle', ['down', 'up'], ['mic_permission', 'mic_start']],
      ['toggle', ['down', 'up', 'down'], ['mic_permission', 'mic_start', 'mic_stop']],
      ['toggle', ['down', 'up', 'down', 'up'], ['mic_permission', 'mic_start', 'mic_stop']],
      ['hold', ['down', 'up'], ['mic_permission', 'mic_start', 'mic_stop']],
      ['hold', ['up'], []],
      ['Toggle', ['down', 'up'], ['mic_permission', 'mic_start', 'mic_stop']],
      [undefined, ['down', 'up'], ['mic_permission', 'mic_start', 'mic_stop']],
      ['toggle', ['sideways'], []],
    ];
    const page = await openVoice();
    for (const [mode, presses, want] of TABLE) {
      await page.evaluate((m) => window.__script.fire('settings-changed', Object.assign({}, Vonu.settings, { talk_mode: m })), mode);
      await clearLog(page);
      for (const p of presses) {
        await shortcut(page, p);
        await settle(page);
      }
      const got = (await turnLog(page)).filter((e) => e.kind === 'invoke').map((e) => e.cmd);
      assert.deepEqual(got, want, `${mode}: ${presses.join(' ')}`);
      // Back to idle for the next row.
      await page.evaluate(() => Vonu.desk.live.micStop());
      await page.clock.runFor(200);
      const { micOn, micBusy, micStopping } = await flags(page);
      assert.deepEqual([micOn, micBusy, micStopping], [false, false, false], 'idle again');
    }

    // Toggle: a second "down" while the start is still running stops the turn once it started.
    await page.evaluate(() => {
      window.__script.fire('settings-changed', Object.assign({}, Vonu.settings, { talk_mode: 'toggle' }));
      window.__script.answers.mic_start = { hold: true };
    });
    await clearLog(page);
    await shortcut(page, 'down');
    await waitFor(page, 'mic_start');
    await shortcut(page, 'down');
    await settle(page);
    assert.ok(!words(await turnLog(page)).includes('mic_stop'));
    await page.evaluate(() => window.__script.release('mic_start', { value: null }));
    await waitFor(page, 'mic_stop');
    await page.clock.runFor(120);
    await waitFor(page, 'user_audio_end');
  });

  test('the mic button holds to talk in either mode; leaving it stops; a pointer only crossing it does not', async () => {
    const page = await openVoice({ settings: { talk_mode: 'toggle' } });
    const box = await page.locator('#micBtn').boundingBox();
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    for (const end of ['up', 'leave']) {
      await clearLog(page);
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      await waitFor(page, 'mic_start');
      await settle(page);
      assert.equal((await button(page)).live, true, end);
      if (end === 'up') await page.mouse.up();
      else await page.mouse.move(cx + 300, cy - 300);
      await waitFor(page, 'mic_stop');
      if (end === 'leave') await page.mouse.up();
      await page.clock.runFor(120);
      await waitFor(page, 'user_audio_end');
      assert.deepEqual(words(await turnLog(page)), ['mic_permission', 'user_audio_start', 'mic_start', 'mic_stop', 'user_audio_end'], end);
    }

    // A turn held on the shortcut (toggle) goes on while the pointer passes over the button.
    await clearLog(page);
    await shortcut(page, 'down');
    await waitFor(page, 'mic_start');
    await settle(page);
    await page.mouse.move(cx, cy);
    await page.mouse.move(cx + 300, cy + 300);
    await settle(page);
    assert.ok(!words(await turnLog(page)).includes('mic_stop'));
    assert.equal((await button(page)).live, true);
    // A pointer cancelled mid-press stops too.
    await shortcut(page, 'down');
    await page.clock.runFor(120);
    await clearLog(page);
    await page.dispatchEvent('#micBtn', 'pointerdown', { button: 0, pointerId: 7 });
    await waitFor(page, 'mic_start');
    await settle(page);
    await page.dispatchEvent('#micBtn', 'pointercancel', { pointerId: 7 });
    await waitFor(page, 'mic_stop');
  });
});

describe('the permission', { timeout: 120000 }, () => {
  test('a table of permission answers: what is asked, shown and started', async () => {
    // [mic_permission, mic_request, commands, card kind, toast, started]
    const TABLE = [
      ['granted', null, ['mic_permission', 'mic_start'], null, null, true],
      ['undetermined', 'granted', ['mic_permission', 'mic_request', 'mic_start'], null, null, true],
      ['undetermined', 'denied', ['mic_permission', 'mic_request'], 'denied', null, false],
      ['undetermined', 'restricted', ['mic_permission', 'mic_request'], 'denied', null, false],
      ['undetermined', 'undetermined', ['mic_permission', 'mic_request'], null,
        "macOS didn't show the microphone window. Click the mic button again — if the screen is being shared or remote-controlled, stop that first.", false],
      ['denied', null, ['mic_permission', 'show_dashboard', 'open_mic_settings'], 'denied', null, false],
      ['restricted', null, ['mic_permission', 'show_dashboard', 'open_mic_settings'], 'denied', null, false],
    ];
    for (const [status, request, cmds, kind, toast, started] of TABLE) {
      const label = `${status} → ${request}`;
      const page = await openVoice({ answers: { mic_permission: { value: status }, mic_request: { value: request } },
        storage: { 'vonu.app.micAsked': '1' } });
      await settle(page);
      await page.evaluate(() => document.querySelectorAll('#msgs .mic-card').forEach((c) => c.remove()));
      await clearLog(page);
      await shortcut(page, 'down');
      await settle(page);
      await settle(page);
      const log = await turnLog(page);
      assert.deepEqual(log.filter((e) => e.kind === 'invoke').map((e) => e.cmd), cmds, label);
      assert.equal(log.some((e) => e.frame && e.frame.type === 'user_audio_start'), started, label);
      const c = await card(page);
      assert.equal(c && c.kind, kind, label);
      if (kind) assert.equal(c.text, 'Microphone access is off for Tembrolin.Turn Tembrolin on in System Settings → Privacy & Security → Microphone, then try again.Open System SettingsNot now', label);
      assert.deepEqual(await toasts(page), toast ? [toast] : [], label);
      assert.equal((await flags(page)).micBusy, false, label);
      await page.close();
    }
  });

  test('without an open socket: "Not connected yet" and no microphone call', async () => {
    const page = await openVoice();
    await page.evaluate(() => { window.__ws.drop(1006); });
    await page.waitForFunction(() => Vonu.desk.live.socket() === null || Vonu.desk.live.socket().readyState !== 1);
    await clearLog(page);
    await shortcut(page, 'down');
    await page.dispatchEvent('#micBtn', 'pointerdown', { button: 0 });
    await settle(page);
    assert.deepEqual(await turnLog(page), []);
    assert.deepEqual(await toasts(page), ['Not connected yet. Try again in a moment.', 'Not connected yet. Try again in a moment.']);
    assert.equal((await flags(page)).micBusy, false);
  });

  test('the first-time offer: "Not now" is kept until the permission is decided; the card\'s buttons', async () => {
    const page = await openVoice({ answers: { mic_permission: { value: 'undetermined' } } });
    await page.waitForFunction(() => document.querySelector('#msgs .mic-card'));
    const ask = await card(page);
    assert.equal(ask.kind, 'ask');
    assert.equal(ask.text, 'Let Zib hear youZib needs your microphone to hear you when you hold the mic button or use your talk shortcut.Allow microphoneNot now');
    await page.click('#msgs .mic-card .btn.sec');
    assert.equal(await card(page), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.micAsked')), '1');

    // Next sign-in (the page comes back with the session): no card while still undetermined.
    await page.reload();
    await connected(page);
    await settle(page);
    assert.equal(await card(page), null);
    assert.ok((await page.evaluate(() => window.__log)).some((e) => e.cmd === 'mic_permission'));

    // Once it is decided ("denied" shows its card), the choice is forgotten.
    await page.addInitScript(() => { window.__script.answers.mic_permission = { value: 'denied' }; });
    await page.reload();
    await connected(page);
    await page.waitForFunction(() => document.querySelector('#msgs .mic-card'));
    assert.equal((await card(page)).kind, 'denied');
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.micAsked')), null);
    await page.click('#msgs .mic-card .btn:not(.sec)');
    await settle(page);
    assert.equal((await card(page)).kind, 'denied', 'Open System Settings leaves the card');
    assert.ok((await page.evaluate(() => window.__log)).some((e) => e.cmd === 'open_mic_settings'));
  });

  test('"Allow microphone": undetermined keeps the card with a toast, granted removes it, denied swaps it', async () => {
    for (const [answer, kind, toast] of [
      ['undetermined', 'ask', "macOS didn't show the microphone window. Click the mic button again — if the screen is being shared or remote-controlled, stop that first."],
      ['granted', null, 'Allowed'],
      ['denied', 'denied', null],
    ]) {
      const page = await openVoice({ answers: { mic_permission: { value: 'undetermined' }, mic_request: { value: answer } } });
      await page.waitForFunction(() => document.querySelector('#msgs .mic-card'));
      await page.click('#msgs .mic-card .btn:not(.sec)');
      await settle(page);
      const c = await card(page);
      assert.equal(c && c.kind, kind, answer);
      if (c) assert.equal(c.count, 1, `${answer}: one card at most`);
      assert.deepEqual(await toasts(page), toast ? [toast] : [], answer);
      await page.close();
    }
  });
});

describe('turns meeting the conversation', { timeout: 120000 }, () => {
  test('starting during a streamed reply sends "interrupt" first and ends that reply where it was', async () => {
    const page = await openVoice();
    await page.fill('#input', 'tell me a story');
    await page.press('#input', 'Enter');
    await page.waitForFunction(() => Vonu.desk.live.busy());
    await page.evaluate(() => window.__ws.deliver([{ type: 'assistant_text_delta', delta: 'Once upon' }]));
    await clearLog(page);
    await shortcut(page, 'down');
    await waitFor(page, 'mic_start');
    assert.deepEqual(words(await turnLog(page)), ['mic_permission', 'interrupt', 'user_audio_start', 'mic_start']);
    assert.equal(await page.evaluate(() => Vonu.desk.live.busy()), false);
    // Later deltas of the stopped reply start a new line; the old one keeps its text.
    const lines = await page.$$eval('#msgs .line', (list) => list.map((l) => l.textContent));
    assert.ok(lines.some((l) => l.includes('Once upon')), JSON.stringify(lines));
  });

  test('a failed start: "Couldn\'t start the microphone." with the reason, and the service gets the end', async () => {
    const page = await openVoice({ answers: { mic_start: { error: 'No microphone found.' } } });
    await clearLog(page);
    await shortcut(page, 'down');
    await waitFor(page, 'user_audio_end');
    assert.deepEqual(words(await turnLog(page)), ['mic_permission', 'user_audio_start', 'mic_start', 'user_audio_end']);
    assert.deepEqual(await toasts(page), ["Couldn't start the microphone. No microphone found."]);
    assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: false });
    assert.equal((await button(page)).live, false);
    // A failed permission check never sent a start, so no end either.
    await page.evaluate(() => { window.__script.answers.mic_permission = { error: 'bridge gone' }; });
    await clearLog(page);
    await shortcut(page, 'down');
    await page.waitForFunction(() => document.querySelectorAll('#toasts .toast').length === 2);
    assert.deepEqual(words(await turnLog(page)), ['mic_permission']);
    assert.equal((await toasts(page))[1], "Couldn't start the microphone. bridge gone");
  });

  test('a socket replaced during the start: the turn is abandoned and nothing reaches the new socket', async () => {
    for (const held of ['mic_permission', 'mic_start']) {
      const page = await heldStart(held);
      await page.evaluate(() => window.__script.fire('token-changed', null));
      await page.waitForFunction(() => window.__ws.sockets.length === 2);
      await connected(page);
      await grant(page, held);
      await settle(page);
      if (held === 'mic_start') {
        await waitFor(page, 'mic_stop');
        await chunk(page, 'new Uint8Array([5, 6]).buffer');
      }
      await page.clock.runFor(200);
      const log = await turnLog(page);
      assert.deepEqual(log.filter((e) => e.kind === 'ws' && e.socket === 2), [], `${held}: nothing on the new socket`);
      assert.deepEqual(words(log.filter((e) => e.kind === 'invoke')),
        held === 'mic_start' ? ['mic_permission', 'mic_start', 'mic_stop'] : ['mic_permission'], held);
      assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: false }, held);
      assert.equal((await button(page)).live, false, held);
      await page.close();
    }
  });

  test('a typed message after the release drops the voice turn: not awaited, and no end frame for it', async () => {
    const page = await openVoice();
    await clearLog(page);
    await shortcut(page, 'down');
    await waitFor(page, 'mic_start');
    await settle(page);
    await chunk(page, 'new Uint8Array([1, 2]).buffer');
    await shortcut(page, 'up');
    await waitFor(page, 'mic_stop');
    await page.clock.runFor(50);
    await page.fill('#input', 'never mind');
    await page.press('#input', 'Enter');
    await waitFor(page, 'user_text');
    // Its live transcript, still coming while the capture winds down, shows no ghost.
    await page.evaluate(() => window.__ws.deliver([{ type: 'stt_partial', text: 'hello' }]));
    assert.equal(await page.$$eval('#msgs .line.ghost', (list) => list.length), 0, 'no ghost line for the dropped turn');
    await chunk(page, 'new Uint8Array([3, 4]).buffer');
    await page.clock.runFor(100);
    assert.deepEqual(words(await turnLog(page)), ['mic_permission', 'user_audio_start', 'mic_start', 'bin:2', 'mic_stop', 'user_text'],
      'no more audio and no end frame for the dropped turn');
    assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: false });
    // The transcript of that dropped utterance shows nothing.
    await page.evaluate(() => window.__ws.deliver([{ type: 'stt_final', text: 'hello there' }]));
    const lines = await page.$$eval('#msgs .line', (list) => list.map((l) => l.textContent));
    assert.ok(!lines.some((l) => l.includes('hello there')), JSON.stringify(lines));
  });

  test('the capture ending on its own ("vonu-listening" false) ends the turn and shows it', async () => {
    const page = await openVoice();
    await clearLog(page);
    await shortcut(page, 'down');
    await waitFor(page, 'mic_start');
    await fire(page, 'vonu-listening', true);
    await settle(page);
    assert.equal((await button(page)).where, 'listening');
    await fire(page, 'vonu-listening', false);
    await settle(page);
    assert.deepEqual(await button(page), { live: false, label: 'Hold to talk', where: 'quiet' });
    await page.clock.runFor(120);
    await waitFor(page, 'user_audio_end');
    assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: true });
    // The shortcut's release afterwards changes nothing.
    await shortcut(page, 'up');
    await settle(page);
    assert.deepEqual(words(await turnLog(page)), ['mic_permission', 'user_audio_start', 'mic_start', 'mic_stop', 'user_audio_end']);

    // A capture that ended while mic_start was still answering stops right after.
    await page.evaluate(() => { window.__script.answers.mic_start = { hold: true }; });
    await clearLog(page);
    await shortcut(page, 'down');
    await waitFor(page, 'mic_start');
    await fire(page, 'vonu-listening', true);
    await fire(page, 'vonu-listening', false);
    await page.evaluate(() => window.__script.release('mic_start', { value: null }));
    await waitFor(page, 'mic_stop');
    assert.equal((await button(page)).live, false);
  });

  test('signing out mid-turn stops the microphone, discards the turn and removes the card', async () => {
    const page = await openVoice({ answers: { mic_permission: { value: 'undetermined' }, mic_request: { value: 'granted' } } });
    await page.waitForFunction(() => document.querySelector('#msgs .mic-card'));
    await clearLog(page);
    await shortcut(page, 'down');
    await waitFor(page, 'mic_start');
    await settle(page);
    assert.equal(await card(page), null, 'a started capture removes the card');
    await page.evaluate(() => Vonu.signOut());
    await waitFor(page, 'mic_stop');
    await page.clock.runFor(200);
    assert.deepEqual(words(await turnLog(page)), ['mic_permission', 'mic_request', 'user_audio_start', 'mic_start', 'mic_stop']);
    assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: false });
    assert.equal((await button(page)).live, false);
  });
});

test('a permission prompt answered after signing out leaves no card or toast for the next session', { timeout: 60000 }, async () => {
  // The prompt raised by the shortcut and by the ask card's "Allow microphone".
  for (const [from, answer] of [['shortcut', 'denied'], ['card', 'denied'], ['card', 'granted']]) {
    const page = await openVoice({ answers: { mic_permission: { value: 'undetermined' }, mic_request: { hold: true } },
      storage: from === 'shortcut' ? { 'vonu.app.micAsked': '1' } : {} });
    if (from === 'shortcut') await shortcut(page, 'down');
    else {
      await page.waitForFunction(() => document.querySelector('#msgs .mic-card'));
      await page.click('#msgs .mic-card .btn:not(.sec)');
    }
    await waitFor(page, 'mic_request');
    await page.evaluate(() => Vonu.signOut());
    await page.waitForFunction(() => !document.getElementById('loginView').hidden);
    await page.evaluate((a) => window.__script.release('mic_request', { value: a }), answer);
    await settle(page);
    assert.equal(await card(page), null, `${from} ${answer}`);
    assert.deepEqual(await toasts(page), [], `${from} ${answer}`);
    assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: false });
    await page.close();
  }
});

describe('on the real native core', { timeout: 60000 }, () => {
  test('the harness has no microphone: the start fails with its text and the turn ends', async () => {
    const page = await openVoice({ real: true });
    await clearLog(page);
    await page.evaluate(() => window.__SHELL__.event.emit('talk-shortcut', 'down'));
    await page.waitForFunction(() => window.__log.some((e) => e.frame && e.frame.type === 'user_audio_end'));
    assert.deepEqual(words(await turnLog(page)), ['user_audio_start', 'user_audio_end']);
    assert.deepEqual(await toasts(page), ["Couldn't start the microphone. No microphone found."]);
    assert.deepEqual(await flags(page), { micOn: false, micBusy: false, micStopping: false, awaitingVoice: false });
  });
});

describe('with the local service', { timeout: 60000 }, () => {
  test('a held turn: the service hears the audio byte for byte, the ghost line settles and the reply follows', async () => {
    await service.reset();
    const ana = await service.addUser({ username: 'ana' });
    await service.conversationScript({ transcript: 'what time is it', reply: 'It is tea time.', speech: false });
    const page = await openVoice({ token: ana.token, live: true });
    await shortcut(page, 'down');
    await page.waitForFunction(() => Vonu.desk.live.micOn && !Vonu.desk.live.micBusy);
    // Ten chunks of 100 ms: byte j of chunk i is (i * 7 + j) & 255.
    const sent = await page.evaluate(() => {
      const list = [];
      for (let i = 0; i < 10; i++) {
        const bytes = new Uint8Array(3200).map((_, j) => (i * 7 + j) & 255);
        list.push(btoa(String.fromCharCode(...bytes)));
        window.__script.chunk(bytes.buffer);
      }
      return list;
    });
    await page.waitForFunction(() => document.querySelector('#msgs .line.ghost'));
    await shortcut(page, 'up');
    await page.waitForFunction(() => [...document.querySelectorAll('#msgs .line')].some((l) => l.textContent.includes('It is tea time.')));
    const lines = await page.$$eval('#msgs .line', (list) => list.map((l) => ({ ghost: l.classList.contains('ghost'), text: l.textContent })));
    assert.ok(lines.some((l) => !l.ghost && l.text.startsWith('what time is it')), JSON.stringify(lines));
    assert.ok(!lines.some((l) => l.ghost), 'the ghost line settled');
    assert.equal(await page.evaluate(() => Vonu.desk.live.awaitingVoice), false);

    const events = (await service.conversationReceived()).filter((e) => e.binary || (e.frame && e.frame.type.startsWith('user_audio')));
    assert.deepEqual(events[0].frame, { type: 'user_audio_start', sample_rate: 16000, lang: 'auto' });
    assert.deepEqual(events.slice(1, -1).map((e) => e.base64), sent);
    assert.deepEqual(events.at(-1).frame, { type: 'user_audio_end' });
  });
});
