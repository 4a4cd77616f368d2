// The update check as the pages make it, in Chromium with the page clock in
// the test's hand: the dashboard's quiet check once a launch, 20 s in, at
// most once in 20 hours and never when it is switched off.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser } from '../lib/browser.mjs';
import { built } from '../lib/build.mjs';
import { startHarness } from '../lib/harness.mjs';
import { scriptedShell } from '../lib/scripted-shell.mjs';
import { startService } from '../lib/service.mjs';

const HOUR = 3600000;
// Waits poll by the interval: animation frames stand still with the clock.
const POLL = { polling: 50 };
const START = Date.parse('2026-10-25T09:30:00Z');
const FOUND = { available: true, current: '0.7.2', version: '0.7.3', notes: 'Zib blinks.', date: null };
const NOTHING = { available: false, current: '0.7.2', version: null, notes: null, date: null };

let browser;
let harness;
let service;

before(async () => {
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
  harness = await startHarness({ args: ['--service-host', service.host] });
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

function seed(storage) {
  if (sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  localStorage.clear();
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
}

describe('the dashboard\'s quiet check', { timeout: 120000 }, () => {
  // The dashboard loaded with its clock stopped at START, so its script starts there.
  async function dashboard({ storage = {}, answer = { value: FOUND } } = {}) {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.clock.install({ time: START - 1000 });
    await page.clock.pauseAt(START);
    await page.addInitScript(seed, storage);
    await page.addInitScript(scriptedShell, { answers: { update_check: answer }, settings: { ui_lang: 'en' },
      app: built().app, serviceHost: service.host });
    await page.goto(`${harness.url}/dashboard/dashboard.html`);
    await page.waitForFunction(() => window.Vonu && window.Vonu.desk);
    return page;
  }
  const checks = (page) => page.evaluate(() => window.__log.filter((e) => e.kind === 'invoke' && e.cmd === 'update_check').length);
  const toasts = (page) => page.$$eval('#toasts .toast p', (list) => list.map((p) => p.textContent));
  const last = (page) => page.evaluate(() => localStorage.getItem('qv.updates.last'));

  const cases = [
    { name: 'checked 19 hours ago: nothing', storage: { 'qv.updates.last': String(START - 19 * HOUR) }, checks: false },
    { name: 'checked 21 hours ago: checks', storage: { 'qv.updates.last': String(START - 21 * HOUR) }, checks: true },
    { name: 'never checked: checks', storage: {}, checks: true },
    { name: 'a last time that is no number counts as never', storage: { 'qv.updates.last': 'soon' }, checks: true },
    { name: 'switched off: never', storage: { 'qv.updates.auto': '0' }, checks: false },
    { name: 'switched off, 21 hours on: never', storage: { 'qv.updates.auto': '0', 'qv.updates.last': String(START - 21 * HOUR) },
      checks: false },
    { name: 'any other switch value is on', storage: { 'qv.updates.auto': '1' }, checks: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await dashboard({ storage: c.storage });
      await page.clock.runFor(19999);
      assert.equal(await checks(page), 0, 'not before 20 s');
      await page.clock.runFor(1);
      if (c.checks) {
        await page.waitForFunction(() => document.querySelectorAll('#toasts .toast').length > 0, null, POLL);
        assert.equal(await checks(page), 1);
        assert.deepEqual(await toasts(page), ['Tembrolin 0.7.3 is available. Open Settings › About to update.']);
        assert.equal(await last(page), String(START + 20000));
      }
      // Once a launch at most, however long it runs: a day on, every timer due has fired.
      await page.clock.fastForward(25 * HOUR);
      await page.clock.runFor(60000);
      assert.equal(await checks(page), c.checks ? 1 : 0);
      if (!c.checks) assert.equal(await last(page), c.storage['qv.updates.last'] ?? null);
    });
  }

  test('nothing newer is remembered without a toast; a failure is not remembered', async () => {
    const quiet = await dashboard({ answer: { value: NOTHING } });
    await quiet.clock.runFor(20000);
    await quiet.waitForFunction(() => localStorage.getItem('qv.updates.last') !== null, null, POLL);
    assert.equal(await last(quiet), String(START + 20000));
    assert.deepEqual(await toasts(quiet), []);
    await quiet.close();

    const before = String(START - 30 * HOUR);
    const failing = await dashboard({ storage: { 'qv.updates.last': before },
      answer: { error: "Couldn't fetch the release manifest: Could not resolve host." } });
    await failing.clock.runFor(20000);
    await failing.waitForFunction(() => window.__log.some((e) => e.cmd === 'update_check'), null, POLL);
    // The refusal is taken in the same turn; a page that stored or showed anything would have by now.
    await failing.clock.runFor(1000);
    assert.equal(await last(failing), before);
    assert.deepEqual(await toasts(failing), []);
  });
});
