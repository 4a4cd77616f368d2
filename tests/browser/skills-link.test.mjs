// The skills link of the dashboard in Chromium against the harness (the
// real native core, its programs played by the fake tools) and the local
// service: the link's life (token, reconnects, the rejected token, sign-out),
// calls and their results, and the automation actions on both sockets.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';

import { launchBrowser } from '../lib/browser.mjs';
import { pauseClock } from '../lib/clock.mjs';
import { makeToolRoot } from '../lib/fake-tools.mjs';
import { startHarness } from '../lib/harness.mjs';
import { startRelay } from '../lib/relay.mjs';
import { startService } from '../lib/service.mjs';

let browser;
let harness;
let service;
let relay;
let tools;

before(async () => {
  [browser, service, tools] = await Promise.all([launchBrowser(), startService(), makeToolRoot()]);
  relay = await startRelay(service.port);
  harness = await startHarness({ args: ['--service-host', relay.host, '--tool-root', tools.dir] });
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop(), relay?.stop()]);
  await tools?.remove();
});

let context;
let errors;

beforeEach(async () => {
  await service.reset();
  await tools.scenario({});
  await tools.forgetCalls();
  relay.refuse = false;
  context = await browser.newContext({ ignoreHTTPSErrors: true });
  await context.grantPermissions(['local-network-access']);
  errors = [];
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

const SWITCHES = { skills_enabled: true, skill_apps: true, skill_music: true, skill_home: false, speak: true };

// The dashboard signed in with a fresh account, its skills link open. The
// page's clock stands still until the test moves it. Every skills-link
// socket and every bridge_exec/speak_text the page asks for are kept;
// window.__rejectSpeak makes speak_text fail as a rejected command.
async function openDashboard({ switches = {} } = {}) {
  const session = await service.addUser({ username: `u${Math.random().toString(36).slice(2, 8)}` });
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.clock.install();
  await page.addInitScript((token) => {
    if (window !== window.top) return;
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.clear();
      localStorage.setItem('vonu.app.token', token);
    }
    window.__links = [];
    window.__invokes = [];
    window.__status = [];
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        if (String(url).includes('/ws/bridge')) window.__links.push({ socket: this, url: String(url), at: Date.now() });
      }
    };
    // The page object's invoke, wrapped as common.js publishes it.
    let vonu;
    Object.defineProperty(window, 'Vonu', {
      configurable: true,
      get: () => vonu,
      set(v) {
        vonu = v;
        window.__SHELL__.event.listen('bridge-status', (e) => window.__status.push(e.payload));
        const invoke = v.invoke;
        v.invoke = (name, args) => {
          if (name !== 'bridge_exec' && name !== 'speak_text') return invoke(name, args);
          const entry = { name, args: JSON.parse(JSON.stringify(args)), settled: false };
          window.__invokes.push(entry);
          const done = name === 'speak_text' && window.__rejectSpeak ? Promise.reject('refused here') : invoke(name, args);
          done.then(() => { entry.settled = true; }, () => { entry.settled = true; });
          return done;
        };
      },
    });
  }, session.token);
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await pauseClock(page);
  await page.waitForFunction(() => window.Vonu && window.Vonu.bridge && Object.keys(window.Vonu.settings).length > 0);
  await setSwitches(page, { ...SWITCHES, ...switches });
  await linked(page);
  return { page, token: session.token };
}

// Through the native settings, so the bridge sees them too; the page's
// info follows the change.
async function setSwitches(page, patch) {
  await page.evaluate((patch) => Vonu.invoke('update_settings', { patch }), patch);
  const want = await page.evaluate(() => Vonu.invoke('bridge_info'));
  await page.waitForFunction((want) => Vonu.bridge.info.enabled === want.enabled &&
    JSON.stringify(Vonu.bridge.info.caps) === JSON.stringify(want.caps), want);
}

const linked = (page) => page.waitForFunction(() => Vonu.bridge.linked && window.__links.at(-1)?.socket.readyState === 1);
const links = (page) => page.evaluate(() => window.__links.length);
const lastClosed = (page) => page.waitForFunction(() => window.__links.at(-1).socket.readyState === 3);
const invokes = (page) => page.evaluate(() => window.__invokes);

async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const linkFrames = async (type) => (await service.bridgeReceived()).filter((e) => e.frame?.type === type).map((e) => e.frame);
const conversationFrames = async (type) =>
  (await service.conversationReceived()).filter((e) => e.frame?.type === type).map((e) => e.frame);

