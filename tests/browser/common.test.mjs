// The shared page layer (common.js) in Chromium: against the harness (the
// real native core and bridge) and the local companion service, or against
// a scripted __SHELL__ where a test must hold or script native answers.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from '../lib/browser.mjs';
import { startHarness } from '../lib/harness.mjs';
import { built, builtServiceUrl } from '../lib/build.mjs';
import { routeServiceTo, startService } from '../lib/service.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const PAGE = 'common-page.html';

let browser;
let harness;
let service;
let fixture;

before(async () => {
  [browser, harness, service] = await Promise.all([launchBrowser(), startHarness(), startService()]);
  const html = await readFile(path.join(repoRoot, 'tests', 'browser', 'fixtures', PAGE), 'utf8');
  const dashboard = await readFile(path.join(repoRoot, 'src', 'dashboard.html'), 'utf8');
  const early = /<head[^>]*>[\s\S]*?(<script[^>]*>[\s\S]*?<\/script>)/i.exec(dashboard)[1];
  fixture = html.replace('<!-- EARLY THEME SCRIPT -->', early);
  assert.notEqual(fixture, html, 'the fixture has its placeholder');
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop()]);
});

// The fixture page as window `label` at the harness's origin, with the
// bridge the harness injects for that window (or none, for a scripted
// shell); its scripts and styles come from the embedded asset table.
async function openPage(context, label, errors, { init, initArg } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(`${label}: ${e.message}`));
  if (init) await page.addInitScript(init, initArg);
  await page.route(`${harness.url}/${label}/${PAGE}`, async (route) => {
    let bridge = '';
    if (!init) {
      // An unknown path gets the harness's fallback page, bridge included.
      const served = await (await route.fetch()).text();
      bridge = /<head[^>]*>(<script>[\s\S]*?<\/script>)/i.exec(served)[1];
    }
    await route.fulfill({
      status: 200,
      contentType: 'text/html; charset=utf-8',
      body: fixture.replace(/<head>/i, `<head>${bridge}`),
    });
  });
  await page.goto(`${harness.url}/${label}/${PAGE}`);
  return page;
}

// Pages served through a route count as public to Chromium's local-network
// checks; they may still reach the harness's bridge and the service on loopback.
async function newContext(options) {
  const context = await browser.newContext(options);
  await context.grantPermissions(['local-network-access']);
  return context;
}

const settingsLoaded = (page) => page.waitForFunction(() => window.Vonu && Object.keys(window.Vonu.settings).length > 0);

// A page expression's promise, settled either way; errors as {message, status}.
function settled(page, expression) {
  return page.evaluate(`Promise.resolve(${expression}).then(
    (value) => ({ ok: true, value }),
    (e) => ({ ok: false, message: e && e.message, status: e && e.status, name: e && e.name }))`);
}

function invoke(page, cmd, args) {
  return page.evaluate(([cmd, args]) => window.__SHELL__.core.invoke(cmd, args), [cmd, args]);
}

const toastsOf = (page) => page.$$eval('#toasts .toast', (list) => list.map((el) => ({
  text: el.querySelector('p').textContent,
  err: el.classList.contains('err'),
  role: el.getAttribute('role'),
  markup: el.querySelector('p').children.length,
})));

// A scripted page bridge with the build's app values: answers from `answers`
// ({cmd: {value} | {error} | {hold: true}}), records every call, event
// listener and window operation.
function scriptedShell({ answers, app }) {
  const listeners = {};
  const script = { answers, calls: [], held: {}, emitted: [], windowOps: [] };
  script.fire = (event, payload) => (listeners[event] || []).slice().forEach((fn) => fn({ event, payload }));
  script.release = (cmd, value) => { const h = script.held[cmd]; delete script.held[cmd]; h.resolve(value); };
  const op = (name) => (arg) => { script.windowOps.push(arg === undefined ? [name] : [name, arg]); return Promise.resolve(null); };
  const current = {
    label: 'dashboard', setTheme: op('setTheme'), setBackgroundColor: op('setBackgroundColor'),
    setEffects: op('setEffects'), clearEffects: op('clearEffects'),
  };
  window.__script = script;
  window.__SHELL__ = {
    app,
    core: {
      invoke(cmd, args) {
        script.calls.push([cmd, args === undefined ? null : args]);
        const a = script.answers[cmd];
        if (a && a.hold) return new Promise((resolve, reject) => { script.held[cmd] = { resolve, reject }; });
        if (a && 'error' in a) return Promise.reject(a.error);
        if (a && 'value' in a) return Promise.resolve(a.value);
        return Promise.reject(`Command ${cmd} not found`);
      },
    },
    event: {
      listen(event, fn) { (listeners[event] = listeners[event] || []).push(fn); return Promise.resolve(() => {}); },
      emit(event, payload) { script.emitted.push([event, payload]); script.fire(event, payload); return Promise.resolve(null); },
    },
    window: { getCurrentWindow: () => current },
  };
}

const RECORD = {
  bubble: true, gaze: false, volume: 0.35, talk_mode: 'toggle', ui_lang: 'en', theme_name: 'dawn',
  dashboard_at_login: false,
};

