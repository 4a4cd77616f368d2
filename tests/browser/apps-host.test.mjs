// The mini-app host in Chromium against the harness and the local companion
// service: apps mounted in sandboxed frames served from the service's
// origin (a probe page of the test's, or the service's own sample app), the
// frame protocol marked `qv` = 1, storage through the service, the link and
// toast rules, the address and title fallbacks, and a frame that tries to
// leave the service's origin.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser } from '../lib/browser.mjs';
import { startHarness } from '../lib/harness.mjs';
import { startService } from '../lib/service.mjs';

let browser;
let harness;
let service;
let configDir;

before(async () => {
  configDir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-apps-'));
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
  harness = await startHarness({ args: ['--service-host', service.host, '--config-dir', configDir] });
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop()]);
  if (configDir) await rm(configDir, { recursive: true, force: true });
});

// A probe app: it keeps what the host sends and lets the test post.
const PROBE = `<!doctype html><title>probe</title><script>
  window.got = [];
  addEventListener('message', (e) => { if (e.source === parent) got.push(e.data); });
</script>`;

let context;
let errors;
let outside;

beforeEach(async () => {
  await service.reset();
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 820 }, locale: 'en-US' });
  await context.grantPermissions(['local-network-access']);
  errors = [];
  outside = [];
  await context.route(`${service.url}/apps/probe*/**`, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: PROBE }));
  await context.route('https://evil.example/**', (route) => {
    outside.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'text/html', body: '<p>elsewhere</p>' });
  });
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

function seed(token) {
  if (window !== window.top || sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  localStorage.clear();
  if (token) localStorage.setItem('vonu.app.token', token);
}

async function dashboard(token = null) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(seed, token);
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await page.waitForFunction(() => window.QvAppsHost && window.Vonu && Object.keys(Vonu.settings).length > 0);
  return page;
}

// Mounts `app` with options that record toasts and links; answers the
// probe's frame once it has loaded.
async function mountProbe(page, app, size) {
  await page.evaluate(({ app, size }) => {
    window.__toasts = [];
    window.__opened = [];
    const box = document.createElement('div');
    box.id = `box-${app.id}`;
    // In view: the frame loads lazily.
    box.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px;z-index:999;display:flex';
    document.body.appendChild(box);
    window.__handle = QvAppsHost.mount(box, app, {
      base: Vonu.API, size, api: Vonu.api, locale: () => 'en',
      theme: () => ({ mode: 'light', palette: 'dawn', vars: { '--fg-1': '#111' } }),
      toast: (text) => window.__toasts.push(text), openUrl: (url) => window.__opened.push(url),
    });
  }, { app, size });
  const frame = await waitForFrame(page, (f) => f.url().includes(`/apps/${app.id}/`));
  await frame.waitForFunction(() => window.got && window.got.some((m) => m.type === 'init'));
  return frame;
}

function waitForFrame(page, match) {
  return new Promise((resolve) => {
    const check = () => {
      const found = page.frames().find(match);
      if (!found) return;
      page.off('framenavigated', check);
      resolve(found);
    };
    page.on('framenavigated', check);
    check();
  });
}

const probe = (id = 'probe', extra = {}) => ({ id, name: { en: 'Probe', ja: 'プローブ' }, url: `/apps/${id}/index.html`, version: '3', ...extra });
const send = (frame, message) => frame.evaluate((m) => parent.postMessage(m, '*'), message);
const got = (frame, type) => frame.evaluate((t) => got.filter((m) => m.type === t), type);
// The next message of `type` the probe receives after `count` of them.
const nextOf = (frame, type, count) => frame.waitForFunction(([t, n]) => got.filter((m) => m.type === t).length > n, [type, count]);