describe('the link', { timeout: 90000 }, () => {
  test('opens with the token and the label, says hello with the capabilities and pings every 25 s', async () => {
    const { page, token } = await openDashboard();
    const [open] = (await service.bridgeReceived()).filter((e) => e.event === 'open');
    assert.equal(open.token, token);
    const info = await page.evaluate(() => Vonu.bridge.info);
    assert.equal(open.label, info.label);
    assert.equal(await page.evaluate(() => window.__links[0].url),
      `wss://${relay.host}/ws/bridge?token=${encodeURIComponent(token)}&label=${encodeURIComponent(info.label)}`);
    // The first hello may have the switches as they were; setting them sends another.
    const hellos = await until(async () => {
      const all = await linkFrames('hello');
      return isDeepStrictEqual(all.at(-1)?.caps, info.caps) && all;
    }, 'a hello with the switches as set');
    const hello = hellos.at(-1);
    assert.ok(hello.caps.includes('music') && hello.caps.includes('open_app'), String(hello.caps));
    assert.deepEqual(await page.evaluate(() => window.__status.at(-1)), { linked: true, label: info.label });

    await page.clock.runFor(75000);
    await until(async () => (await linkFrames('ping')).length === 3, 'three pings');

    // A group switched off re-sends hello; the master switch closes the link.
    await setSwitches(page, { skill_music: false });
    await until(async () => (await linkFrames('hello')).length === hellos.length + 1, 'another hello');
    assert.ok(!(await linkFrames('hello')).at(-1).caps.includes('music'));
    await setSwitches(page, { skills_enabled: false });
    await lastClosed(page);
    assert.equal(await page.evaluate(() => Vonu.bridge.linked), false);
    await setSwitches(page, { skills_enabled: true });
    await linked(page);
  });

  test('lost links retry after 1, 2, 4, 8, 15, 30, 60 and 60 s; an open resets the series', async () => {
    const { page } = await openDashboard();
    relay.refuse = true;
    await service.bridgeClose(1006);
    await lastClosed(page);
    let made = await links(page);
    for (const wait of [1000, 2000, 4000, 8000, 15000, 30000, 60000, 60000]) {
      await page.clock.runFor(wait - 1);
      assert.equal(await links(page), made, `no attempt before ${wait} ms`);
      await page.clock.runFor(1);
      assert.equal(await links(page), ++made, `an attempt after ${wait} ms`);
      await lastClosed(page);
    }
    relay.refuse = false;
    await page.clock.runFor(60000);
    await linked(page);
    made = await links(page);
    await service.bridgeClose(1006);
    await lastClosed(page);
    await page.clock.runFor(999);
    assert.equal(await links(page), made);
    await page.clock.runFor(1);
    assert.equal(await links(page), made + 1, 'after an open the series starts again at 1 s');
    await linked(page);

    // The window coming online reconnects at once.
    relay.refuse = true;
    await service.bridgeClose(1006);
    await lastClosed(page);
    relay.refuse = false;
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await linked(page);
  });

  test('4001 parks the link until the stored token changes; signing out closes it at once', async () => {
    const { page, token } = await openDashboard();
    await service.bridgeClose(4001);
    await lastClosed(page);
    const made = await links(page);
    await page.clock.runFor(180000);
    assert.equal(await links(page), made, 'no reconnect for the rejected token');

    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.token')), token);
    const { token: other } = await service.addUser({ username: 'second' });
    await page.evaluate((t) => localStorage.setItem('vonu.app.token', t), other);
    await page.clock.runFor(3000);
    await linked(page);
    assert.equal((await service.bridgeReceived()).filter((e) => e.event === 'open').at(-1).token, other);

    // Sign-out: the link closes before any clock tick.
    const before = (await service.bridgeReceived()).filter((e) => e.event === 'close').length;
    await page.evaluate(() => Vonu.signOut());
    assert.equal(await page.evaluate(() => Vonu.bridge.linked), false);
    await lastClosed(page);
    await until(async () => (await service.bridgeReceived()).filter((e) => e.event === 'close').length > before,
      'the service seeing the close');
    await page.clock.runFor(120000);
    assert.equal(await page.evaluate(() => window.__links.at(-1).socket.readyState), 3);
  });
});

test('now playing: each report goes up, and the last one again right after a reconnect', { timeout: 60000 }, async () => {
  const { page } = await openDashboard();
  const track = { title: 'Blue', artist: 'Ode', is_playing: true };
  await page.evaluate((t) => Vonu.bridge.sendNowPlaying(t), track);
  assert.deepEqual(await page.evaluate(() => Vonu.nowPlayingReport), { known: true, track });
  const blue = (e) => e.frame?.type === 'now_playing' && e.frame.track?.title === 'Blue';
  await until(async () => (await service.bridgeReceived()).some(blue), 'the report');
  await service.bridgeClose(1006);
  await lastClosed(page);
  await page.clock.runFor(1000);
  await linked(page);
  const events = await until(async () => {
    const got = await service.bridgeReceived();
    return got.filter(blue).length === 2 && got;
  }, 'the report again');
  const socket = events.filter(blue)[1].socket;
  const frames = events.filter((e) => e.socket === socket && e.frame).map((e) => e.frame.type);
  assert.deepEqual(frames.slice(0, 2), ['hello', 'now_playing']);
});