describe('service calls', { timeout: 120000 }, () => {
  let context;
  let errors;
  let page;
  let ana;

  beforeEach(async () => {
    await service.reset();
    ana = await service.addUser({ username: 'ana', email: 'ana@example.com' });
    context = await newContext({ ignoreHTTPSErrors: true });
    await routeServiceTo(context, service);
    errors = [];
    page = await openPage(context, 'dashboard', errors);
    await settingsLoaded(page);
  });
  afterEach(async () => {
    await context.close();
    assert.deepEqual(errors, [], 'no page threw');
  });

  const setToken = (p, token) => p.evaluate((token) => {
    if (token === null) localStorage.removeItem('vonu.app.token'); else localStorage.setItem('vonu.app.token', token);
  }, token);
  const storedToken = (p) => p.evaluate(() => localStorage.getItem('vonu.app.token'));

  test('pages reach the service at the build\'s address', async () => {
    assert.equal(await page.evaluate(() => Vonu.API), builtServiceUrl());
    assert.equal(await page.evaluate(() => Vonu.WS_URL), builtServiceUrl().replace('https://', 'wss://') + '/ws');
    await setToken(page, ana.token);
    assert.deepEqual(await settled(page, "Vonu.api('/api/me')"), {
      ok: true,
      value: { id: ana.account.id, username: 'ana', preferred_name: null, email: 'ana@example.com', google: false, apple: false },
    });
  });

  test('a 401 signs out only under /api/me/, only without keep401, in every window', async () => {
    const other = await openPage(context, 'settings', errors);
    await settingsLoaded(other);
    for (const p of [page, other]) {
      await p.evaluate(() => {
        window.__signedOut = 0;
        window.__SHELL__.event.listen('signed-out', () => { window.__signedOut++; });
      });
    }
    // [path, options, signs out]
    const TABLE = [
      ['/api/me/usage', {}, true],
      ['/api/me/devices', {}, true],
      ['/api/me/usage?fresh=1', {}, true],
      ['/api/me', {}, false],
      ['/api/me?x=1', {}, false],
      ['/api/memory/status', {}, false],
      ['/api/apps/catalog', {}, false],
      ['/api/calendar/sync', { method: 'POST', body: { events: [] } }, false],
      ['/api/me/usage', { keep401: true }, false],
    ];
    for (const [pathname, options, signsOut] of TABLE) {
      const label = `${pathname} ${JSON.stringify(options)}`;
      await page.evaluate(() => { localStorage.setItem('vonu.app.user', 'ana'); });
      await setToken(page, 'revoked-token');
      for (const p of [page, other]) await p.evaluate(() => { window.__signedOut = 0; });
      const got = await settled(page, `Vonu.api(${JSON.stringify(pathname)}, ${JSON.stringify(options)})`);
      assert.deepEqual(got, { ok: false, message: 'Not authenticated', status: 401, name: 'Error' }, label);
      assert.equal(await storedToken(page), signsOut ? null : 'revoked-token', label);
      assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.user')), 'ana', `${label}: the user name stays`);
      if (signsOut) {
        // The event reaches both windows, the sender included.
        await other.waitForFunction(() => window.__signedOut === 1);
        await page.waitForFunction(() => window.__signedOut === 1);
      }
    }
    // Nothing signed out after the last sign-out was sent.
    await invoke(other, 'get_settings');
    assert.equal(await other.evaluate(() => window.__signedOut), 0);
  });

  test('a token replaced while a request is under way: its 401 signs nobody out', async () => {
    const fresh = await service.addToken('ana');
    // Each request is held at the browser's edge until the token has been replaced.
    let arrived;
    let held;
    await page.route(`${builtServiceUrl()}/api/me/**`, async (route) => {
      const onward = { url: service.url + new URL(route.request().url()).pathname };
      if (route.request().method() === 'OPTIONS') return route.continue(onward);
      arrived();
      await held;
      return route.continue(onward);
    });
    for (const call of ["Vonu.api('/api/me/usage')", 'Vonu.refreshUsage()']) {
      const reached = new Promise((resolve) => { arrived = resolve; });
      let release;
      held = new Promise((resolve) => { release = resolve; });
      await setToken(page, 'revoked-token');
      await page.evaluate(() => {
        window.__signedOut = 0;
        window.__SHELL__.event.listen('signed-out', () => { window.__signedOut++; });
      });
      const answer = settled(page, call);
      await reached;
      await setToken(page, fresh.token);
      release();
      const got = await answer;
      if (call.startsWith('Vonu.api')) assert.deepEqual(got, { ok: false, message: 'Not authenticated', status: 401, name: 'Error' });
      else assert.deepEqual(got, { ok: true, value: null });
      assert.equal(await storedToken(page), fresh.token, call);
      await invoke(page, 'get_settings');
      assert.equal(await page.evaluate(() => window.__signedOut), 0, call);
    }
  });

  test('errors carry the status and the service\'s detail, or "HTTP" and the status', async () => {
    await setToken(page, ana.token);
    // [fault, path, expected]
    const TABLE = [
      [null, '/api/nowhere', { ok: false, message: 'Not found', status: 404 }],
      [null, '/api/me/usage/x', { ok: false, message: 'Not found', status: 404 }],
      [{ status: 500, body: {} }, '/api/me/tasks', { ok: false, message: 'HTTP 500', status: 500 }],
      [{ status: 500, body: { detail: '' } }, '/api/me/tasks', { ok: false, message: 'HTTP 500', status: 500 }],
      [{ status: 502, text: '<html><h1>Bad gateway</h1></html>' }, '/api/me/tasks', { ok: false, message: 'HTTP 502', status: 502 }],
      [{ status: 409, body: { detail: 'You have too many apps.' } }, '/api/me/apps', { ok: false, message: 'You have too many apps.', status: 409 }],
      [{ status: 403, body: { detail: 'Wrong password' } }, '/api/memory/export', { ok: false, message: 'Wrong password', status: 403 }],
      [{ status: 422, body: { detail: [{ loc: ['body'], msg: 'field required' }] } }, '/api/me/tasks',
        { ok: false, message: '[{"loc":["body"],"msg":"field required"}]', status: 422 }],
      [{ status: 200, text: 'not json at all' }, '/api/me/tasks', { ok: true, value: {} }],
      [{ status: 204, text: '' }, '/api/me/tasks', { ok: true, value: {} }],
    ];
    for (const [fault, pathname, expected] of TABLE) {
      if (fault) await service.addFault({ path: pathname, ...fault });
      const got = await settled(page, `Vonu.api(${JSON.stringify(pathname)})`);
      if (!got.ok) delete got.name;
      assert.deepEqual(got, expected, `${pathname} ${JSON.stringify(fault)}`);
    }
    assert.equal(await storedToken(page), ana.token, 'none of these signed out');
  });

  test('requests carry the bearer token, a JSON body only when given, and skip the cache', async () => {
    await page.evaluate(() => {
      const original = window.fetch;
      window.__caches = [];
      window.fetch = (url, init) => { window.__caches.push(init && init.cache); return original(url, init); };
    });
    await service.addFault({ path: '/api/me/tasks', method: 'POST', status: 200, body: { id: 7 } });
    await setToken(page, ana.token);
    assert.deepEqual(await settled(page, "Vonu.api('/api/me/tasks', { method: 'POST', body: { text: 'milk & <eggs>' } })"),
      { ok: true, value: { id: 7 } });
    await settled(page, "Vonu.api('/api/me')");
    await setToken(page, null);
    await settled(page, "Vonu.api('/api/me', { keep401: true })");
    await setToken(page, ana.token);
    await settled(page, 'Vonu.refreshUsage()');
    const seen = (await service.requests()).map(({ method, path: p, authorization, content_type }) =>
      [method, p, authorization, content_type]);
    assert.deepEqual(seen, [
      ['POST', '/api/me/tasks', `Bearer ${ana.token}`, 'application/json'],
      ['GET', '/api/me', `Bearer ${ana.token}`, null],
      ['GET', '/api/me', 'Bearer', null], // an empty token; the header itself is always sent
      ['GET', '/api/me/usage', `Bearer ${ana.token}`, null],
    ]);
    assert.deepEqual(await page.evaluate(() => window.__caches), ['no-store', 'no-store', 'no-store', 'no-store']);
  });

  test('usage: kept and announced for the current token; failures announce null; 401 signs out', async () => {
    await page.evaluate(() => {
      window.__usage = [];
      Vonu.onUsage.push((u) => window.__usage.push(u));
    });
    const announced = () => page.evaluate(() => window.__usage.splice(0));

    // No token: nothing is asked, nobody is told.
    await setToken(page, null);
    assert.deepEqual(await settled(page, 'Vonu.refreshUsage()'), { ok: true, value: null });
    assert.deepEqual(await announced(), []);

    await setToken(page, ana.token);
    await service.setUsage('ana', { percent: 81.5, resets_on: '2031-11-01' });
    const usage = { percent: 81.5, level: 'warn', resets_on: '2031-11-01' };
    assert.deepEqual(await settled(page, 'Vonu.refreshUsage()'), { ok: true, value: usage });
    assert.deepEqual(await announced(), [usage]);
    assert.deepEqual(await page.evaluate(() => Vonu.usage), usage);

    // Applying settings again hands the known usage to the listeners too.
    await invoke(page, 'update_settings', { patch: {} });
    await page.waitForFunction(() => window.__usage.length > 0);
    assert.deepEqual(await announced(), [usage]);

    for (const fault of [{ status: 500, body: { detail: 'down' } }, { status: 200, text: 'oops' }]) {
      await service.addFault({ path: '/api/me/usage', ...fault });
      assert.deepEqual(await settled(page, 'Vonu.refreshUsage()'), { ok: true, value: null }, JSON.stringify(fault));
      assert.deepEqual(await announced(), [null], JSON.stringify(fault));
    }
    await page.route(`${builtServiceUrl()}/api/me/usage`, (route) => route.abort('connectionrefused'));
    assert.deepEqual(await settled(page, 'Vonu.refreshUsage()'), { ok: true, value: null });
    assert.deepEqual(await announced(), [null]);
    await page.unroute(`${builtServiceUrl()}/api/me/usage`);

    await service.revokeToken(ana.token);
    assert.deepEqual(await settled(page, 'Vonu.refreshUsage()'), { ok: true, value: null });
    assert.deepEqual(await announced(), [], 'a 401 tells no listener');
    assert.equal(await storedToken(page), null);
  });
});