describe('the frame and the protocol', () => {
  test('the frame: exact sandbox, no referrer, lazy, encoded version; hello answers init with the app, locale, theme and size', async () => {
    const page = await dashboard();
    const frame = await mountProbe(page, probe('probe', { version: 'a b&c' }), 'w2');
    const attrs = await page.$eval('.qvapp-frame', (f) => ({ cls: f.className, sandbox: f.getAttribute('sandbox'), referrer: f.getAttribute('referrerpolicy'),
      loading: f.getAttribute('loading'), src: f.getAttribute('src'), title: f.title }));
    assert.deepEqual(attrs, { cls: 'qvapp-frame', sandbox: 'allow-scripts allow-forms allow-popups', referrer: 'no-referrer', loading: 'lazy',
      src: `${service.url}/apps/probe/index.html?v=a%20b%26c`, title: 'Probe' });
    const before = (await got(frame, 'init')).length;
    await send(frame, { qv: 1, type: 'hello' });
    await nextOf(frame, 'init', before);
    const init = (await got(frame, 'init')).at(-1);
    assert.deepEqual(init, { type: 'init', appId: 'probe', locale: 'en', theme: { mode: 'light', palette: 'dawn', vars: { '--fg-1': '#111' } },
      size: 'w2', qv: 1 });
    await page.evaluate(() => window.__handle.update({ size: 'l', theme: { mode: 'dark' }, locale: 'ja' }));
    await frame.waitForFunction(() => got.some((m) => m.type === 'locale'));
    assert.deepEqual((await frame.evaluate(() => got)).slice(-3).map((m) => [m.type, m.size || m.theme || m.locale]),
      [['size', 'l'], ['theme', { mode: 'dark' }], ['locale', 'ja']]);
    assert.equal(await page.evaluate(() => window.__handle.size), 'l');
  });

  test('messages from another frame, from the page itself and with qv "1" are ignored', async () => {
    const page = await dashboard();
    const frame = await mountProbe(page, probe());
    await page.evaluate((src) => {
      const other = document.createElement('iframe');
      other.src = src;
      other.style.cssText = 'position:fixed;right:0;top:0;width:100px;height:100px;z-index:999';
      document.body.appendChild(other);
    }, `${service.url}/apps/probe-other/index.html`);
    const other = await waitForFrame(page, (f) => f.url().includes('/apps/probe-other/'));
    await other.waitForFunction(() => window.got);
    await send(other, { qv: 1, type: 'toast', text: 'from another frame' });
    await page.evaluate(() => window.postMessage({ qv: 1, type: 'toast', text: 'from the page' }, '*'));
    for (const message of [{ qv: '1', type: 'toast', text: 'qv as text' }, { type: 'toast', text: 'no mark' }, { qv: 1, type: 7 },
      { qv: 1, type: 'storage.wipe' }, 'a string']) await send(frame, message);
    await send(frame, { qv: 1, type: 'toast', text: 'the real one' });
    await page.waitForFunction(() => window.__toasts.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__toasts), ['the real one']);
  });

  test('storage: null is a bad value and sends nothing, a list is accepted, get reads back; each answer keeps its id', async () => {
    const { token } = await service.addUser({ username: 'ana' });
    const page = await dashboard(token);
    await page.waitForFunction(() => document.getElementById('loginView').hidden);
    const frame = await mountProbe(page, probe());
    const result = async (message) => {
      const n = (await got(frame, 'result')).length;
      await send(frame, { qv: 1, ...message });
      await nextOf(frame, 'result', n);
      return (await got(frame, 'result')).at(-1);
    };
    assert.deepEqual(await result({ type: 'storage.get', id: 'g0' }), { type: 'result', id: 'g0', value: {}, error: null, qv: 1 });
    assert.deepEqual(await result({ type: 'storage.set', id: 's1', value: null }), { type: 'result', id: 's1', value: null, error: 'bad value', qv: 1 });
    assert.deepEqual(await result({ type: 'storage.set', id: 's2' }), { type: 'result', id: 's2', value: null, error: 'bad value', qv: 1 });
    assert.equal((await service.requests()).filter((r) => r.method === 'PUT').length, 0, 'nothing reached the service');
    assert.deepEqual(await result({ type: 'storage.set', id: 's3', value: [1, 'two'] }), { type: 'result', id: 's3', value: true, error: null, qv: 1 });
    assert.deepEqual(await result({ type: 'storage.get', id: 'g1' }), { type: 'result', id: 'g1', value: [1, 'two'], error: null, qv: 1 });
    assert.deepEqual((await service.requests()).filter((r) => r.method === 'PUT').map((r) => r.path), ['/api/me/apps/probe/data']);
    await service.addFault({ path: '/api/me/apps/probe/data', method: 'GET', status: 500, body: { detail: 'Storage is down' } });
    assert.deepEqual(await result({ type: 'storage.get', id: 'g2' }), { type: 'result', id: 'g2', value: null, error: 'Storage is down', qv: 1 });
  });

  test('links: only https without white space, any letter case; toasts: the first 140 characters, empty ones dropped', async () => {
    const page = await dashboard();
    const frame = await mountProbe(page, probe());
    for (const url of ['https://example.com/a b', 'http://example.com/', 'javascript:alert(1)', 'https://', ' https://example.com/',
      'HTTPS://EXAMPLE.COM/Up', 'https://example.com/ok', undefined]) await send(frame, { qv: 1, type: 'openUrl', url });
    const long = 'x'.repeat(130) + 'abcdefghijklmnopqrst'.repeat(3);
    for (const text of ['', undefined, long]) await send(frame, { qv: 1, type: 'toast', text });
    await send(frame, { qv: 1, type: 'toast', text: 'end' });
    await page.waitForFunction(() => window.__toasts.includes('end'));
    assert.deepEqual(await page.evaluate(() => window.__opened), ['HTTPS://EXAMPLE.COM/Up', 'https://example.com/ok']);
    const toasts = await page.evaluate(() => window.__toasts);
    assert.deepEqual(toasts, [long.slice(0, 140), 'end']);
    assert.equal(toasts[0].length, 140);
  });
});

