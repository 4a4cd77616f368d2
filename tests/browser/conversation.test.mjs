// The dashboard's conversation in Chromium against the harness (the real
// native core) and the local companion service: the socket's life (token,
// keep-alive, device context, reconnects, the rejected token), every frame
// the service sends, and the conversation view. The page reaches the service
// through a small TCP relay of the test's, so a test can refuse connections
// and watch the page's reconnect timing.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { PNG } from 'pngjs';

import { launchBrowser } from '../lib/browser.mjs';
import { startRelay } from '../lib/relay.mjs';
import { pauseClock } from '../lib/clock.mjs';
import { startHarness } from '../lib/harness.mjs';
import { commonestColour } from '../lib/pixels.mjs';
import { startService } from '../lib/service.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const shots = path.join(repoRoot, 'build', 'screenshots', 'dashboard');

let browser;
let harness;
let service;
let relay;

before(async () => {
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
  relay = await startRelay(service.port);
  harness = await startHarness({ args: ['--service-host', relay.host] });
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop(), relay?.stop()]);
});

let context;
let errors;

beforeEach(async () => {
  await service.reset();
  await harness.clearLog();
  relay.refuse = false;
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 820 } });
  await context.grantPermissions(['local-network-access']);
  errors = [];
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

const SETTINGS = { talk_enabled: true, talk_shortcut: 'Alt+Shift+Space', pats_reply: true, ui_lang: 'en', speak: true, volume: 0.9 };

// The dashboard signed in with a fresh account, its socket open. With
// `clock` the page's time stands still until the test moves it.
async function openDashboard({ clock = false, token } = {}) {
  const session = token ? { token } : await service.addUser({ username: 'ana' });
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  if (clock) await page.clock.install();
  await page.addInitScript((token) => {
    if (window !== window.top) return;
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.clear();
      localStorage.setItem('vonu.app.token', token);
    }
    // What the page broadcasts, and every conversation socket it opens
    // (observed, not replaced; the harness's bridge has a socket of its own).
    window.__emitted = [];
    const watch = () => {
      if (!window.__SHELL__) return setTimeout(watch, 0);
      for (const name of ['vonu-bubble', 'vonu-speaking', 'signed-out']) {
        window.__SHELL__.event.listen(name, (e) => window.__emitted.push([name, e.payload]));
      }
    };
    watch();
    const Native = window.WebSocket;
    window.__sockets = [];
    window.__sent = [];
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        this.conversation = String(url).startsWith('wss:') && !String(url).includes('/ws/bridge');
        if (this.conversation) window.__sockets.push({ socket: this, url: String(url), at: Date.now() });
      }
      send(data) {
        if (this.conversation && typeof data === 'string') window.__sent.push({ type: JSON.parse(data).type, at: Date.now() });
        return super.send(data);
      }
    };
  }, session.token);
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  if (clock) await pauseClock(page);
  await page.waitForFunction(() => window.Vonu && window.Vonu.desk && Object.keys(window.Vonu.settings).length > 0);
  await page.evaluate((st) => Vonu.applySettings(Object.assign({}, Vonu.settings, st)), SETTINGS);
  await connected(page);
  return { page, token: session.token };
}

const connected = (page) => page.waitForFunction(() =>
  document.getElementById('connText').textContent === 'Connected' && window.__sockets.at(-1)?.socket.readyState === 1);
const conn = (page) => page.evaluate(() => [document.getElementById('connDot').className, document.getElementById('connText').textContent]);
const push = (frames, opts) => service.conversationSend(frames, opts);
const frames = async (type) => (await service.conversationReceived()).filter((e) => e.frame && (!type || e.frame.type === type));
const opens = async () => (await service.conversationReceived()).filter((e) => e.event === 'open');
const emitted = (page, name) => page.evaluate((name) => window.__emitted.filter((e) => e[0] === name).map((e) => e[1]), name);
const sockets = (page) => page.evaluate(() => window.__sockets.length);