describe('settings through the harness', { timeout: 120000 }, () => {
  let context;
  let errors;

  beforeEach(async () => {
    context = await newContext();
    errors = [];
  });
  afterEach(async () => {
    await context.close();
    assert.deepEqual(errors, [], 'no page threw');
  });

  async function reset(page) {
    await invoke(page, 'update_settings', {
      patch: { bubble: true, gaze: true, ui_lang: 'en', talk_mode: 'hold', volume: 0.9, theme_name: 'dawn', dashboard_at_login: false },
    });
  }

  const marks = (page) => page.evaluate(() => ({
    bubble: document.getElementById('bubble').getAttribute('aria-checked'),
    lang: [...document.querySelectorAll('#lang button')].map((b) => [b.getAttribute('aria-checked'), b.tabIndex, b.hasAttribute('aria-pressed')]),
    mode: [...document.querySelectorAll('#mode > button')].map((b) => b.getAttribute('aria-pressed')),
    nested: document.getElementById('nested').getAttribute('aria-pressed'),
    volume: document.getElementById('volume').value,
    htmlLang: document.documentElement.lang,
    title: document.getElementById('title').textContent,
    theme: document.documentElement.getAttribute('data-theme-name'),
  }));

  test('the native record reaches the markup, and every change reaches every window', async () => {
    const dash = await openPage(context, 'dashboard', errors);
    await settingsLoaded(dash);
    await reset(dash);
    await invoke(dash, 'update_settings', { patch: { bubble: false, ui_lang: 'ja', talk_mode: 'toggle', volume: 0.25 } });
    const settings = await openPage(context, 'settings', errors);
    await settingsLoaded(settings);
    await dash.waitForFunction(() => document.documentElement.lang === 'ja');
    const japanese = await dash.evaluate(() => VonuI18n.t('set.title'));
    assert.notEqual(japanese, 'Settings');
    const want = {
      bubble: 'false',
      lang: [['false', -1, false], ['false', -1, false], ['true', 0, false]],
      mode: ['false', 'true'],
      nested: null,
      volume: '0.25',
      htmlLang: 'ja',
      title: japanese,
      theme: 'dawn',
    };
    assert.deepEqual(await marks(dash), want, 'the window that was open heard the broadcast');
    assert.deepEqual(await marks(settings), want, 'the new window read the record');

    // A click in one window changes the other through the broadcast.
    await settings.click('#lang button[data-v="es"]');
    await settings.click('#mode button[data-v="hold"]');
    await settings.click('#bubble-label');
    await dash.waitForFunction(() => document.documentElement.lang === 'es'
      && document.getElementById('bubble').getAttribute('aria-checked') === 'true'
      && document.querySelector('#mode [data-v="hold"]').getAttribute('aria-pressed') === 'true');
    assert.equal(await dash.textContent('#title'), await dash.evaluate(() => VonuI18n.t('set.title')));
    assert.notEqual(await dash.textContent('#title'), japanese);
    const record = await invoke(dash, 'get_settings');
    assert.deepEqual([record.ui_lang, record.talk_mode, record.bubble], ['es', 'hold', true]);
    await reset(dash);
  });

  test('controls that may not act do nothing: a switch disabled without launch at login, a button that is not a direct child', async () => {
    const page = await openPage(context, 'dashboard', errors);
    await settingsLoaded(page);
    await reset(page);
    await page.evaluate(() => Vonu.setAutostartUI(false));
    await page.click('#dash-login-label');
    await page.click('#nested');
    await page.$eval('#mode', (el) => el.click()); // the group itself, between its buttons
    // The volume slider saves its numeric value.
    await page.$eval('#volume', (el) => { el.value = '0.4'; el.dispatchEvent(new Event('change', { bubbles: true })); });
    await page.waitForFunction(() => Vonu.settings.volume === 0.4);
    const record = await invoke(page, 'get_settings');
    assert.equal(record.dashboard_at_login, false);
    assert.equal(record.talk_mode, 'hold');
    assert.equal(record.volume, 0.4);
    await reset(page);
  });

  test('arrow keys in a radio group move and select, wrapping round and skipping disabled buttons', async () => {
    const page = await openPage(context, 'dashboard', errors);
    await settingsLoaded(page);
    await reset(page);
    await page.waitForFunction(() => Vonu.settings.theme_name === 'dawn');
    // [key, theme selected after it]
    const STEPS = [
      ['End', 'steampunk'],
      ['ArrowRight', 'dawn'],
      ['ArrowLeft', 'steampunk'],
      ['Home', 'dawn'],
      ['ArrowDown', 'sky'],
      ['ArrowRight', 'clay'], // sun is disabled
      ['ArrowUp', 'sky'],
    ];
    await page.focus('#themes [data-v="dawn"]');
    for (const [key, theme] of STEPS) {
      await page.keyboard.press(key);
      await page.waitForFunction((t) => Vonu.settings.theme_name === t
        && document.documentElement.getAttribute('data-theme-name') === t, theme);
      const state = await page.evaluate(() => ({
        focused: document.activeElement.getAttribute('data-v'),
        checked: [...document.querySelectorAll('#themes [aria-checked="true"]')].map((b) => b.getAttribute('data-v')),
      }));
      assert.deepEqual(state, { focused: theme, checked: [theme] }, `${key} → ${theme}`);
    }
    // Keys outside a radio group are left alone.
    await page.focus('#mode [data-v="hold"]');
    await page.keyboard.press('ArrowRight');
    assert.equal((await invoke(page, 'get_settings')).talk_mode, 'hold');
    await reset(page);
  });

  test('a refused patch shows the native sentence after the lead-in, keeps the record, and the promise still resolves', async () => {
    const page = await openPage(context, 'dashboard', errors);
    await settingsLoaded(page);
    await reset(page);
    const got = await settled(page, "Vonu.setSetting({ theme_name: 'neon', bubble: false })");
    assert.deepEqual(got, { ok: true, value: null });
    assert.deepEqual(await toastsOf(page), [{
      text: "Couldn't save that setting. Theme must be dawn, sky, sun, clay, glass, night or steampunk.",
      err: true, role: 'alert', markup: 0,
    }]);
    assert.equal(await page.evaluate(() => Vonu.settings.bubble), true);
    assert.equal((await invoke(page, 'get_settings')).bubble, true);
  });
});