describe('calls', { timeout: 60000 }, () => {
  test('a null payload reaches the bridge as {}; the result carries the answer then type and request_id', async () => {
    const { page } = await openDashboard();
    await tools.scenario({ stdout: 'opened\n' });
    const { request_id: first } = await service.bridgeCall({ path: '/music.duck', payload: null });
    const { request_id: second } = await service.bridgeCall({ path: '/open_app', payload: { name: 'Safari' } });
    const { request_id: third } = await service.bridgeCall({ path: '/nowhere', payload: 0 });
    const results = await until(async () => {
      const got = await linkFrames('result');
      return got.length === 3 && got;
    }, 'three results');
    const byId = Object.fromEntries(results.map((r) => [r.request_id, r]));
    assert.deepEqual(Object.keys(byId[first]), ['ducked', 'ok', 'type', 'request_id']);
    assert.deepEqual(byId[first], { ducked: false, ok: true, type: 'result', request_id: first });
    assert.deepEqual(Object.keys(byId[second]), ['ok', 'returncode', 'stderr', 'stdout', 'type', 'request_id']);
    assert.equal(byId[second].stdout, 'opened');
    assert.deepEqual(byId[third], { error: 'Unknown request.', ok: false, type: 'result', request_id: third });
    const asked = (await invokes(page)).filter((i) => i.name === 'bridge_exec').map((i) => i.args);
    assert.deepEqual(asked, [
      { path: '/music.duck', payload: {} },
      { path: '/open_app', payload: { name: 'Safari' } },
      { path: '/nowhere', payload: {} },
    ]);
    assert.deepEqual((await tools.calls()).find((argv) => argv[0] === '/usr/bin/open'), ['/usr/bin/open', '-a', 'Safari']);
  });

  test('an answer that arrives after its link closed is not sent', async () => {
    const { page } = await openDashboard();
    await tools.scenario({ sleep_ms: 1500 });
    const { request_id: id } = await service.bridgeCall({ path: '/open_app', payload: { name: 'Slow' } });
    await until(async () => (await invokes(page)).some((i) => i.args.path === '/open_app'), 'the call asked');
    await service.bridgeClose(1006);
    await lastClosed(page);
    await page.clock.runFor(1000);
    await linked(page);
    await until(async () => (await invokes(page)).every((i) => i.settled), 'the answer');
    await service.bridgeCall({ path: '/nowhere', payload: {} });
    const results = await until(async () => {
      const got = await linkFrames('result');
      return got.length && got;
    }, 'the later result');
    assert.equal(results.length, 1, JSON.stringify(results));
    assert.equal(results[0].error, 'Unknown request.');
    assert.notEqual(results[0].request_id, id);
  });
});