describe('addresses and titles', () => {
  test('a missing version loads with 1; the title falls back to English, then the id', async () => {
    const page = await dashboard();
    const cases = [
      [{ id: 'probe-a', name: { en: 'English', es: 'Español' }, url: '/apps/probe-a/index.html' }, 'English', '?v=1'],
      [{ id: 'probe-b', url: '/apps/probe-b/index.html', version: '' }, 'probe-b', '?v=1'],
      [{ id: 'probe-c', name: { en: 'C', ja: 'シー' }, url: '/apps/probe-c/index.html', version: 2 }, 'シー', '?v=2'],
    ];
    const looks = await page.evaluate((list) => list.map(([app]) => {
      const box = document.createElement('div');
      document.body.appendChild(box);
      const handle = QvAppsHost.mount(box, app, { base: Vonu.API, api: Vonu.api, locale: () => 'ja', theme: () => ({}) });
      const look = { title: handle.frame.title, src: handle.frame.getAttribute('src'), size: handle.size };
      handle.destroy();
      return look;
    }), cases);
    assert.deepEqual(looks, cases.map(([app, title, v]) => ({ title, src: `${service.url}${app.url}${v}`, size: 's' })));
    assert.equal(await page.evaluate(() => QvAppsHost.mounted.length), 0);
    assert.equal(await page.$('.qvapp-frame'), null, 'destroy removes the frame');
  });

  test('an app address that would leave the service\'s host or path loads nothing', async () => {
    const page = await dashboard();
    const urls = ['//evil.example/x', '@evil.example/x', 'https://evil.example/', '/apps/../../x', '/apps/%2e%2e/x', '/a\\..\\b', '/apps/x?y=1',
      '/apps/%2F%2Fevil/x', ''];
    const srcs = await page.evaluate((list) => list.map((url) => {
      const box = document.createElement('div');
      document.body.appendChild(box);
      const handle = QvAppsHost.mount(box, { id: 'x', url }, { base: Vonu.API, api: Vonu.api, locale: () => 'en', theme: () => ({}) });
      const src = handle.frame.getAttribute('src');
      handle.destroy();
      return src;
    }), urls);
    assert.deepEqual(srcs, urls.map(() => null));
    assert.deepEqual(outside, []);
  });

  test('a frame that tries to navigate elsewhere is stopped', async () => {
    const page = await dashboard();
    const frame = await mountProbe(page, probe());
    await page.evaluate(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.blockedURI));
    });
    await frame.evaluate(() => { location.href = 'https://evil.example/page'; });
    await page.waitForFunction(() => window.__violations.length > 0);
    assert.deepEqual(outside, [], 'nothing was asked of the other host');
    assert.match(await page.evaluate(() => window.__violations[0]), /^https:\/\/evil\.example/);
    assert.equal(page.frames().some((f) => f.url().startsWith('https://evil.example')), false);
  });
});

test('the sample app in the grid: it greets, counts waves in its storage and toasts through the dashboard', async () => {
  await service.setFeatures({ apps: true });
  await service.setCatalog([{ id: 'hello', name: { en: 'Hello' }, url: '/apps/hello/index.html', version: '1', icon: 'icon.svg', sizes: ['s', 'w2'] }]);
  await service.addUser({ username: 'ana' });
  await service.setInstalled('ana', [{ id: 'hello', size: 's', added_at: '2026-03-01T10:00:00Z', version: '1' }]);
  const { token } = await service.addToken('ana');
  const page = await dashboard(token);
  await page.waitForSelector('.w[data-id="app:hello"] .qvapp-frame');
  const app = await waitForFrame(page, (f) => f.url().includes('/apps/hello/'));
  await app.waitForFunction(() => document.getElementById('count').textContent === '0 waves · s');
  await app.click('#wave');
  await page.waitForSelector('.toast:not(.err)');
  assert.equal(await page.textContent('.toast:not(.err) p'), 'Hello! ×1');
  const stored = await service.request('GET', '/api/me/apps/hello/data', { headers: { Authorization: `Bearer ${token}` } });
  assert.deepEqual(stored.json, { data: { waves: 1 } });
});