describe('against a scripted bridge', { timeout: 120000 }, () => {
  let context;
  let errors;

  beforeEach(async () => {
    context = await newContext();
    errors = [];
  });
  afterEach(async () => {
    await context.close();
    assert.deepEqual(errors, [], 'no page threw');
  });

  const open = (answers) => openPage(context, 'dashboard', errors, { init: scriptedShell, initArg: { answers, app: built().app } });

  test('listeners wait for the first record; later ones are called at once, and on every change', async () => {
    const page = await open({ get_settings: { hold: true }, get_autostart: { value: true } });
    await page.evaluate(() => {
      window.__seen = { early: [], late: [], bad: 0 };
      Vonu.onSettings.push(() => { window.__seen.bad++; throw new Error('a broken listener'); });
      Vonu.onSettings.push((r) => window.__seen.early.push(r.bubble));
    });
    assert.deepEqual(await page.evaluate(() => window.__seen), { early: [], late: [], bad: 0 }, 'nothing before the record');
    assert.deepEqual(await page.evaluate(() => Vonu.settings), {});

    await page.evaluate((r) => window.__script.release('get_settings', r), RECORD);
    await page.waitForFunction(() => window.__seen.early.length === 1);
    await page.evaluate(() => Vonu.onSettings.push((r) => window.__seen.late.push(r.bubble)));
    assert.deepEqual(await page.evaluate(() => window.__seen), { early: [true], late: [true], bad: 1 }, 'the late one at once');

    await page.evaluate((r) => window.__script.fire('settings-changed', { ...r, bubble: false }), RECORD);
    assert.deepEqual(await page.evaluate(() => window.__seen), { early: [true, false], late: [true, false], bad: 2 });
    assert.deepEqual(await toastsOf(page), [], 'a throwing listener is logged, not shown');
  });

  test('setSetting: shortcut refusals are shown as they came, others after the lead-in', async () => {
    const page = await open({ get_settings: { value: RECORD }, get_autostart: { value: false } });
    await settingsLoaded(page);
    // [native refusal, toast]
    const TABLE = [
      ["That shortcut can't be used (it is taken by another program). Try another one.",
        "That shortcut can't be used (it is taken by another program). Try another one."],
      ['Shortcut keys need a modifier.', 'Shortcut keys need a modifier.'],
      ['Palette must be dawn, sky, sun or night.', "Couldn't save that setting. Palette must be dawn, sky, sun or night."],
      ['<b>bold</b> & more', "Couldn't save that setting. <b>bold</b> & more"],
    ];
    for (const [refusal, shown] of TABLE) {
      await page.evaluate((e) => { window.__script.answers.update_settings = { error: e }; }, refusal);
      assert.deepEqual(await settled(page, "Vonu.setSetting({ talk_shortcut: 'Alt+X' })"), { ok: true, value: null });
      const toasts = await toastsOf(page);
      assert.deepEqual(toasts.at(-1), { text: shown, err: true, role: 'alert', markup: 0 }, refusal);
    }
    assert.deepEqual(await page.evaluate(() => Vonu.settings), RECORD, 'nothing applied');
    const patches = await page.evaluate(() => window.__script.calls.filter(([c]) => c === 'update_settings').map(([, a]) => a));
    assert.deepEqual(patches, TABLE.map(() => ({ patch: { talk_shortcut: 'Alt+X' } })));
  });

  test('launch at login: a failed read shows off, a click asks for the opposite, a refusal is a toast', async () => {
    const page = await open({ get_settings: { value: RECORD }, get_autostart: { error: 'no launcher' }, set_autostart: { value: true } });
    await settingsLoaded(page);
    await page.waitForFunction(() => window.__script.calls.some(([c]) => c === 'get_autostart'));
    const state = () => page.evaluate(() => ({
      switch: document.getElementById('autostart').getAttribute('aria-checked'),
      row: document.getElementById('login-row').classList.contains('dis'),
      inner: document.getElementById('dash-login').disabled,
    }));
    await page.waitForFunction(() => document.getElementById('login-row').classList.contains('dis'));
    assert.deepEqual(await state(), { switch: 'false', row: true, inner: true });

    await page.click('#autostart');
    await page.waitForFunction(() => document.getElementById('autostart').getAttribute('aria-checked') === 'true');
    assert.deepEqual(await state(), { switch: 'true', row: false, inner: false });

    await page.evaluate(() => { window.__script.answers.set_autostart = { error: 'the autostart folder is read-only' }; });
    await page.click('#autostart');
    await page.waitForFunction(() => document.querySelectorAll('#toasts .toast').length === 1);
    assert.deepEqual(await toastsOf(page), [{
      text: "macOS didn't allow opening at login. the autostart folder is read-only", err: true, role: 'alert', markup: 0,
    }]);
    assert.deepEqual(await state(), { switch: 'true', row: false, inner: false }, 'the switch keeps its state');
    const asked = await page.evaluate(() => window.__script.calls.filter(([c]) => c === 'set_autostart').map(([, a]) => a));
    assert.deepEqual(asked, [{ on: true }, { on: false }]);

    await page.evaluate(() => window.__script.fire('autostart-changed', false));
    assert.deepEqual(await state(), { switch: 'false', row: true, inner: true });
  });

  test('the window appearance follows Reduce transparency once a record is known', async () => {
    const page = await open({ get_settings: { value: { ...RECORD, theme_name: 'glass' } }, get_autostart: { value: false } });
    await settingsLoaded(page);
    const cdp = await context.newCDPSession(page);
    const ops = () => page.evaluate(() => window.__script.windowOps.splice(0));
    await ops();
    await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-transparency', value: 'reduce' }] });
    await page.waitForFunction(() => window.__script.windowOps.length >= 3);
    assert.deepEqual(await ops(), [['setTheme', 'dark'], ['setBackgroundColor', '#0B0B1A'], ['clearEffects']]);
    await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-transparency', value: 'no-preference' }] });
    await page.waitForFunction(() => window.__script.windowOps.length >= 3);
    const back = await ops();
    assert.deepEqual(back.slice(0, 2), [['setTheme', 'dark'], ['setBackgroundColor', '#0B0B1A']]);
    assert.equal(back[2][0], 'setEffects');
    assert.match(JSON.stringify(back[2][1]), /"underWindowBackground"/);
  });

  test('sign-out removes only the token and tells every window', async () => {
    const page = await open({ get_settings: { value: RECORD }, get_autostart: { value: false } });
    await page.evaluate(() => {
      localStorage.setItem('vonu.app.token', 't-1');
      localStorage.setItem('vonu.app.user', 'ana');
    });
    assert.deepEqual(await page.evaluate(() => [Vonu.token(), Vonu.user()]), ['t-1', 'ana']);
    await page.click('#signout-label');
    assert.deepEqual(await page.evaluate(() => [Vonu.token(), Vonu.user(), localStorage.getItem('vonu.app.token')]),
      [null, 'ana', null]);
    assert.deepEqual(await page.evaluate(() => window.__script.emitted), [['signed-out', null]]);
    await page.evaluate(() => localStorage.clear());
    assert.deepEqual(await page.evaluate(() => [Vonu.token(), Vonu.user()]), [null, '']);
  });
});