async function until(check, what, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The conversation as the user sees it, spacer and empty state aside.
const view = (page) => page.evaluate(() => Array.from(document.getElementById('msgs').children)
  .filter((el) => !el.classList.contains('spacer') && !el.classList.contains('empty'))
  .map((el) => {
    if (el.classList.contains('line')) {
      const who = el.classList.contains('thinking') ? 'thinking' : el.classList.contains('me') ? 'me' : 'zib';
      const row = { who, text: el.querySelector('.bubble').textContent };
      if (el.classList.contains('ghost')) row.ghost = true;
      if (el.querySelector('.caret')) row.caret = true;
      if (el.querySelector('.sources')) row.sources = el.querySelectorAll('.sources').length;
      return row;
    }
    if (el.classList.contains('pill')) return { pill: el.textContent, id: el.id || null, kind: el.className };
    return { [el.className]: el.textContent };
  }));
const lines = async (page) => (await view(page)).filter((r) => r.who === 'me' || r.who === 'zib');
const toasts = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#toasts .toast p')).map((p) => p.textContent));

async function type(page, words) {
  await page.fill('#input', words);
  await page.press('#input', 'Enter');
}

describe('the socket', { timeout: 60000 }, () => {
  test('opens with the token encoded, sends the device context, pings every 25 s and a context every 10 min', async () => {
    await service.addUser({ username: 'ana' });
    const odd = 'tok+/=&?%#~';
    await service.addToken('ana', odd);
    const { page } = await openDashboard({ clock: true, token: odd });
    assert.deepEqual((await opens()).map((e) => e.token), [odd]);
    assert.equal(await page.evaluate(() => window.__sockets[0].url), `wss://${relay.host}/ws?token=${encodeURIComponent(odd)}`);
    assert.deepEqual(await conn(page), ['cdot ok', 'Connected']);

    const [context] = await frames('device_context');
    const { tz, local_time: localTime, locale, hour12 } = context.frame;
    assert.equal(tz, Intl.DateTimeFormat().resolvedOptions().timeZone);
    assert.match(localTime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(locale, 'en-US');
    assert.equal(hour12, true);

    // Both timers run from page load: within ten minutes 24 pings, 25 s
    // apart, and a second device context at the moment of the 24th.
    await page.clock.runFor(600000);
    const sent = await page.evaluate(() => window.__sent);
    const pings = sent.filter((f) => f.type === 'ping').map((f) => f.at);
    const contexts = sent.filter((f) => f.type === 'device_context').map((f) => f.at);
    assert.equal(pings.length, 24);
    assert.deepEqual(pings.slice(1).map((at, i) => at - pings[i]), Array(23).fill(25000));
    assert.equal(contexts.length, 2);
    assert.equal(contexts[1], pings[23]);
    await until(async () => (await frames('ping')).length === 24 && (await frames('device_context')).length === 2, 'the frames at the service');

    // The indicator's words follow the interface language.
    await page.evaluate(() => Vonu.applySettings(Object.assign({}, Vonu.settings, { ui_lang: 'es' })));
    assert.deepEqual(await conn(page), ['cdot ok', 'Conectado']);
  });

  test('a dropped connection retries after 1, 2, 3, 5 and 5 s; an open resets the sequence', async () => {
    const { page } = await openDashboard({ clock: true });
    relay.refuse = true;
    await service.conversationClose(1006);
    await page.waitForFunction(() => document.getElementById('connDot').className === 'cdot err');
    assert.deepEqual(await conn(page), ['cdot err', 'Offline']);

    let made = await sockets(page);
    for (const wait of [1000, 2000, 3000, 5000, 5000]) {
      await page.clock.runFor(wait - 1);
      assert.equal(await sockets(page), made, `no attempt before ${wait} ms`);
      await page.clock.runFor(1);
      assert.equal(await sockets(page), ++made, `an attempt after ${wait} ms`);
      // The refused attempt ends before the clock moves on.
      await page.waitForFunction(() => window.__sockets.at(-1).socket.readyState === 3 &&
        document.getElementById('connDot').className === 'cdot err');
    }

    relay.refuse = false;
    await page.clock.runFor(5000);
    await connected(page);
    made = await sockets(page);
    await service.conversationClose(1006);
    await page.waitForFunction(() => document.getElementById('connDot').className === 'cdot err');
    await page.clock.runFor(999);
    assert.equal(await sockets(page), made);
    await page.clock.runFor(1);
    await connected(page);
    assert.equal(await sockets(page), made + 1);
  });

  test('close 4001: the same token signs out after 1500 ms in every window; a newer token reconnects with it', async () => {
    // The same token still stored: signed out, here and in the mascot's window.
    const { page, token } = await openDashboard({ clock: true });
    const mate = await context.newPage();
    await mate.addInitScript(() => {
      window.__heard = [];
      const watch = () => {
        if (!window.__SHELL__) return setTimeout(watch, 0);
        window.__SHELL__.event.listen('signed-out', () => window.__heard.push('signed-out'));
      };
      watch();
    });
    await mate.goto(`${harness.url}/mate/mate.html`);
    await service.conversationClose(4001);
    await page.waitForFunction(() => window.__sockets[0].socket.readyState === 3);
    await page.clock.runFor(1499);
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.token')), token);
    assert.equal(await page.isVisible('#loginView'), false);
    await page.clock.runFor(1);
    await page.waitForFunction(() => !document.getElementById('loginView').hidden);
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.token')), null);
    await mate.waitForFunction(() => window.__heard.length === 1);
    // The clock is the context's: left open, the mascot's page would draw a
    // frame of her for every 16 ms of the minute below.
    await mate.close();
    assert.deepEqual(await emitted(page, 'signed-out'), [null]);
    assert.deepEqual(await conn(page), ['cdot', 'Offline']);
    await page.clock.runFor(60000);
    assert.equal(await sockets(page), 1, 'no reconnect once signed out');
    await page.close();

    // A newer token stored before the close: connected again at once with it.
    await service.reset();
    const ben = await openDashboard({ clock: true });
    await service.addToken('ana', 'newer-1');
    await ben.page.evaluate(() => localStorage.setItem('vonu.app.token', 'newer-1'));
    await service.conversationClose(4001);
    await until(async () => (await opens()).at(-1).token === 'newer-1', 'an open with the newer token');
    await connected(ben.page);

    // A newer token stored during the wait: used once the wait is over.
    await service.addToken('ana', 'newer-2');
    await service.conversationClose(4001);
    await ben.page.waitForFunction(() => window.__sockets.at(-1).socket.readyState === 3);
    await ben.page.clock.runFor(1000);
    await ben.page.evaluate(() => localStorage.setItem('vonu.app.token', 'newer-2'));
    await ben.page.clock.runFor(500);
    await until(async () => (await opens()).at(-1).token === 'newer-2', 'an open with the token stored during the wait');
    await connected(ben.page);
    assert.deepEqual(await emitted(ben.page, 'signed-out'), []);
  });

  test('"token-changed" reconnects; the old socket\'s late frames and close are ignored', async () => {
    const { page } = await openDashboard();
    await service.addToken('ana', 'second');
    await page.evaluate(() => {
      localStorage.setItem('vonu.app.token', 'second');
      __SHELL__.event.emit('token-changed', null);
    });
    await until(async () => (await opens()).length === 2, 'the second socket');
    assert.equal((await opens())[1].token, 'second');
    await connected(page);

    await page.evaluate(() => {
      const old = window.__sockets[0].socket;
      old.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ type: 'assistant_text_delta', delta: 'stale' }) }));
      old.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ type: 'safety' }) }));
      old.dispatchEvent(new CloseEvent('close', { code: 1006 }));
    });
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(await view(page), []);
    assert.deepEqual(await conn(page), ['cdot ok', 'Connected']);
    assert.equal(await sockets(page), 2, 'no reconnect for the old socket');

    await push([{ type: 'assistant_text_delta', delta: 'fresh' }]);
    await page.waitForFunction(() => document.querySelector('#msgs .line.zib'));
    assert.deepEqual((await lines(page)).map((l) => l.text), ['fresh']);
  });

  test('malformed and unknown frames are ignored and the socket stays open; tasks reload 300 ms after the last change', async () => {
    const { page } = await openDashboard({ clock: true });
    await page.evaluate(() => {
      window.__calls = [];
      window.VonuWidgets = {
        refreshTasks: () => __calls.push('tasks'),
        refreshApps: () => __calls.push('apps'),
        logActivity: (...a) => __calls.push(['log', ...a]),
      };
      window.VonuReminders = { deliver: (f) => __calls.push(['due', f.line]) };
    });
    await push([{ $text: '{not json' }, { type: 'no_such_frame' }, { $text: '"just text"' }, { type: 'tasks_changed' },
      { type: 'apps_changed' }, { type: 'reminder_due', line: 'Stretch' }, { type: 'tool_call', name: 'get_weather' },
      { type: 'tool_error', name: 'get_weather', error: 'offline' }, { type: 'tasks_changed' }]);
    await page.waitForFunction(() => __calls.length === 4);
    await page.clock.runFor(299);
    assert.deepEqual(await page.evaluate(() => __calls), ['apps', ['due', 'Stretch'], ['log', 'get_weather', 'done'],
      ['log', 'get_weather', 'error', 'offline']]);
    await page.clock.runFor(1);
    assert.deepEqual((await page.evaluate(() => __calls)).slice(4), ['tasks']);
    assert.deepEqual(await conn(page), ['cdot ok', 'Connected']);
  });
});

