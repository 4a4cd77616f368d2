// The updater as the pages show it, in Chromium with the page clock in the
// test's hand: the dashboard's quiet check once a launch, 20 s in, at most
// once in 20 hours and never when it is switched off; the Settings page's
// updates box in every phase, with its progress.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { built } from '../lib/build.mjs';
import { scriptedShell } from '../lib/scripted-shell.mjs';
import { startPageStack, stopPageStack } from '../lib/page-stack.mjs';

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
  ({ browser, harness, service } = await startPageStack());
});
after(() => stopPageStack({ browser, harness, service }));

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

describe('the About pane\'s updates box', { timeout: 120000 }, () => {
  // The Settings page on a scripted bridge: `answers` as scriptedShell takes them.
  async function settings(answers = {}) {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.clock.install({ time: START - 1000 });
    await page.clock.pauseAt(START);
    await page.addInitScript(seed, {});
    await page.addInitScript(scriptedShell, { answers: { update_status: { value: { installing: false, ready: null } },
      update_ui_requested: { value: false }, ...answers }, settings: { ui_lang: 'en' }, app: built().app, serviceHost: service.host });
    await page.goto(`${harness.url}/settings/settings.html`);
    await page.waitForFunction(() => window.Vonu && window.VonuSettings, null, POLL);
    return page;
  }
  // What the box shows: its lines, its button and which rows are shown.
  const box = (page) => page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (el) => !el.hidden && el.offsetParent !== null;
    return {
      state: $('updState').textContent, sub: $('updSub').textContent,
      button: shown($('updBtn')) ? $('updBtn').textContent : null, secondary: $('updBtn').classList.contains('sec'),
      disabled: $('updBtn').disabled, progress: shown($('updProgress')), bar: $('updBar').style.width,
      pct: $('updPct').textContent, notes: shown($('updNotesRow')) ? $('updNotes').textContent : null,
      auto: $('updAuto').getAttribute('aria-checked'),
    };
  });
  const click = (page) => page.evaluate(() => document.getElementById('updBtn').click());
  const release = (page, cmd, outcome) => page.evaluate(([c, o]) => window.__script.release(c, o), [cmd, outcome]);
  const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__script.fire(e, p), [event, payload]);

  test('each phase\'s texts, from idle through a check to an installed release', async () => {
    const page = await settings({ update_check: { hold: true }, update_install: { hold: true } });
    await page.evaluate(() => window.VonuSettings.showTab('about'));
    assert.deepEqual(await box(page), { state: 'Check for a newer Tembrolin.', sub: '', button: 'Check for updates', secondary: true,
      disabled: false, progress: false, bar: '', pct: '', notes: null, auto: 'true' });

    await click(page);
    assert.deepEqual({ ...(await box(page)) }, { state: 'Checking for updates…', sub: '', button: 'Check for updates', secondary: true,
      disabled: true, progress: false, bar: '', pct: '', notes: null, auto: 'true' });
    await release(page, 'update_check', { value: { available: false, current: '0.7.2', version: null, notes: null, date: null } });
    await page.waitForFunction(() => /up to date/.test(document.getElementById('updState').textContent), null, POLL);
    assert.deepEqual(await box(page), { state: 'You’re up to date (0.7.2).', sub: 'Checked just now.', button: 'Check for updates',
      secondary: true, disabled: false, progress: false, bar: '', pct: '', notes: null, auto: 'true' });
    assert.equal(await page.evaluate(() => localStorage.getItem('qv.updates.last')), String(START));

    await click(page);
    await release(page, 'update_check', { value: { available: true, current: '0.7.2', version: '0.7.3', notes: 'Zib blinks.\nFaster.',
      date: null } });
    await page.waitForFunction(() => /is available/.test(document.getElementById('updState').textContent), null, POLL);
    assert.deepEqual(await box(page), { state: 'Tembrolin 0.7.3 is available.', sub: '', button: 'Download and install',
      secondary: false, disabled: false, progress: false, bar: '', pct: '', notes: 'Zib blinks.\nFaster.', auto: 'true' });

    await click(page);
    assert.deepEqual(await box(page), { state: 'Downloading Tembrolin 0.7.3…', sub: '', button: null, secondary: true,
      disabled: false, progress: true, bar: '0%', pct: '', notes: 'Zib blinks.\nFaster.', auto: 'true' });
    // With a length: the share, rounded; without one: half a bar and the mebibytes so far.
    const progress = [
      [{ downloaded: 512, total: 1024 }, '50%', '50%'],
      [{ downloaded: 1023, total: 1024 }, '100%', '100%'],
      [{ downloaded: 2048, total: 1024 }, '100%', '100%'],
      [{ downloaded: 1, total: 3 }, '33%', '33%'],
      [{ downloaded: 12.4 * 1048576, total: null }, '50%', '12 MB'],
      [{ downloaded: 12.6 * 1048576, total: null }, '50%', '13 MB'],
      [{ downloaded: 5, total: 0 }, '50%', '0 MB'],
    ];
    for (const [payload, bar, pct] of progress) {
      await fire(page, 'update-progress', payload);
      const seen = await box(page);
      assert.deepEqual([seen.bar, seen.pct], [bar, pct], JSON.stringify(payload));
    }

    await fire(page, 'update-status', { installing: false, ready: '0.7.3' });
    await release(page, 'update_install', { value: null });
    await page.waitForFunction(() => /is ready/.test(document.getElementById('updState').textContent), null, POLL);
    assert.deepEqual(await box(page), { state: 'Tembrolin 0.7.3 is ready.', sub: '', button: 'Restart to update', secondary: false,
      disabled: false, progress: false, bar: '50%', pct: '0 MB', notes: 'Zib blinks.\nFaster.', auto: 'true' });
    await click(page);
    assert.equal(await page.evaluate(() => window.__log.filter((e) => e.cmd === 'update_restart').length), 1);
  });

  test('a failure shows the lead-in and the first 160 characters of why; the switch stores "0" and removes it', async () => {
    const why = `Couldn't fetch the release manifest: ${'x'.repeat(200)}`;
    const page = await settings({ update_check: { error: why } });
    await page.evaluate(() => window.VonuSettings.showTab('about'));
    await click(page);
    await page.waitForFunction(() => /Couldn’t check/.test(document.getElementById('updState').textContent), null, POLL);
    const seen = await box(page);
    assert.equal(seen.state, 'Couldn’t check for updates. Try again later.');
    assert.equal(seen.sub, why.slice(0, 160));
    assert.deepEqual([seen.button, seen.secondary], ['Check for updates', true]);

    await page.evaluate(() => document.getElementById('updAuto').click());
    assert.equal(await page.evaluate(() => localStorage.getItem('qv.updates.auto')), '0');
    assert.equal((await box(page)).auto, 'false');
    await page.evaluate(() => document.getElementById('updAuto').click());
    assert.equal(await page.evaluate(() => localStorage.getItem('qv.updates.auto')), null);
    assert.equal((await box(page)).auto, 'true');
  });

  test('opened while an install runs it shows the download, and after one the restart', async () => {
    const running = await settings({ update_status: { value: { installing: true, ready: null } } });
    await running.waitForFunction(() => /Downloading/.test(document.getElementById('updState').textContent), null, POLL);
    await fire(running, 'update-status', { installing: false, ready: null });
    assert.equal((await box(running)).state, 'Couldn’t check for updates. Try again later.');
    await running.close();

    const done = await settings({ update_status: { value: { installing: false, ready: '0.7.3' } } });
    await done.waitForFunction(() => /is ready/.test(document.getElementById('updState').textContent), null, POLL);
    await done.evaluate(() => window.VonuSettings.showTab('about'));
    assert.equal((await box(done)).button, 'Restart to update');
  });
});