describe('toasts', { timeout: 60000 }, () => {
  let context;
  let page;

  beforeEach(async () => {
    context = await browser.newContext();
    page = await context.newPage();
    // A clock that moves only when told to.
    await page.clock.install({ time: new Date('2030-01-01T09:00:00') });
    await page.clock.pauseAt(new Date('2030-01-01T09:00:01'));
    await page.addInitScript(scriptedShell, { answers: { get_settings: { value: RECORD }, get_autostart: { value: false } }, app: built().app });
    await page.route(`${harness.url}/dashboard/${PAGE}`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: fixture }));
    await page.goto(`${harness.url}/dashboard/${PAGE}`);
    await settingsLoaded(page);
  });
  afterEach(async () => { await context.close(); });

  test('others vanish after 6 s, errors stay until dismissed; messages are text, newest last', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    await page.evaluate((m) => {
      Vonu.toast('Saved.');
      Vonu.toast(m, 'err');
      Vonu.toast('Copied.', 'info');
    }, hostile);
    assert.deepEqual(await toastsOf(page), [
      { text: 'Saved.', err: false, role: 'status', markup: 0 },
      { text: hostile, err: true, role: 'alert', markup: 0 },
      { text: 'Copied.', err: false, role: 'status', markup: 0 },
    ]);
    await page.clock.runFor(5999);
    assert.equal((await toastsOf(page)).length, 3);
    await page.clock.runFor(1);
    assert.deepEqual((await toastsOf(page)).map((t) => t.text), [hostile]);
    await page.clock.runFor(600000);
    assert.deepEqual((await toastsOf(page)).map((t) => t.text), [hostile]);
    assert.equal(await page.getAttribute('#toasts .toast.err button', 'aria-label'), 'Dismiss');
    await page.click('#toasts .toast.err button');
    assert.deepEqual(await toastsOf(page), []);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('uncaught errors and unhandled rejections become error toasts', async () => {
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = "throw new Error('boom')";
      document.body.appendChild(script);
      queueMicrotask(() => { throw 'a bare text'; });
      Promise.reject(new Error('nobody caught me'));
      Promise.reject('a bare reason');
    });
    await page.waitForFunction(() => document.querySelectorAll('#toasts .toast').length === 4);
    const texts = (await toastsOf(page)).map((t) => [t.text, t.err]).sort();
    assert.deepEqual(texts, [
      ['Something went wrong: a bare reason', true],
      ['Something went wrong: a bare text', true],
      ['Something went wrong: boom', true],
      ['Something went wrong: nobody caught me', true],
    ]);
  });

  test('a page without a toast container shows nothing and does not fail', async () => {
    await page.evaluate(() => document.getElementById('toasts').remove());
    assert.equal(await page.evaluate(() => Vonu.toast('x', 'err') === undefined), true);
  });
});