describe('the conversation view', { timeout: 60000 }, () => {
  test('the empty state with the talk shortcut, then the day divider and lines with their meta', async () => {
    const { page } = await openDashboard();
    const empty = () => page.evaluate(() => document.querySelector('#msgs .empty')?.innerText.replace(/\n+/g, ' | '));
    assert.equal(await empty(), 'Nothing said yet today. | Type below, hold the microphone, or use your talk shortcut: Shift+Alt+Space');
    await page.evaluate(() => Vonu.applySettings(Object.assign({}, Vonu.settings, { talk_enabled: false })));
    assert.equal(await empty(), 'Nothing said yet today. | Type below, or hold the microphone and talk.');

    await push([{ type: 'assistant_text_delta', delta: 'Hi' }, { type: 'assistant_text_done' }]);
    await page.waitForFunction(() => !document.querySelector('#msgs .empty') && document.querySelector('#msgs .line.zib') && !document.querySelector('#msgs .caret'));
    const day = await page.evaluate(() => new Date().toLocaleDateString('en-US', { weekday: 'long', month: 'short', day: 'numeric' }));
    const now = await page.evaluate(() => { const d = new Date(); return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0'); });
    assert.deepEqual(await view(page), [{ divider: `Today · ${day}` }, { who: 'zib', text: 'Hi' }]);
    assert.equal(await page.locator('#msgs .line.zib .meta').innerText(), `Zib · ${now}`);
    assert.equal(await page.locator('#msgs .line.zib .meta .edot').count(), 1);

    // Signing out empties the list but keeps its spacer and closes the socket.
    await page.evaluate(() => Vonu.signOut());
    await page.waitForFunction(() => !document.getElementById('loginView').hidden);
    assert.deepEqual(await page.evaluate(() => Array.from(document.getElementById('msgs').children).map((e) => e.className)), ['spacer']);
    assert.deepEqual(await conn(page), ['cdot', 'Offline']);
    await page.waitForFunction(() => window.__sockets[0].socket.readyState === 3);

    // The next sign-in starts with the empty state, a new socket and a new day divider.
    await service.addUser({ username: 'ben', email: 'ben@example.com' });
    await page.fill('#loginEmail', 'ben@example.com');
    await page.click('#loginBtn');
    await page.waitForFunction(() => !document.getElementById('emailStep2').hidden);
    const { codes } = (await service.request('GET', `/__control/signin/codes?email=${encodeURIComponent('ben@example.com')}`)).json;
    await page.fill('#loginCode', codes.at(-1).code);
    await connected(page);
    assert.equal(await empty(), 'Nothing said yet today. | Type below, or hold the microphone and talk.');
    await push([{ type: 'assistant_text_delta', delta: 'Hi ben' }]);
    await page.waitForFunction(() => !document.querySelector('#msgs .empty') && document.querySelector('#msgs .line.zib'));
    assert.deepEqual(await view(page), [{ divider: `Today · ${day}` }, { who: 'zib', text: 'Hi ben', caret: true }]);
  });

  test('deltas every 50 ms broadcast no bubble text until a 100 ms pause; the done goes at once with the full text', async () => {
    const { page } = await openDashboard({ clock: true });
    const words = [];
    for (let i = 0; i < 40; i++) {
      words.push(`w${i} `);
      await push([{ type: 'assistant_text_delta', delta: `w${i} ` }]);
      await page.waitForFunction((n) => document.querySelector('#msgs .line.zib .bubble')?.textContent.endsWith(`w${n} `), i);
      await page.clock.runFor(50);
    }
    assert.deepEqual(await lines(page), [{ who: 'zib', text: words.join(''), caret: true }]);
    await page.clock.runFor(50);
    await page.waitForFunction(() => window.__emitted.some((e) => e[0] === 'vonu-bubble' && 'text' in e[1]));
    // The first text the mascot hears is the whole text of the pause.
    assert.deepEqual(await emitted(page, 'vonu-bubble'), [{ text: words.join(''), done: false }]);

    await push([{ type: 'assistant_text_delta', delta: 'end.' }, { type: 'assistant_text_done' }]);
    await page.waitForFunction(() => window.__emitted.some((e) => e[0] === 'vonu-bubble' && e[1].done === true));
    await page.clock.runFor(500);
    const full = words.join('') + 'end.';
    assert.deepEqual((await emitted(page, 'vonu-bubble')).slice(1), [{ text: full, done: true }]);
    assert.deepEqual(await lines(page), [{ who: 'zib', text: full }]);
  });

  test('the thinking placeholder: its label cycles, a running tool puts "Looking that up" first, pills update in place', async () => {
    const { page } = await openDashboard({ clock: true });
    // The service's pretend search runs for ten minutes: the turn stays in flight.
    await service.conversationScript({ reply: 'Done.', tools: true, delta_ms: 60000, speech: false });
    await type(page, 'hello');
    const label = () => page.evaluate(() => document.querySelector('#msgs .thinking .think-label')?.textContent ?? null);
    await page.waitForFunction(() => document.getElementById('pill-web_search-live') && document.querySelector('#msgs .thinking'));
    assert.deepEqual((await view(page)).slice(-3).map((r) => r.pill ?? r.who), ['me', 'Searchingrunning', 'thinking']);
    const cycle = [];
    for (let i = 0; i < 4; i++) {
      cycle.push(await label());
      await page.clock.runFor(2200);
    }
    assert.deepEqual(cycle, ['Looking that up…', 'Zib is thinking…', 'One moment…', 'Looking that up…']);

    // The tool is done: the label starts again, now without the look-up.
    await page.clock.runFor(1000);
    await push([{ type: 'tool_call', name: 'web_search', status: 'done' }]);
    await page.waitForFunction(() => !document.getElementById('pill-web_search-live'));
    assert.equal(await label(), 'Zib is thinking…');
    await page.clock.runFor(2200);
    assert.equal(await label(), 'One moment…');
    await page.clock.runFor(2200);
    assert.equal(await label(), 'Zib is thinking…');

    await push([{ type: 'tool_call', name: 'web search!', status: 'started' },
      { type: 'tool_error', name: 'web search!', error: 'no network' }, { type: 'tool_call', name: 'web_search' }]);
    await page.waitForFunction(() => document.querySelectorAll('#msgs .pill').length === 3);
    assert.deepEqual((await view(page)).filter((r) => r.pill || r.who === 'thinking').map((r) => r.pill ? [r.pill, r.id, r.kind] : r.who), [
      ['Searchingdone', null, 'pill done'],
      ['Searchingfailed', null, 'pill error'],
      ['Searchingdone', null, 'pill done'],
      'thinking',
    ]);

    await push([{ type: 'assistant_text_delta', delta: 'Here.' }, { type: 'assistant_text_done' }]);
    await page.waitForFunction(() => !document.querySelector('#msgs .thinking') && document.querySelector('#msgs .line.zib:not(.thinking)'));
    await page.waitForFunction(() => window.__emitted.filter((e) => e[0] === 'vonu-bubble').length === 3);
    assert.deepEqual(await emitted(page, 'vonu-bubble'), [{ thinking: true, label: 'Zib is thinking…' }, { thinking: false },
      { text: 'Here.', done: true }]);
  });

  test('under reduced motion the thinking label stays; "assistant_text_done" alone removes the placeholder', async () => {
    const { page } = await openDashboard({ clock: true });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await service.conversationScript({ reply: 'x', tools: true, delta_ms: 60000, speech: false });
    await type(page, 'hello');
    await page.waitForFunction(() => document.querySelector('#msgs .thinking') && document.getElementById('pill-web_search-live'));
    await page.clock.runFor(10000);
    assert.equal(await page.locator('#msgs .think-label').innerText(), 'Looking that up…');
    await push([{ type: 'assistant_text_done' }]);
    await page.waitForFunction(() => !document.querySelector('#msgs .thinking'));
    assert.deepEqual(await lines(page), [{ who: 'me', text: 'hello' }]);
    assert.equal(await page.getAttribute('#sendBtn', 'aria-label'), 'Send');
  });

  test('sources: at most 3 https links, which reply they join, and markup only in a sandboxed frame', async () => {
    const { page } = await openDashboard();
    const cards = () => page.evaluate(() => Array.from(document.querySelectorAll('#msgs .line.zib')).map((line) =>
      Array.from(line.querySelectorAll('.sources')).map((card) => ({
        links: Array.from(card.querySelectorAll('.src-link')).map((a) => [a.querySelector('.src-title').textContent, a.querySelector('.src-host').textContent]),
        frame: card.querySelector('iframe') ? Object.fromEntries(['sandbox', 'referrerpolicy', 'loading', 'srcdoc'].map((n) => [n, card.querySelector('iframe').getAttribute(n)])) : null,
      }))));
    const long = 'T'.repeat(200);

    // Before the reply's first delta: waits for that reply.
    await service.conversationScript({ reply: 'Here is what I found.', delta_ms: 20, speech: false, sources: true });
    await type(page, 'otters');
    await page.waitForFunction(() => document.getElementById('sendBtn').getAttribute('aria-label') === 'Send');
    assert.deepEqual(await cards(page), [[{ links: [
      ['Search the web for "otters"', 'duckduckgo.com'],
      ['"otters" on Wikipedia', 'en.wikipedia.org'],
      ['"otters" on the map', 'openstreetmap.org'],
    ], frame: null }]]);

    // After the turn: the last reply. Four https entries give three; others are skipped, not replaced.
    await push([{ type: 'web_sources', sources: [
      { url: 'http://plain.example/', title: 'plain' }, { url: 'HTTPS://WWW.One.example/a', title: long },
      { title: 'no url' }, null, { url: 'https://two.example/b' }, { url: 'javascript:alert(1)', title: 'js' },
      { url: 'https://www.three.example/', title: '<b>three</b>' }, { url: 'https://four.example/', title: 'four' },
    ] }, { type: 'web_sources', sources: [{ url: 'ftp://x.example/' }], search_entry_point: '   ' }]);
    await page.waitForFunction(() => document.querySelectorAll('#msgs .sources').length === 2);
    await new Promise((r) => setTimeout(r, 200));
    const [, second] = (await cards(page))[0];
    assert.deepEqual(second.links, [['T'.repeat(139) + '…', 'one.example'], ['two.example', 'two.example'], ['<b>three</b>', 'three.example']]);
    assert.equal((await cards(page))[0].length, 2, 'no card without https links or markup');

    // Markup lives only in the sandboxed frame, never in the page.
    const markup = '<b id="sep-markup">Search</b><script>parent.__ran = 1</script><img src="x" onerror="parent.__ran = 2">';
    await push([{ type: 'web_sources', sources: [], search_entry_point: markup }]);
    await page.waitForFunction(() => document.querySelectorAll('#msgs .sources').length === 3);
    const third = (await cards(page))[0][2];
    assert.deepEqual(third, { links: [], frame: { sandbox: 'allow-popups allow-popups-to-escape-sandbox', referrerpolicy: 'no-referrer', loading: 'lazy', srcdoc: markup } });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await page.evaluate(() => [!!document.getElementById('sep-markup'), window.__ran ?? null,
      document.querySelector('#msgs .sources iframe').contentDocument, document.querySelector('#msgs .sources iframe').offsetHeight]),
    [false, null, null, 60]);

    // A click opens the link outside; the page stays.
    const before = page.url();
    await page.click('#msgs .src-link >> nth=0');
    await until(async () => (await harness.log()).some((e) => e.op === 'open_url'), 'open_url');
    assert.deepEqual((await harness.log()).filter((e) => e.op === 'open_url'), [{ op: 'open_url', url: 'https://duckduckgo.com/?q=otters' }]);
    assert.equal(page.url(), before);
  });

  test('errors: one toast per rate-limit code, the server\'s words or its code otherwise; the next reply starts a new line', async () => {
    const { page } = await openDashboard();
    await push([{ type: 'assistant_text_delta', delta: 'first part' },
      { type: 'error', code: 'rate_limited', message: 'slow' }, { type: 'error', code: 'rate_limited' },
      { type: 'error', code: 'audio_too_long' }, { type: 'error', code: 'boom' }, { type: 'error', message: '<i>kaput</i>' },
      { type: 'assistant_text_delta', delta: 'second' }]);
    await page.waitForFunction(() => document.querySelectorAll('#msgs .line.zib').length === 2);
    assert.deepEqual(await toasts(page), [
      'You’re going a little fast. Wait a moment and try again.',
      'That recording was too long. Keep it under two minutes.',
      "Tembrolin's server reported a problem. (boom)",
      '<i>kaput</i>',
    ]);
    assert.deepEqual(await lines(page), [{ who: 'zib', text: 'first part' }, { who: 'zib', text: 'second', caret: true }]);
    assert.equal(await page.locator('#toasts i').count(), 0);
  });

  test('a close mid-reply ends the reply and the speaking state; after the reconnect a new reply starts a new line', async () => {
    const { page } = await openDashboard();
    // 0.4 s of a tone at 24 kHz.
    const pcm = Buffer.alloc(24000 * 0.4 * 2);
    for (let i = 0; i < pcm.length / 2; i++) pcm.writeInt16LE(Math.round(8000 * Math.sin(i / 8)), i * 2);
    await push([{ type: 'tts_chunk_meta', sample_rate: 24000 }, { $binary_base64: pcm.toString('base64') },
      { type: 'assistant_text_delta', delta: 'one' }]);
    await page.waitForFunction(() => window.__emitted.some((e) => e[0] === 'vonu-speaking' && e[1] === true));
    await service.conversationClose(1006);
    await page.waitForFunction(() => window.__emitted.some((e) => e[0] === 'vonu-speaking' && e[1] === false), null, { timeout: 5000 });
    assert.deepEqual(await lines(page), [{ who: 'zib', text: 'one' }]);
    await page.waitForFunction(() => window.__emitted.some((e) => e[0] === 'vonu-bubble' && e[1].done === true));
    assert.deepEqual((await emitted(page, 'vonu-bubble')).at(-1), { text: 'one', done: true });

    await connected(page);
    await push([{ type: 'assistant_text_delta', delta: 'two' }]);
    await page.waitForFunction(() => document.querySelectorAll('#msgs .line.zib').length === 2);
    assert.deepEqual(await lines(page), [{ who: 'zib', text: 'one' }, { who: 'zib', text: 'two', caret: true }]);
  });

  test('the crisis card opens the frame\'s address or the helpline directory', async () => {
    const { page } = await openDashboard();
    await push([{ type: 'safety', url: 'https://help.example/now' }, { type: 'safety' }]);
    await page.waitForFunction(() => document.querySelectorAll('#msgs .crisis').length === 2);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#msgs .crisis')).map((c) => c.innerText.split('\n').filter(Boolean))), [
      ['You don’t have to go through this alone', 'Talk to someone now: find a free, confidential helpline in your country. If you’re in immediate danger, call your local emergency number.', 'Find a helpline near you'],
      ['You don’t have to go through this alone', 'Talk to someone now: find a free, confidential helpline in your country. If you’re in immediate danger, call your local emergency number.', 'Find a helpline near you'],
    ]);
    await page.click('#msgs .crisis >> nth=0 >> button');
    await page.click('#msgs .crisis >> nth=1 >> button');
    await until(async () => (await harness.log()).filter((e) => e.op === 'open_url').length === 2, 'two open_url');
    assert.deepEqual((await harness.log()).filter((e) => e.op === 'open_url').map((e) => e.url), ['https://help.example/now', 'https://findahelpline.com']);
  });

  test('the live transcript: partials only for an awaited voice turn, the final settles the ghost and starts the turn', async () => {
    const { page } = await openDashboard();
    await push([{ type: 'stt_partial', text: 'ignored' }, { type: 'stt_final', text: 'echo of a typed line' }]);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await lines(page), []);

    await page.evaluate(() => { Vonu.desk.live.awaitingVoice = true; });
    await push([{ type: 'stt_partial', text: '' }]);
    await page.waitForFunction(() => document.querySelector('#msgs .line.ghost'));
    assert.deepEqual(await lines(page), [{ who: 'me', text: '…', ghost: true }]);
    await push([{ type: 'stt_partial', text: 'what is' }, { type: 'stt_final', text: 'what is <b>up</b>' }]);
    await page.waitForFunction(() => !document.querySelector('#msgs .line.ghost') && document.querySelector('#msgs .thinking'));
    assert.deepEqual(await lines(page), [{ who: 'me', text: 'what is <b>up</b>' }]);
    assert.equal(await page.evaluate(() => Vonu.desk.live.awaitingVoice), false);

    // An empty final removes the ghost and starts nothing.
    await push([{ type: 'assistant_text_done' }]);
    await page.evaluate(() => { Vonu.desk.live.awaitingVoice = true; });
    await push([{ type: 'stt_partial', text: 'hm' }, { type: 'stt_final', text: '' }]);
    await page.waitForFunction(() => !document.querySelector('#msgs .line.ghost') && Vonu.desk.live.awaitingVoice === false);
    assert.deepEqual(await lines(page), [{ who: 'me', text: 'what is <b>up</b>' }]);
    assert.equal(await page.locator('#msgs .thinking').count(), 0);
  });

  test('markup in every service text shows as text', async () => {
    const { page } = await openDashboard();
    const bad = '<img src=x onerror="window.ran=1"><b>bold</b>';
    await service.conversationScript({ emotion: bad, reply: bad, delta_ms: 0, speech: false });
    await push([{ type: 'emotion', label: bad }, { type: 'tool_call', name: bad, status: 'running' },
      { type: 'assistant_text_delta', delta: bad }, { type: 'error', code: 'x', message: bad },
      { type: 'web_sources', sources: [{ url: 'https://e.example/', title: bad }] }]);
    await page.waitForFunction(() => document.querySelector('#msgs .sources'));
    await page.evaluate((bad) => Vonu.zibSays(bad), bad);
    await type(page, bad);
    await page.waitForFunction(() => document.querySelector('#msgs .line.me'));
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#msgs img, #msgs b, #toasts img, #toasts b, #whereEmotion b').length, window.ran ?? null]), [0, null]);
    const shown = await page.evaluate(() => [
      document.getElementById('whereEmotion').textContent,
      document.querySelector('#msgs .pill-label').textContent,
      document.querySelector('#msgs .line.zib .bubble').textContent,
      document.querySelector('#msgs .src-title').textContent,
      document.querySelectorAll('#msgs .line.zib')[1].querySelector('.bubble').textContent,
      document.querySelector('#msgs .line.me .bubble').textContent,
      document.querySelector('#toasts .toast p').textContent,
    ]);
    assert.deepEqual(shown, [`feeling ${bad}`, bad, bad, bad, bad, bad, bad]);
  });
});

