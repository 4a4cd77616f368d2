// The page bridge end to end: the shipped page script in Chromium, over the
// harness's WebSocket, into the real native core.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, realpath, rm, stat } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser } from '../lib/browser.mjs';
import { built } from '../lib/build.mjs';
import { startHarness } from '../lib/harness.mjs';
import { LONE_SURROGATE_CASES, callSource, listenSource } from '../lib/lone-surrogates.mjs';

const WINDOWS = [
  { label: 'dashboard', file: 'dashboard.html' },
  { label: 'mate', file: 'mate.html' },
  { label: 'settings', file: 'index.html' },
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// One page of `context` as window `label`, once its bridge has answered.
async function openWindow(context, url, label, file, errors) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(`${label}: ${e.message}`));
  await page.goto(`${url}/${label}/${file}`);
  await page.evaluate(() => window.__SHELL__.core.invoke('app:version'));
  return page;
}

// An invoke from the page, settled either way.
function call(page, name, args) {
  return page.evaluate(([name, args]) => window.__SHELL__.core.invoke(name, args)
    .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })), [name, args]);
}

// A page expression's promise, settled either way.
function settled(page, expression) {
  return page.evaluate(`Promise.resolve(${expression})
    .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
}

describe('bridge through the harness', { timeout: 60000 }, () => {
  let harness;
  let context;
  let errors;

  before(async () => { harness = await startHarness(); });
  after(async () => { await harness?.stop(); });
  beforeEach(async () => { context = await browser.newContext(); errors = []; });
  afterEach(async () => {
    await context.close();
    assert.deepEqual(errors, [], 'no page threw');
  });

  const open = (label, file) => openWindow(context, harness.url, label, file, errors);

  test('every window has the bridge before its own scripts run, and commands answer', async () => {
    for (const { label, file } of WINDOWS) {
      const page = await open(label, file);
      assert.equal(await page.evaluate(() => window.__SHELL__.window.getCurrentWindow().label), label);
      // The app's values, read-only to the page all the way down.
      assert.deepEqual(await page.evaluate(() => {
        const { app } = window.__SHELL__;
        try { app.settingsDefaults.volume = 0; app.themeNames.push('x'); } catch { /* refused */ }
        return app;
      }), built().app, label);
      assert.deepEqual(await call(page, 'app:version'), { ok: true, value: built().version });
      if (label === 'dashboard') {
        // The page asks for the settings record while it loads.
        await page.waitForFunction(() => window.Vonu && window.Vonu.settings && window.Vonu.settings.theme_name,
          null, { timeout: 5000 });
      }
    }
  });

  test('names are matched exactly: anything else is not found, as sent', async () => {
    const page = await open('dashboard', 'dashboard.html');
    for (const name of ['no_such_cmd', 'QUIT_APP', 'Quit_app', 'quit_app ', ' quit_app', 'quit_app\n']) {
      assert.deepEqual(await call(page, name), { ok: false, error: `Command ${name} not found` }, JSON.stringify(name));
    }
    // None of them reached quit_app.
    assert.deepEqual(await call(page, 'app:version'), { ok: true, value: built().version });
  });

  test('shell commands outside the permission table are refused', async () => {
    const page = await open('mate', 'mate.html');
    assert.deepEqual(await settled(page, "__SHELL__.globalShortcut.register('Alt+X')"),
      { ok: false, error: 'Command global_shortcut:register not allowed by ACL' });
    assert.deepEqual(await call(page, 'global_shortcut:unregister_all'),
      { ok: false, error: 'Command global_shortcut:unregister_all not allowed by ACL' });
  });

  test('a page from another origin is refused even with the script and the window socket', async () => {
    // Same server, another host name: the socket's Origin no longer matches.
    const page = await context.newPage();
    await page.goto(`${harness.url.replace('127.0.0.1', 'localhost')}/dashboard/dashboard.html`);
    assert.deepEqual(await call(page, 'app:version'), { ok: false, error: 'Command app:version not allowed by ACL' });
  });

  test('events reach every window including the sender; emitTo reaches only its target', async () => {
    const pages = {};
    for (const { label, file } of WINDOWS) {
      pages[label] = await open(label, file);
      await pages[label].evaluate(() => {
        window.__got = [];
        return window.__SHELL__.event.listen('ping-test', (e) => window.__got.push(e)).then(() => true);
      });
    }
    await harness.clearLog();
    const everyone = { n: 42, text: 'grüße ✓', nested: { list: [1, 2, 3], none: null } };
    const onlyMate = { to: 'mate' };
    const end = { end: true };
    assert.deepEqual(await settled(pages.dashboard, `__SHELL__.event.emit('ping-test', ${JSON.stringify(everyone)})`),
      { ok: true, value: null });
    assert.deepEqual(await settled(pages.settings, `__SHELL__.event.emitTo('mate', 'ping-test', ${JSON.stringify(onlyMate)})`),
      { ok: true, value: null });
    // Delivery keeps call order per window, so once `end` is in, anything misrouted would be too.
    await settled(pages.mate, `__SHELL__.event.emit('ping-test', ${JSON.stringify(end)})`);

    const expected = {
      dashboard: [everyone, end],
      mate: [everyone, onlyMate, end],
      settings: [everyone, end],
    };
    for (const [label, page] of Object.entries(pages)) {
      await page.waitForFunction(() => window.__got.some((e) => e.payload && e.payload.end));
      const got = await page.evaluate(() => window.__got);
      assert.deepEqual(got, expected[label].map((payload) => ({ event: 'ping-test', payload })), label);
    }
    const delivered = (await harness.log()).filter((e) => e.op === 'event');
    for (const label of Object.keys(expected)) {
      assert.deepEqual(delivered.filter((e) => e.label === label).map((e) => e.payload), expected[label], `log of ${label}`);
    }
  });

  test('channel messages sent from another thread arrive whole and in order', async () => {
    const page = await open('dashboard', 'dashboard.html');
    const result = await page.evaluate(async ({ count, size }) => {
      const got = [];
      const channel = new window.__SHELL__.core.Channel();
      const all = new Promise((resolve) => {
        channel.onmessage = (buffer) => { got.push(buffer); if (got.length === count) resolve(true); };
      });
      const answer = await window.__SHELL__.core.invoke('harness_feed_channel', { onChunk: channel, count, size });
      const complete = await Promise.race([all, new Promise((resolve) => setTimeout(resolve, 15000, false))]);
      const bad = [];
      got.forEach((buffer, i) => {
        if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== size) {
          bad.push({ i, kind: Object.prototype.toString.call(buffer), length: buffer && buffer.byteLength });
          return;
        }
        const bytes = new Uint8Array(buffer);
        for (let j = 0; j < size; j++) {
          if (bytes[j] !== ((i * 7 + j) & 255)) { bad.push({ i, j, byte: bytes[j] }); return; }
        }
      });
      return { answer, complete, count: got.length, bad: bad.slice(0, 5) };
    }, { count: 200, size: 1600 });
    assert.deepEqual(result, { answer: null, complete: true, count: 200, bad: [] });
  });

  test('invokes with lone surrogates in names and arguments settle, read as U+FFFD', async () => {
    const page = await open('dashboard', 'dashboard.html');
    await page.evaluate(listenSource('__heard'));
    for (const c of LONE_SURROGATE_CASES) {
      const { sent, answer } = await page.evaluate(callSource(c));
      assert.ok(sent, `${c.name}: the page sent no lone surrogate`);
      assert.deepEqual(answer, c.answer, c.name);
      if (c.heard) {
        await page.waitForFunction(() => window.__heard.length > 0);
        assert.deepEqual(await page.evaluate(() => window.__heard), [c.heard], c.name);
      }
    }
  });

  test('a message that is not JSON is dropped, or answered by its id, and the bridge answers the next call', async () => {
    const page = await open('mate', 'mate.html');
    // A socket of its own to the window's bridge, beside the page script's.
    const replies = await page.evaluate((url) => new Promise((resolve, reject) => {
      const socket = new WebSocket(url);
      const got = [];
      socket.onerror = () => reject(new Error('the bridge socket failed'));
      socket.onmessage = (e) => { got.push(JSON.parse(e.data)); socket.close(); resolve(got); };
      socket.onopen = () => {
        for (const text of ['not json', '', '{"op":"invoke","cmd":"app:version",', '\u0000\ud800']) socket.send(text);
        socket.send('{"op":"invoke","id":41,"cmd":"app:version","args":{"t":"\ud800"');
      };
    }), `${harness.url.replace('http', 'ws')}/__harness/bridge/mate`);
    assert.deepEqual(replies, [{ op: 'reply', id: 41, ok: false, error: 'the message could not be read' }]);
    assert.deepEqual(await call(page, 'app:version'), { ok: true, value: built().version });
  });

  test('a call the page script cannot send is rejected, not left waiting', async () => {
    const page = await open('dashboard', 'dashboard.html');
    const cases = [
      { name: 'a BigInt argument', source: "__SHELL__.core.invoke('app:version', { n: 1n })" },
      { name: 'a cyclic argument', source: "__SHELL__.core.invoke('app:version', (() => { const o = {}; o.o = o; return o; })())" },
      { name: 'a name that cannot become text', source: "__SHELL__.core.invoke({ toString() { throw new Error('no name'); } })" },
    ];
    for (const c of cases) {
      const result = await page.evaluate(`(() => {
        try { return ${c.source}.then((value) => ({ value }), (error) => ({ error: typeof error })); }
        catch (e) { return { threw: String(e) }; } })()`);
      assert.deepEqual(result, { error: 'string' }, c.name);
    }
  });

  test('window operations reach the windows of the calling pages', async () => {
    const dashboard = await open('dashboard', 'dashboard.html');
    const mate = await open('mate', 'mate.html');
    await harness.clearLog();
    assert.deepEqual(await settled(dashboard, "__SHELL__.window.getCurrentWindow().setTheme('dark')"), { ok: true, value: null });
    assert.deepEqual(await settled(mate, '__SHELL__.window.getCurrentWindow().setTheme()'), { ok: true, value: null });
    assert.deepEqual(await harness.log(), [
      { op: 'set_theme', label: 'dashboard', theme: 'dark' },
      { op: 'set_theme', label: 'mate', theme: null },
    ]);
  });
});

test('once the bridge has closed, every call is rejected', { timeout: 30000 }, async () => {
  const harness = await startHarness();
  const context = await browser.newContext();
  try {
    const errors = [];
    const page = await openWindow(context, harness.url, 'settings', 'index.html', errors);
    await harness.stop();
    // The first call may still go out before the page sees the socket close; the next cannot.
    for (const attempt of ['first', 'second']) {
      assert.deepEqual(await call(page, 'app:version'), { ok: false, error: 'the bridge closed' }, attempt);
    }
  } finally {
    await context.close();
    await harness.stop();
  }
});

test('the dashboard shows at start-up, and Quit in its account menu ends the harness with status 0', { timeout: 30000 }, async () => {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-browser-'));
  const configDir = path.join(folder, 'config');
  const harness = await startHarness({ args: ['--config-dir', configDir] });
  const context = await browser.newContext();
  try {
    assert.ok((await stat(configDir)).isDirectory(), 'the config folder is created');
    // The mascot is placed on the harness's 1920 by 1080 desktop, made click-through and shown first.
    assert.deepEqual(await harness.log(), [
      { op: 'set_size', label: 'mate', width: 280, height: 400 },
      { op: 'set_position', label: 'mate', x: 1632, y: 680 },
      { op: 'set_ignore_cursor', label: 'mate', ignore: true },
      { op: 'show', label: 'mate' },
      { op: 'unminimize', label: 'dashboard' },
      { op: 'show', label: 'dashboard' },
      { op: 'focus', label: 'dashboard' },
    ]);
    const errors = [];
    // Signed in, as the account menu is only there then (no service answers
    // here, which leaves the stored token standing).
    await context.addInitScript(() => localStorage.setItem('vonu.app.token', 'tok-ana'));
    const page = await openWindow(context, harness.url, 'dashboard', 'dashboard.html', errors);
    // Quit is the last item of the account menu.
    await page.click('#acctBtn');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.equal(await harness.exited, 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await harness.stop();
    await rm(folder, { recursive: true, force: true });
  }
});

test('the document, typing and mail skills answer through the bridge where their Mac programs are missing',
  { timeout: 30000 }, async () => {
    const home = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-skills-'));
    const harness = await startHarness({ args: ['--config-dir', path.join(home, 'config')], env: { HOME: home } });
    const context = await browser.newContext();
    try {
      const errors = [];
      const page = await openWindow(context, harness.url, 'dashboard', 'dashboard.html', errors);
      const exec = async (p, payload) => {
        const answer = await call(page, 'bridge_exec', { path: p, payload });
        assert.ok(answer.ok, `${p}: ${answer.error}`);
        return answer.value;
      };
      const docx = Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04]), Buffer.from(' a document')]);
      const saved = path.join(await realpath(home), 'Documents', 'Tembrolin', 'Notes.docx');
      const cases = [
        ['/mac.find_last_document', {}, { ok: false, error: 'couldn\'t start /usr/bin/mdfind: No such file or directory (errno 2)' }],
        ['/mac_open_document', { token: 'ffff' }, { ok: false, error: 'That document token is unknown or expired. Search again.' }],
        ['/mac.new_word_document', {}, {
          ok: false, needs_choice: true, options: [],
          error: 'Microsoft Word is not installed on this Mac. Ask which of the options to use instead.',
        }],
        ['/mac.type_text', { text: 'hello' }, {
          ok: false,
          error: 'Allow Tembrolin in System Settings > Privacy & Security > Accessibility, then ask again. Nothing was typed.',
        }],
        ['mail.compose', { to: ['zed@example.com'], subject: '-e' }, { ok: false, error: 'couldn\'t open a Mail draft' }],
        ['/mail.compose', { to: [] }, { ok: false, error: 'No recipient.' }],
      ];
      for (const [p, payload, answer] of cases) assert.deepEqual(await exec(p, payload), answer, p);

      // Saved, though no editor here opens it: "open -a" is no program of Linux.
      assert.deepEqual(await exec('/mac.write_document', { filename: '../Notes.DOCX', docx_b64: docx.toString('base64') }), {
        ok: false, saved: true, path: saved, file_name: 'Notes.docx',
        error: 'The document was saved in Documents/Tembrolin, but Word, Pages and TextEdit could not open it.',
      });
      assert.deepEqual(await readFile(saved), docx);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await harness.stop();
      await rm(home, { recursive: true, force: true });
    }
  });