describe('presentation helpers', { timeout: 60000 }, () => {
  let context;
  let page;

  before(async () => {
    context = await browser.newContext();
    page = await context.newPage();
    await page.addInitScript(scriptedShell, { answers: { get_settings: { value: RECORD }, get_autostart: { value: false } }, app: built().app });
    await page.route(`${harness.url}/dashboard/${PAGE}`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: fixture }));
    await page.goto(`${harness.url}/dashboard/${PAGE}`);
    await settingsLoaded(page);
  });
  after(async () => { await context?.close(); });

  const run = (fn, args) => page.evaluate(([fn, args]) => args.map((a) => Vonu[fn](...a)), [fn, args]);

  test('esc, prettyKeys, emoName', async () => {
    assert.deepEqual(await run('esc', [[`<a href="x">Tom & Jerry's</a>`], [null], [undefined], [0]]),
      ['&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;', '', '', '0']);
    const KEYS = [
      ['Alt+Shift+Space', 'Shift+Alt+Space'], ['Cmd+Shift+K', 'Shift+Super+K'], ['F5', 'F5'], ['', ''], [undefined, ''],
      ['CmdOrCtrl+Option+A', 'Ctrl+Alt+A'], ['CONTROL+super+meta+command+commandorcontrol', 'Ctrl+Super'],
      ['ctrl+alt+Delete', 'Ctrl+Alt+Delete'],
    ];
    assert.deepEqual(await run('prettyKeys', KEYS.map(([k]) => [k])), KEYS.map(([, v]) => v));
    assert.deepEqual(await run('emoName', [['happy'], ['tsundere'], ['Happy'], ['zonked']]), ['happy', 'tsundere', 'Happy', 'zonked']);
    await page.evaluate(() => VonuI18n.set('es'));
    const [happy] = await run('emoName', [['happy']]);
    assert.notEqual(happy, 'happy', 'the Spanish name of the emotion');
    assert.equal(happy, await page.evaluate(() => VonuI18n.t('emo.happy')));
    await page.evaluate(() => VonuI18n.set('en'));
  });

  // What gtk_accelerator_get_label writes for the same chord (GTK 3, US
  // layout): Shift, Ctrl, Alt, Super in that order, whatever the stored order.
  test('prettyKeys names keys as GTK labels them, for every key the shortcut accepts', async () => {
    const KEYS = [
      // modifiers: every stored name, order and case
      ['Shift+Alt+Space', 'Shift+Alt+Space'], ['Super+Ctrl+Shift+Alt+X', 'Shift+Ctrl+Alt+Super+X'],
      ['Meta+Q', 'Super+Q'], ['Command+Q', 'Super+Q'], ['CommandOrControl+Q', 'Ctrl+Q'], ['Control+Q', 'Ctrl+Q'],
      ['Option+Q', 'Alt+Q'], ['SHIFT+q', 'Shift+Q'], [' Alt + Shift +  Space ', 'Shift+Alt+Space'],
      ['Cmd+Meta+Super+X', 'Super+X'],
      // letters, digits, function keys, the numeric pad
      ['Alt+KeyA', 'Alt+A'], ['Alt+z', 'Alt+Z'], ['Alt+Digit7', 'Alt+7'], ['Alt+0', 'Alt+0'], ['F13', 'F13'],
      ['Ctrl+f24', 'Ctrl+F24'], ['Alt+Numpad0', 'Alt+KP 0'], ['Alt+NumpadAdd', 'Alt+KP +'], ['Alt+NumpadSubtract', 'Alt+KP -'],
      ['Alt+NumpadMultiply', 'Alt+KP *'], ['Alt+NumpadDivide', 'Alt+KP /'], ['Alt+NumpadDecimal', 'Alt+KP .'],
      ['Alt+NumpadEnter', 'Alt+KP Enter'], ['Alt+NumpadEqual', 'Alt+KP ='],
      // punctuation by its character, Space and Backslash by name
      ['Ctrl+Minus', 'Ctrl+-'], ['Ctrl+Equal', 'Ctrl+='], ['Ctrl+Backquote', 'Ctrl+`'], ['Ctrl+BracketLeft', 'Ctrl+['],
      ['Ctrl+BracketRight', 'Ctrl+]'], ['Ctrl+Backslash', 'Ctrl+Backslash'], ['Ctrl+Semicolon', 'Ctrl+;'],
      ['Ctrl+Quote', "Ctrl+'"], ['Ctrl+Comma', 'Ctrl+,'], ['Ctrl+Period', 'Ctrl+.'], ['Ctrl+Slash', 'Ctrl+/'],
      ['Ctrl+space', 'Ctrl+Space'],
      // named keys, both spellings where the shortcut takes two
      ['Alt+Enter', 'Alt+Return'], ['Alt+Return', 'Alt+Return'], ['Alt+Tab', 'Alt+Tab'], ['Alt+Backspace', 'Alt+BackSpace'],
      ['Alt+Escape', 'Alt+Escape'], ['Alt+Esc', 'Alt+Escape'], ['Alt+Delete', 'Alt+Delete'], ['Alt+Insert', 'Alt+Insert'],
      ['Alt+Home', 'Alt+Home'], ['Alt+End', 'Alt+End'], ['Alt+PageUp', 'Alt+Page Up'], ['Alt+PageDown', 'Alt+Page Down'],
      ['Alt+ArrowUp', 'Alt+Up'], ['Alt+Up', 'Alt+Up'], ['Alt+ArrowDown', 'Alt+Down'], ['Alt+ArrowLeft', 'Alt+Left'],
      ['Alt+Right', 'Alt+Right'], ['Alt+PrintScreen', 'Alt+Print'], ['Alt+ScrollLock', 'Alt+Scroll Lock'],
      ['Alt+Pause', 'Alt+Pause'], ['Alt+ContextMenu', 'Alt+Menu'],
      // what it does not know stays as written, inherited names included
      ['Alt+IntlBackslash', 'Alt+IntlBackslash'], ['Alt+Keyboard', 'Alt+Keyboard'], ['Alt+constructor', 'Alt+constructor'],
      ['Alt+__proto__', 'Alt+__proto__'], ['Alt+KeyAB', 'Alt+KeyAB'], ['Alt+Digit', 'Alt+Digit'],
    ];
    const got = await run('prettyKeys', KEYS.map(([k]) => [k]));
    KEYS.forEach(([stored, label], i) => assert.equal(got[i], label, stored));
  });

  test('toolInfo: the first matching pattern decides the kind', async () => {
    const TOOLS = [
      ['send_email', 'email', 'Email'], ['gmail_draft', 'email', 'Email'], ['web_search', 'search', 'Searching'],
      ['YouTube_Play', 'search', 'Searching'], ['homekit_lights', 'home', 'Home'], ['home_scene', 'home', 'Home'],
      ['get_time', 'clock', 'Clock'], ['update_time', 'clock', 'Clock'], ['calendar_reminder', 'reminder', 'Reminders'],
      ['add_task', 'reminder', 'Reminders'], ['music_search', 'search', 'Searching'], ['spotify_play', 'music', 'Music'],
      ['HomePod_volume', 'music', 'Music'], ['weather_now', 'weather', 'Weather'], ['calendar_list', 'calendar', 'Calendar'],
      ['save_idea', 'notes', 'Notes'], ['notebook', 'notes', 'Notes'], ['do_the_thing', 'generic', 'do the thing'],
      ['', 'generic', 'tool'], [null, 'generic', 'tool'], ['homestead', 'generic', 'homestead'],
    ];
    const got = await page.evaluate((names) => names.map((n) => {
      const info = Vonu.toolInfo(n);
      return [info.kind, info.label, /^<svg class="i"[^>]*aria-hidden="true"/.test(info.icon)];
    }), TOOLS.map(([n]) => n));
    assert.deepEqual(got, TOOLS.map(([, kind, label]) => [kind, label, true]));
  });

  test('preferredNameBlocked refuses pet names however they are written', async () => {
    const NAMES = [
      ['  Mi   Amor  ', true], ['babe!!!', true], ['My-Love!', true], ['Cariño', true], ['CORAZÓN', true],
      ['my_darling', true], ['ＢＡＢＥ', true], ['ダーリン', true], ['愛しい人', true], ['Bebé 💕', true],
      ['Ana', false], ['my lovely', false], ['lovebird', false], ['', false], [null, false],
    ];
    assert.deepEqual(await run('preferredNameBlocked', NAMES.map(([n]) => [n])), NAMES.map(([, b]) => b));
  });

  test('usageHTML: clamped meter, level note, reset day in the interface language, all text escaped', async () => {
    const meter = (usage, compact, lang = 'en') => page.evaluate(([usage, compact, lang]) => {
      VonuI18n.set(lang);
      const box = document.createElement('div');
      box.innerHTML = Vonu.usageHTML(usage, compact);
      const bar = box.querySelector('.bar');
      const result = {
        big: box.querySelector('.spend .big')?.textContent ?? null,
        bar: bar && [bar.className, bar.getAttribute('role'), bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-label'),
          bar.firstElementChild.style.width],
        caption: box.querySelector('p.cap').textContent,
        elements: box.querySelectorAll('*').length,
      };
      VonuI18n.set('en');
      return result;
    }, [usage, compact, lang]);

    assert.deepEqual(await meter({ percent: 104.6, level: 'err', resets_on: '2026-11-01' }, false), {
      big: '100%',
      bar: ['bar err', 'meter', '100', 'This month', '100%'],
      caption: 'Almost at this month\'s limit. Resets November 1.',
      elements: 6,
    });
    assert.deepEqual(await meter({ percent: 42.25, level: 'warn' }, true), {
      big: null,
      bar: ['bar warn', 'meter', '42', 'This month', '42.3%'],
      caption: '42% used · Getting close to this month\'s limit. ',
      elements: 3,
    });
    assert.deepEqual(await meter({ percent: 'lots', level: 'ok', resets_on: '<img src=x onerror=alert(1)>' }, false), {
      big: '0%',
      bar: ['bar', 'meter', '0', 'This month', '0%'],
      caption: '',
      elements: 6,
    });
    assert.deepEqual(await meter(null, false), { big: null, bar: null, caption: "Usage isn't available right now.", elements: 1 });
    const es = await meter({ percent: 10, resets_on: '2026-11-01' }, true, 'es');
    assert.match(es.caption, /noviembre/, 'the month in Spanish');
  });
});