describe('approval cards', { timeout: 60000 }, () => {
  // Every card as the user sees it: title, fields, status line, buttons, mark.
  const cards = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#msgs .approval')).map((el) => ({
    title: el.querySelector('.ap-title').textContent,
    fields: Array.from(el.querySelectorAll('.ap-fields dd')).map((dd) => {
      const input = dd.querySelector('input, textarea');
      return input ? { [input.tagName.toLowerCase()]: input.value, rows: input.rows ?? null } : dd.textContent;
    }),
    labels: Array.from(el.querySelectorAll('.ap-fields dt')).map((dt) => dt.textContent),
    status: el.querySelector('.ap-status').textContent,
    buttons: Array.from(el.querySelectorAll('.ap-buttons button')).map((b) => (b.disabled ? `(${b.textContent})` : b.textContent)),
    mark: el.classList.contains('ok') ? 'ok' : el.classList.contains('err') ? 'err' : null,
  })));
  const card = async (page, i = 0) => (await cards(page))[i];
  const button = (page, text, i = 0) => page.locator(`#msgs .approval >> nth=${i} >> button:text-is("${text}")`);
  const sentApprovals = async () => (await frames('approval')).map((e) => e.frame);
  const windowOps = async () => (await harness.log()).filter((e) => e.label === 'dashboard' && e.op !== 'event').map((e) => e.op);
  const PENDING = ['Approve', 'Edit', 'Cancel'];

  test('a card 65 s from expiry counts down once a second and expires with the error mark and no buttons', async () => {
    const { page } = await openDashboard({ clock: true });
    const now = await page.evaluate(() => Date.now());
    await service.approvalCard({ id: 'c1', title: 'Send the mail', fields: { to_address: 'bo@example.com', 'cc--list_': 'x' },
      expires_at: (now + 65000) / 1000 });
    await page.waitForFunction(() => document.querySelector('#msgs .approval'));
    assert.deepEqual(await card(page), { title: 'Send the mail', fields: ['bo@example.com', 'x'], labels: ['To address', 'Cc list '],
      status: 'Waiting for your approval · 1:05', buttons: PENDING, mark: null });
    const seen = [];
    for (const step of [1000, 1000, 54000, 8000]) {
      await page.clock.runFor(step);
      seen.push((await card(page)).status);
    }
    assert.deepEqual(seen, ['Waiting for your approval · 1:04', 'Waiting for your approval · 1:03',
      'Waiting for your approval · 0:09', 'Waiting for your approval · 0:01']);
    await page.clock.runFor(1000);
    assert.deepEqual(await card(page), { title: 'Send the mail', fields: ['bo@example.com', 'x'], labels: ['To address', 'Cc list '],
      status: 'Expired', buttons: [], mark: 'err' });
    await page.clock.runFor(5000);
    assert.equal((await card(page)).status, 'Expired');

    // No title, fields that are no object and a malformed expiry: a card
    // that never expires; a frame without an id is no card.
    await service.approvalCard({ id: 'c2', fields: ['a'], expires_at: 'soon' });
    await push([{ type: 'approval_card', title: 'no id' }, { type: 'approval_card', id: '' }]);
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval').length === 2);
    await page.clock.runFor(600000);
    assert.deepEqual(await card(page, 1), { title: 'Zib needs your OK', fields: [], labels: [], status: 'Waiting for your approval',
      buttons: PENDING, mark: null });
    assert.equal(await page.locator('#msgs .approval').count(), 2);
  });

  test('approve twice quickly sends one frame; a repeat of a card on its way or answered changes nothing', async () => {
    const { page } = await openDashboard();
    await service.approvalCard({ id: 'c1', title: 'Open the page', fields: { url: 'https://example.com' } });
    await page.waitForFunction(() => document.querySelector('#msgs .approval button'));
    await page.evaluate(() => {
      const approve = document.querySelector('#msgs .approval .ap-buttons button');
      approve.click();
      approve.click();
    });
    assert.deepEqual(await page.evaluate(() => window.__sent.filter((f) => f.type === 'approval').length), 1);
    assert.deepEqual(await card(page), { title: 'Open the page', fields: ['https://example.com'], labels: ['Url'],
      status: 'Working…', buttons: ['(Approve)', '(Edit)', '(Cancel)'], mark: null });
    await until(async () => (await sentApprovals()).length === 1, 'the decision');
    assert.deepEqual(await sentApprovals(), [{ type: 'approval', id: 'c1', decision: 'approve' }]);

    // The service repeats the card (a reconnect) while the decision is on its way.
    await service.approvalCard({ id: 'c1', title: 'Changed', fields: {} });
    await service.approvalCard({ id: 'c3', title: 'Marker' });
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval').length === 2);
    assert.equal((await card(page)).status, 'Working…');
    assert.equal((await card(page)).title, 'Open the page');
    await service.approvalResult({ id: 'c1', status: 'done' });
    await page.waitForFunction(() => document.querySelector('#msgs .approval.ok'));
    await service.approvalCard({ id: 'c1', title: 'Again' });
    await service.approvalResult({ id: 'c3', status: 'cancelled' });
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval')[1].textContent.includes('Cancelled'));
    assert.deepEqual(await card(page), { title: 'Open the page', fields: ['https://example.com'], labels: ['Url'],
      status: 'Done', buttons: [], mark: 'ok' });
    // Clicks on a settled card send nothing.
    assert.equal(await page.locator('#msgs .approval >> nth=0 >> button').count(), 0);
    assert.deepEqual(await sentApprovals(), [{ type: 'approval', id: 'c1', decision: 'approve' }]);
  });

  test('edit: long values in multi-line fields, only changed fields are sent, no change sends nothing', async () => {
    const { page } = await openDashboard();
    const long = 'a'.repeat(61);
    const tenLines = Array.from({ length: 10 }, (_, i) => `line ${i}`).join('\n');
    await service.approvalCard({ id: 'c1', title: 'Mail', fields: { to: 'bo@example.com', subject: long, body: tenLines, count: 3 } });
    await page.waitForFunction(() => document.querySelector('#msgs .approval button'));
    await button(page, 'Edit').click();
    const edit = await card(page);
    assert.deepEqual(edit.fields, [{ input: 'bo@example.com', rows: null }, { textarea: long, rows: 3 },
      { textarea: tenLines, rows: 8 }, { input: '3', rows: null }]);
    assert.deepEqual(edit.buttons, ['Save edits', 'Cancel']);

    // Nothing changed: back to the pending view, nothing sent.
    await button(page, 'Save edits').click();
    assert.deepEqual((await card(page)).buttons, PENDING);
    // Cancel while editing only leaves the edit view.
    await button(page, 'Edit').click();
    await page.locator('#msgs .approval textarea >> nth=0').fill('typed but dropped');
    await button(page, 'Cancel').click();
    assert.deepEqual((await card(page)).fields, ['bo@example.com', long, tenLines, '3']);
    assert.deepEqual(await page.evaluate(() => window.__sent.filter((f) => f.type === 'approval').length), 0);

    await button(page, 'Edit').click();
    await page.locator('#msgs .approval textarea >> nth=0').fill('Hello <b>Bo</b>');
    await button(page, 'Save edits').click();
    assert.deepEqual((await card(page)).buttons, ['(Save edits)', '(Cancel)']);
    await until(async () => (await sentApprovals()).length === 1, 'the edit');
    assert.deepEqual(await sentApprovals(), [{ type: 'approval', id: 'c1', decision: 'edit', edits: { subject: 'Hello <b>Bo</b>' } }]);

    // A refused edit: editable again with the card's own values and the error.
    await service.approvalResult({ id: 'c1', status: 'invalid', error: 'That address is not allowed.' });
    await page.waitForFunction(() => !document.querySelector('#msgs .approval button:disabled') && document.querySelector('#msgs .approval.err'));
    const refused = await card(page);
    assert.deepEqual([refused.status, refused.buttons, refused.mark, refused.fields[1]],
      ['That address is not allowed.', ['Save edits', 'Cancel'], 'err', { textarea: long, rows: 3 }]);
  });

  test('a decision with the socket closed leaves the card as it was and says so', async () => {
    const { page } = await openDashboard();
    await service.approvalCard({ id: 'c1', title: 'Play music' });
    await page.waitForFunction(() => document.querySelector('#msgs .approval button'));
    relay.refuse = true;
    await service.conversationClose(1000);
    await page.waitForFunction(() => document.getElementById('connText').textContent !== 'Connected');
    await button(page, 'Approve').click();
    await button(page, 'Cancel').click();
    assert.deepEqual(await toasts(page), ['Not connected yet. Try again in a moment.']);
    assert.deepEqual(await card(page), { title: 'Play music', fields: [], labels: [], status: 'Waiting for your approval',
      buttons: PENDING, mark: null });
  });

  test('results: done with its text, cancelled, failures; a mailto link in any letter case opens, other schemes do not', async () => {
    const { page } = await openDashboard();
    const CASES = [
      [{ status: 'done', result: 'sent' }, 'Done: sent', 'ok'],
      [{ status: 'done' }, 'Done', 'ok'],
      [{ status: 'cancelled' }, 'Cancelled', null],
      [{ status: 'failed', error: 'Mail is not set up.' }, 'Mail is not set up.', 'err'],
      [{ status: 'failed' }, 'Couldn’t do that', 'err'],
      [{ status: 'done', action: 'open_mailto', url: 'mailto:bo@example.com?subject=Hi' }, 'Done', 'ok'],
      [{ status: 'done', action: 'open_mailto', url: 'MAILTO:ann@example.com' }, 'Done', 'ok'],
      [{ status: 'done', action: 'open_mailto', url: 'https://example.com/mail' }, 'Done', 'ok'],
      [{ status: 'failed', action: 'open_mailto', url: 'mailto:no@example.com' }, 'Couldn’t do that', 'err'],
    ];
    for (const [i] of CASES.entries()) await service.approvalCard({ id: `c${i}`, title: `card ${i}` });
    await page.waitForFunction((n) => document.querySelectorAll('#msgs .approval').length === n, CASES.length);
    await service.approvalResult({ id: 'unknown', status: 'done' });
    for (const [i, [result]] of CASES.entries()) await service.approvalResult({ id: `c${i}`, ...result });
    await page.waitForFunction((n) => document.querySelectorAll('#msgs .approval .ap-buttons').length === 0, CASES.length);
    const shown = await cards(page);
    assert.deepEqual(shown.map((c) => [c.status, c.mark, c.buttons]), CASES.map(([, status, mark]) => [status, mark, []]));
    await until(async () => (await harness.log()).filter((e) => e.op === 'open_url').length === 2, 'two open_url');
    assert.deepEqual((await harness.log()).filter((e) => e.op === 'open_url').map((e) => e.url),
      ['mailto:bo@example.com?subject=Hi', 'MAILTO:ann@example.com']);
  });

  test('a fresh card soon after a message brings the dashboard forward, later only asks for attention, a repeat neither', async () => {
    const { page } = await openDashboard();
    await page.evaluate(() => { Vonu.desk.live.lastAskAt = Date.now() - 30000; });
    await harness.clearLog();
    await service.approvalCard({ id: 'c1' });
    await until(async () => (await windowOps()).includes('focus'), 'the dashboard to come forward');
    assert.deepEqual(await windowOps(), ['unminimize', 'show', 'focus']);

    await page.evaluate(() => {
      Vonu.desk.live.lastAskAt = Date.now() - 600000;
      document.hasFocus = () => false;
    });
    await harness.clearLog();
    await service.approvalCard({ id: 'c1', title: 'repeat' });
    await service.approvalCard({ id: 'c2' });
    await until(async () => (await windowOps()).length > 0, 'the attention request');
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval').length === 2 &&
      document.querySelector('#msgs .approval .ap-title').textContent === 'repeat');
    assert.deepEqual(await windowOps(), ['request_attention']);

    // With the focus on the page, a fresh card asks for nothing.
    await page.evaluate(() => { document.hasFocus = () => true; });
    await harness.clearLog();
    await service.approvalCard({ id: 'c3' });
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval').length === 3);
    // A call after it, answered in order, shows that nothing else was asked.
    await page.evaluate(() => __SHELL__.core.invoke('open_external', { url: 'https://marker.example/' }));
    await until(async () => (await harness.log()).some((e) => e.op === 'open_url'), 'the marker');
    assert.deepEqual(await windowOps(), []);
  });

  test('cards as they look: pending, editing, done and failed, each border in its colour', async () => {
    const { page } = await openDashboard();
    const now = await page.evaluate(() => Date.now());
    await service.approvalCard({ id: 'mail', title: 'Send this e-mail?', expires_at: (now + 245000) / 1000,
      fields: { to_address: 'bo@example.com', subject: 'Dinner on Friday', body: 'Hi Bo,\nare we still on for Friday at eight?\nZib' } });
    await service.approvalCard({ id: 'note', title: 'Save a note', fields: { title: 'Shopping', text: 'eggs, flour, milk' } });
    await service.approvalCard({ id: 'music', title: 'Play music', fields: { playlist: 'Evening jazz' } });
    await service.approvalCard({ id: 'app', title: 'Open an app', fields: { app: 'Calculator' } });
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval').length === 4);
    await button(page, 'Edit', 1).click();
    await service.approvalResult({ id: 'music', status: 'done', result: 'playing' });
    await service.approvalResult({ id: 'app', status: 'failed', error: 'That app is not installed.' });
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval.ok, #msgs .approval.err').length === 2);
    await page.setViewportSize({ width: 1280, height: 1180 });
    await page.evaluate(() => Vonu.desk.live.scrollDown(true));
    await mkdir(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, 'approval-cards.png') });
    const looks = await page.evaluate(() => Array.from(document.querySelectorAll('#msgs .approval')).map((el) => {
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint((r.left + r.right) / 2, r.top + 10);
      return { shown: el.contains(top) && r.top >= 0 && r.bottom <= innerHeight, border: getComputedStyle(el).borderTopColor };
    }));
    assert.ok(looks.every((l) => l.shown), JSON.stringify(looks));
    const [pending, editing, done, failed] = looks.map((l) => l.border);
    assert.equal(editing, pending);
    assert.equal(new Set([pending, done, failed]).size, 3, JSON.stringify(looks));
  });

  test('markup in card titles, fields, results and errors shows as text', async () => {
    const { page } = await openDashboard();
    const bad = '<img src=x onerror="window.ran=1"><b>bold</b>';
    await service.approvalCard({ id: 'c1', title: bad, fields: { [bad]: bad } });
    await service.approvalCard({ id: 'c2', title: 'two' });
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval').length === 2);
    await service.approvalResult({ id: 'c1', status: 'done', result: bad });
    await service.approvalResult({ id: 'c2', status: 'failed', error: bad });
    await page.waitForFunction(() => document.querySelectorAll('#msgs .approval .ap-buttons').length === 0);
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#msgs img, #msgs b').length, window.ran ?? null]), [0, null]);
    const shown = await cards(page);
    assert.deepEqual([shown[0].title, shown[0].labels, shown[0].fields, shown[0].status, shown[1].status],
      [bad, [bad], [bad], `Done: ${bad}`, bad]);
  });
});