describe('automation actions', { timeout: 90000 }, () => {
  const long = 'a'.repeat(99) + '\u{1F3B5}' + 'b'.repeat(49);
  // frame, the answer's status and detail, what reached bridge_exec (or null)
  const CASES = [
    [{ id: 42, action: { type: 'open_app', name: `  ${long}  ` } }, 'ok', '', { path: '/open_app', payload: { name: long.slice(0, 100) } }],
    [{ action: { type: 'open_app', name: 5 } }, 'error', 'missing app name', null],
    [{ id: 'r', run_id: 'run-7', action: { type: 'open_url', url: 'HTTPS://Example.COM/x' } }, 'ok', '',
      { path: '/open_url', payload: { url: 'HTTPS://Example.COM/x' } }],
    [{ id: 3, run_id: null, action: { type: 'open_url', url: 'ftp://example.com/' } }, 'error', 'only http(s) links are allowed', null],
    [{ id: 4, action: { type: 'open_url', url: 'https://exa mple.com/' } }, 'error', 'Only http and https links can be opened.',
      { path: '/open_url', payload: { url: 'https://exa mple.com/' } }],
    [{ id: 5, action: { type: 'play_music', query: ' ' } }, 'error', 'missing music query', null],
    // No provider is named, so the music skill takes "other", which cannot search.
    [{ id: 6, action: { type: 'play_music', query: ' lo fi ' } }, 'error', "Can't search in that app; opened it instead",
      { path: '/music.play', payload: { query: 'lo fi' } }],
    [{ id: 7, action: { type: 'x'.repeat(50) } }, 'error', `unsupported action: ${'x'.repeat(40)}`, null],
    [{ id: 8, action: { name: 'Mail' } }, 'error', 'unsupported action: undefined', null],
    [{ id: 9 }, 'error', 'no action', null],
    [{ id: 10, action: { type: 'zib_says', text: '' } }, 'error', 'missing text', null],
  ];

  // The frames, sent one at a time on the conversation socket or the link;
  // each answer read where it was sent.
  async function runCases(page, via, cases) {
    for (const [frame, status, detail, reached] of cases) {
      await page.evaluate(() => { window.__invokes.length = 0; });
      const answers = via === 'link' ? () => linkFrames('automation_result') : () => conversationFrames('automation_result');
      const before = (await answers()).length;
      if (via === 'link') await service.bridgeAutomation(frame);
      else await service.conversationSend([{ type: 'automation_run', ...frame }]);
      const all = await until(async () => {
        const got = await answers();
        return got.length > before && got;
      }, `${via}: the answer to ${JSON.stringify(frame)}`);
      const answer = all.at(-1);
      const want = { type: 'automation_result', rule_id: frame.id === undefined ? '' : String(frame.id), status, detail };
      if (frame.run_id !== undefined && frame.run_id !== null) want.run_id = frame.run_id;
      assert.deepEqual(answer, want, `${via}: ${JSON.stringify(frame)}`);
      const asked = (await invokes(page)).filter((i) => i.name === 'bridge_exec').map((i) => i.args);
      assert.deepEqual(asked, reached ? [reached] : [], `${via}: ${JSON.stringify(frame)}`);
    }
  }

  test('each action is checked, run and answered once on the socket it came on', async () => {
    const { page } = await openDashboard();
    await tools.players({ Spotify: { running: true, state: 'paused', volume: 50, track: 'T', artist: 'A' } });
    await page.waitForFunction(() => window.__SHELL__ && Vonu.desk);
    for (const via of ['link', 'conversation']) {
      const otherBefore = via === 'link' ? (await conversationFrames('automation_result')).length : (await linkFrames('automation_result')).length;
      await runCases(page, via, CASES);
      const otherAfter = via === 'link' ? (await conversationFrames('automation_result')).length : (await linkFrames('automation_result')).length;
      assert.equal(otherAfter, otherBefore, `${via}: nothing answered on the other socket`);
    }
  });

  test('the switches skip actions; "zib_says" is shown and answered in its three ways', async () => {
    const { page } = await openDashboard();
    await page.evaluate(() => { window.__bubbles = []; window.__SHELL__.event.listen('vonu-bubble', (e) => window.__bubbles.push(e.payload)); });
    for (const via of ['link', 'conversation']) {
      await setSwitches(page, { skills_enabled: true, skill_music: false });
      await runCases(page, via, [
        [{ id: 1, action: { type: 'play_music', query: 'jazz' } }, 'skipped_disabled',
          "the 'music' skill group is switched off on this Mac", null],
        [{ id: 2, action: { type: 'zib_says', text: '  Hello there  ' } }, 'ok', 'spoken', null],
      ]);
      await setSwitches(page, { speak: false, skill_music: true });
      await runCases(page, via, [
        [{ id: 3, action: { type: 'zib_says', text: 'Quiet' } }, 'ok', 'shown; not spoken: speech is switched off', null],
      ]);
      await page.evaluate(() => { window.__rejectSpeak = true; });
      await runCases(page, via, [[{ id: 4, action: { type: 'zib_says', text: 'Rejected' } }, 'ok', 'shown; not spoken', null]]);
      await page.evaluate(() => { window.__rejectSpeak = false; });
      await setSwitches(page, { speak: true });
    }
    // With the master switch off only the conversation socket is open to ask.
    await setSwitches(page, { skills_enabled: false });
    await runCases(page, 'conversation', [
      [{ id: 5, action: { type: 'open_app', name: 'Notes' } }, 'skipped_disabled', 'Mac skills are switched off on this Mac', null],
    ]);
    const says = (await page.evaluate(() => window.__bubbles)).filter((b) => b.done);
    assert.deepEqual(says.map((b) => b.text), ['Hello there', 'Quiet', 'Rejected', 'Hello there', 'Quiet', 'Rejected']);
    const spoken = (await tools.calls()).filter((argv) => argv[0] === '/usr/bin/say');
    assert.deepEqual(spoken, [['/usr/bin/say', '--', 'Hello there'], ['/usr/bin/say', '--', 'Hello there']]);
    const lines = await page.evaluate(() => Array.from(document.querySelectorAll('#msgs .line .bubble')).map((b) => b.textContent));
    assert.ok(lines.includes('Quiet'), `the dashboard shows the line: ${lines}`);
  });
});