describe('typed messages and head pats', { timeout: 60000 }, () => {
  test('the same text within 1500 ms is sent once; not connected keeps the text and says so', async () => {
    const { page } = await openDashboard({ clock: true });
    await service.conversationScript({ reply: 'Ok.', delta_ms: 0, speech: false });
    const sent = async () => (await frames('user_text')).map((e) => e.frame);
    assert.equal(await page.isDisabled('#sendBtn'), true);
    await page.fill('#input', '   ');
    assert.equal(await page.isDisabled('#sendBtn'), true);
    await type(page, '  hello  ');
    await page.waitForFunction(() => document.getElementById('sendBtn').getAttribute('aria-label') === 'Send' && document.querySelector('#msgs .line.zib'));
    assert.equal(await page.inputValue('#input'), '');
    await page.clock.runFor(1499);
    await type(page, 'hello');
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await sent(), [{ type: 'user_text', text: 'hello', lang: 'auto' }]);
    await page.clock.runFor(1);
    await page.press('#input', 'Enter');
    await until(async () => (await sent()).length === 2, 'the second hello');
    await page.waitForFunction(() => document.getElementById('sendBtn').getAttribute('aria-label') === 'Send');
    assert.deepEqual((await lines(page)).map((l) => l.who + ':' + l.text), ['me:hello', 'zib:Ok.', 'me:hello', 'zib:Ok.']);

    relay.refuse = true;
    await service.conversationClose(1006);
    await page.waitForFunction(() => document.getElementById('connDot').className === 'cdot err');
    await type(page, 'anyone?');
    assert.deepEqual(await toasts(page), ['Not connected yet. Try again in a moment.']);
    assert.equal(await page.inputValue('#input'), 'anyone?');
    assert.equal((await lines(page)).length, 4);
  });

  test('Stop sends "interrupt", ends the turn and keeps the partial reply; later deltas start a new line', async () => {
    const { page } = await openDashboard();
    await service.conversationScript({ reply: 'one two three four five six seven eight nine ten', delta_ms: 400, speech: false });
    await type(page, 'count');
    await page.waitForFunction(() => document.querySelector('#msgs .line.zib .caret'));
    assert.equal(await page.getAttribute('#sendBtn', 'aria-label'), 'Stop');
    await page.fill('#input', 'kept');
    // Stop and read in one go, before any delta still on its way can land.
    const partial = await page.evaluate(() => {
      document.getElementById('sendBtn').click();
      return document.querySelector('#msgs .line.zib .bubble').textContent;
    });
    assert.ok(partial.startsWith('one'), partial);
    assert.deepEqual((await lines(page)).filter((l) => l.who === 'zib')[0], { who: 'zib', text: partial });
    assert.equal(await page.getAttribute('#sendBtn', 'aria-label'), 'Send');
    assert.equal(await page.inputValue('#input'), 'kept');
    await until(async () => (await frames('interrupt')).length === 1, 'the interrupt');

    await push([{ type: 'assistant_text_delta', delta: 'late' }]);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#msgs .line.zib')).at(-1).textContent.startsWith('late'));
    const replies = (await lines(page)).filter((l) => l.who === 'zib');
    assert.deepEqual([replies[0], replies.at(-1)], [{ who: 'zib', text: partial }, { who: 'zib', text: 'late', caret: true }]);
  });

  test('a head pat talks when pats_reply is on and no turn is in flight', async () => {
    const { page } = await openDashboard();
    // A pretend search of two seconds keeps the first pat's turn in flight.
    await service.conversationScript({ reply: 'Hehe.', tools: true, delta_ms: 200, speech: false });
    const pat = () => page.evaluate(() => __SHELL__.event.emit('mate-pat', null));
    await pat();
    await until(async () => (await frames('user_text')).length === 1, 'the pat');
    assert.deepEqual((await frames('user_text'))[0].frame, { type: 'user_text', text: '*pats your head*', lang: 'auto' });
    await page.waitForFunction(() => document.getElementById('pill-web_search-live'));
    await pat();
    await page.waitForFunction(() => document.getElementById('sendBtn').getAttribute('aria-label') === 'Send' && document.querySelector('#msgs .line.zib'));
    await page.evaluate(() => Vonu.applySettings(Object.assign({}, Vonu.settings, { pats_reply: false })));
    await pat();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await frames('user_text')).length, 1);
    assert.deepEqual((await lines(page)).map((l) => l.text), ['*pats your head*', 'Hehe.']);
  });
});

test('a conversation with a reply, tool pills, sources and the crisis card', { timeout: 60000 }, async () => {
  const { page } = await openDashboard();
  await service.conversationScript({ reply: 'Otters hold hands while they sleep so they don’t drift apart. They also keep a favourite stone in a pocket of skin under their arm.', delta_ms: 10, speech: false, sources: true, tools: true, emotion: 'happy' });
  await type(page, 'Tell me something nice about otters');
  await page.waitForFunction(() => document.getElementById('sendBtn').getAttribute('aria-label') === 'Send' && document.querySelector('#msgs .sources'));
  await push([{ type: 'tool_call', name: 'calendar_lookup', status: 'running' }, { type: 'tool_error', name: 'set_reminder', error: 'denied' },
    { type: 'safety' }]);
  await page.waitForFunction(() => document.querySelector('#msgs .crisis'));
  await page.fill('#input', 'Thank you');
  await page.setViewportSize({ width: 1280, height: 1180 });
  await page.evaluate(() => Vonu.desk.live.scrollDown(true));
  await mkdir(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, 'conversation.png') });
  // What the picture shows: the turn in order, with its three pills as they stand.
  const rows = (await view(page)).filter((r) => !r.divider);
  assert.deepEqual(rows.map((r) => (r.pill ? [r.pill, r.id, r.kind] : r.who ?? Object.keys(r)[0])), [
    'me', ['Searchingdone', null, 'pill done'], 'zib', ['Calendarrunning', 'pill-calendar_lookup-live', 'pill running'],
    ['Remindersfailed', null, 'pill error'], 'crisis']);
  assert.equal(rows[2].sources, 1);
  // Each pill, the reply, its sources and the crisis card in view and on top where they stand.
  const boxes = await page.evaluate(() => Array.from(document.querySelectorAll('#msgs .pill, #msgs .line.zib, #msgs .sources, #msgs .crisis'))
    .map((el) => {
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return { what: el.className, box: [r.left, r.top, r.right, r.bottom].map(Math.round), shown: el.contains(top),
        background: getComputedStyle(el).backgroundColor };
    }));
  for (const { what, box, shown } of boxes) {
    assert.ok(shown && box[0] >= 0 && box[1] >= 0 && box[2] <= 1280 && box[3] <= 1180, `${what} in view: ${JSON.stringify(box)}`);
  }
  // And painted: a pill's commonest colour is its background, the failed one's its own.
  const png = PNG.sync.read(await page.screenshot());
  const pills = boxes.filter((b) => b.what.startsWith('pill'));
  for (const { what, box, background } of pills) assert.equal(commonestColour(png, box), background, what);
  assert.notEqual(pills[2].background, pills[0].background, 'the failed pill looks failed');
});
