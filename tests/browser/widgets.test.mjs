// The dashboard's widget grid in Chromium against the harness (the real
// native core) and the local companion service, in a fixed time zone with
// the page's clock under the test's hand: the layout and its upgrade, drag
// and drop, sizes, reminders, thoughts, activity, the mini-app cells and the
// sheet, answers that come too late, and what the grid looks like.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser } from '../lib/browser.mjs';
import { built } from '../lib/build.mjs';
import { pauseClock } from '../lib/clock.mjs';
import { startHarness } from '../lib/harness.mjs';
import { scriptedShell } from '../lib/scripted-shell.mjs';
import { startService } from '../lib/service.mjs';

const ZONE = 'Europe/Madrid';
// 09:00 in Madrid on a Tuesday.
const NOW = new Date('2026-03-10T08:00:00Z');
const LAYOUT = 'vonu.app.layout.v2';
const SHOTS = path.join(os.tmpdir(), 'tembrolin-widget-shots');

let browser;
let harness;
let service;
let configDir;

before(async () => {
  configDir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-widgets-'));
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
  harness = await startHarness({ args: ['--service-host', service.host, '--config-dir', configDir] });
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop()]);
  if (configDir) await rm(configDir, { recursive: true, force: true });
});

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
  if (window !== window.top || sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  localStorage.clear();
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
}

// The dashboard with its clock standing at `now` (timers still run) and
// local storage seeded once per tab.
async function openDashboard({ token = null, storage = {}, now = NOW } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.clock.setFixedTime(now);
  await page.addInitScript(seed, token ? { ...storage, 'vonu.app.token': token } : storage);
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await page.waitForFunction(() => window.Vonu && window.VonuWidgets && Object.keys(window.Vonu.settings).length > 0);
  await page.waitForFunction(() => document.querySelectorAll('#wgrid > .w').length > 0);
  return page;
}

async function signedIn(username, options = {}) {
  const { token } = await service.addUser({ username });
  const page = await openDashboard({ ...options, token });
  await page.waitForFunction(() => document.getElementById('loginView').hidden);
  return { page, token };
}

const cells = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#wgrid > .w'))
  .map((c) => `${c.getAttribute('data-id')}:${c.getAttribute('data-size')}`));
const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), LAYOUT);
const layoutOf = (order, hidden) => JSON.stringify({ order: order.map(([id, size]) => ({ id, size })), hidden });
const tasksLoaded = (page) => page.waitForFunction(() => /open/.test(document.getElementById('remSub')?.textContent || ''));
const count = async (method, pathname) => (await service.requests()).filter((r) => r.method === method && r.path.startsWith(pathname)).length;

// Settings go through the harness's native record, which outlives a page:
// each change is undone before the test ends.
async function withSettings(page, patch, fn) {
  const before = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, Vonu.settings[k]])), Object.keys(patch));
  try {
    await page.evaluate((p) => Vonu.setSetting(p), patch);
    return await fn();
  } finally {
    await page.evaluate((p) => Vonu.setSetting(p), before);
  }
}

describe('layout', () => {
  test('reading the stored layout: widgets it predates are appended, hidden ones stay hidden, anything unreadable is the default', async () => {
    const DEFAULT = ['reminders:t', 'thoughts:s', 'nowplaying:s', 'usage:s', 'memory:s', 'activity:w2'];
    const cases = [
      { stored: layoutOf([['reminders', 't'], ['nowplaying', 'l']], ['thoughts']),
        grid: ['reminders:t', 'nowplaying:l', 'usage:s', 'memory:s', 'activity:w2'], hidden: "+ Zib's thoughts" },
      { stored: layoutOf([['activity', 's'], ['usage', 'xl'], ['gone', 's']], ['memory', 'app:old']),
        grid: ['activity:s', 'usage:s', 'reminders:t', 'thoughts:s', 'nowplaying:s'], hidden: "+ Zib's memory" },
      { stored: '{"order": [', grid: DEFAULT, hidden: '—' },
      { stored: JSON.stringify({ order: [{ id: 'usage', size: 's' }] }), grid: DEFAULT, hidden: '—' },
      { stored: null, grid: DEFAULT, hidden: '—' },
    ];
    for (const c of cases) {
      const page = await openDashboard({ storage: c.stored === null ? {} : { [LAYOUT]: c.stored } });
      assert.deepEqual(await cells(page), c.grid, c.stored);
      assert.equal(await page.textContent('#hiddenList'), c.hidden, c.stored);
      await page.close();
    }
  });

  test('dragging works only while customising; the first of four onto the third leaves second, third, first, fourth', async () => {
    const { page } = await signedIn('ana');
    const drag = (from, to) => page.locator(`.w[data-id="${from}"]`).dragTo(page.locator(`.w[data-id="${to}"]`));
    await drag('reminders', 'nowplaying');
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), LAYOUT), null, 'nothing moved outside customise mode');

    await page.click('#editBtn');
    assert.equal(await page.isVisible('#editBar'), true);
    await drag('reminders', 'nowplaying');
    assert.deepEqual((await stored(page)).order.map((e) => e.id).slice(0, 4), ['thoughts', 'nowplaying', 'reminders', 'usage']);
    // Upwards it lands before the target.
    await drag('usage', 'thoughts');
    assert.deepEqual((await cells(page)).map((c) => c.split(':')[0]),
      ['usage', 'thoughts', 'nowplaying', 'reminders', 'memory', 'activity']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.w.over, .w.dragging').length), 0);
  });

  test('hide, show and reset in customise mode; reset keeps customising', async () => {
    const { page } = await signedIn('ana');
    await page.click('#editBtn');
    await page.click('.w[data-id="usage"] .whide');
    assert.deepEqual((await stored(page)).hidden, ['usage']);
    assert.equal(await page.isVisible('.w[data-id="usage"]'), false);
    await page.click('#hiddenList [data-show="usage"]');
    assert.deepEqual((await stored(page)).hidden, []);
    assert.equal((await cells(page)).includes('usage:s'), true);
    await page.click('.w[data-id="memory"] .whide');
    await page.click('#resetLayout');
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), LAYOUT), null);
    assert.equal((await cells(page)).length, 6);
    assert.equal(await page.isVisible('#editBar'), true);
    await page.click('#editDone');
    assert.equal(await page.isVisible('#editBar'), false);
    assert.equal(await page.isVisible('.w[data-id="usage"] .wsize'), false, 'tool buttons only while customising');
  });
});

describe('sizes and mini apps', () => {
  const TIMER = { id: 'timer', name: { en: 'Timer', ja: 'タイマー' }, tagline: { en: 'Count down' }, version: '1',
    sizes: ['s', 'w2'], accent: '#3366ff', icon: 'timer.svg' };
  const NOTES = { id: 'notes', name: { en: 'Notes' }, tagline: { en: 'Jot it down' }, version: '1', dev: true };

  async function withApps(installed = ['timer']) {
    await service.setFeatures({ apps: true });
    await service.setCatalog([TIMER, NOTES]);
    await service.addUser({ username: 'ana' });
    await service.setInstalled('ana', installed.map((id) => ({ id, size: 's', added_at: '2026-03-01T10:00:00Z', version: '1' })));
  }

  async function appsPage(storage = {}) {
    const { token } = await service.addToken('ana');
    const page = await openDashboard({ token, storage });
    await page.waitForFunction(() => !document.getElementById('addAppsBtn').hidden);
    return page;
  }

  test('a widget cycles s, t, w2, l, s; a mini app allowed s and w2 alternates and its size is stored on the service', async () => {
    await withApps();
    const page = await appsPage();
    await page.waitForSelector('.w[data-id="app:timer"]');
    await page.click('#editBtn');
    const sizes = [];
    for (let i = 0; i < 4; i++) {
      await page.click('.w[data-id="usage"] .wsize');
      sizes.push((await cells(page)).find((c) => c.startsWith('usage:')).split(':')[1]);
    }
    assert.deepEqual(sizes, ['t', 'w2', 'l', 's']);
    const appSizes = [];
    for (let i = 0; i < 3; i++) {
      await page.click('.w[data-id="app:timer"] .wsize');
      appSizes.push((await cells(page)).find((c) => c.startsWith('app:timer:')).split(':')[2]);
    }
    assert.deepEqual(appSizes, ['w2', 's', 'w2']);
    await page.waitForFunction(async () => {
      const answer = await Vonu.api('/api/me/apps');
      return answer.installed[0].size === 'w2';
    });
  });

  test('switching apps off takes their cells away and on again brings them back in place', async () => {
    await withApps();
    const layout = layoutOf([['reminders', 't'], ['app:timer', 's'], ['thoughts', 's'], ['usage', 's']], []);
    const page = await appsPage({ [LAYOUT]: layout });
    await page.waitForSelector('.w[data-id="app:timer"]');
    const placed = await cells(page);
    assert.equal(placed[1], 'app:timer:s');

    await service.setFeatures({ apps: false });
    await page.evaluate(() => VonuWidgets.refreshApps());
    assert.equal((await cells(page)).includes('app:timer:s'), false);
    assert.equal(await page.isHidden('#addAppsBtn'), true);
    assert.equal((await stored(page)).order[1].id, 'app:timer', 'the layout keeps the entry');

    await service.setFeatures({ apps: true });
    await page.evaluate(() => VonuWidgets.refreshApps());
    assert.deepEqual(await cells(page), placed);
  });

  test('hiding a mini app removes it from the account instead of hiding it', async () => {
    await withApps();
    const page = await appsPage();
    await page.waitForSelector('.w[data-id="app:timer"]');
    await page.click('#editBtn');
    await page.click('.w[data-id="app:timer"] .whide');
    await page.waitForSelector('.w[data-id="app:timer"]', { state: 'detached' });
    assert.equal(await count('DELETE', '/api/me/apps/timer'), 1);
    const layout = await stored(page);
    assert.deepEqual(layout.hidden, []);
    assert.equal(layout.order.some((e) => e.id === 'app:timer'), false);
  });

  test('the sheet: one card per app, Added for installed ones, adding one puts its cell in the grid; a full list says so', async () => {
    await withApps();
    const page = await appsPage();
    await page.click('#addAppsBtn');
    await page.waitForSelector('#appsList .app-card');
    const cards = () => page.$$eval('#appsList .app-card', (els) => els.map((el) => ({
      id: el.dataset.app, name: el.querySelector('.app-name').textContent, button: el.querySelector('button').textContent,
      disabled: el.querySelector('button').disabled,
    })));
    assert.deepEqual(await cards(), [
      { id: 'timer', name: 'Timer', button: 'Added', disabled: true },
      { id: 'notes', name: 'NotesPreview', button: 'Add', disabled: false },
    ]);
    await page.click('#appsList [data-app="notes"] button');
    await page.waitForSelector('.w[data-id="app:notes"]');
    assert.equal((await cards())[1].button, 'Added');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#appsSheet'), true);

    await service.addFault({ path: '/api/me/apps', method: 'POST', status: 409, body: { detail: 'Remove an app first' } });
    await service.setInstalled('ana', []);
    await page.evaluate(() => VonuWidgets.refreshApps());
    await page.click('#addAppsBtn');
    await page.click('#appsList [data-app="notes"] button');
    await page.waitForSelector('.toast.err');
    assert.equal(await page.textContent('.toast.err p'), 'Remove an app first.');
    assert.equal(await page.isEnabled('#appsList [data-app="notes"] button'), true);
    // A click on the backdrop closes it.
    await page.mouse.click(10, 400);
    assert.equal(await page.isHidden('#appsSheet'), true);
  });

  test('hostile colours, icon names and app names change nothing but their own default', async () => {
    const hostile = [
      { id: 'bad', name: { en: '<img src=x onerror="window.__owned=1">' }, accent: 'red;background:url(https://evil.example/a.png)',
        icon: '../../../api/me', version: '1' },
      { id: 'dots', name: { en: 'Dots' }, accent: 'url(https://evil.example/b.png)', icon: '..', version: '1' },
      { id: '../x', name: { en: 'Climber' }, accent: 'var(--accent)', icon: 'icon.png', version: '1' },
      { id: 'good', name: { en: 'Good' }, accent: '#3366ff', icon: 'icon.svg', version: '1' },
    ];
    await service.setFeatures({ apps: true });
    await service.setCatalog(hostile);
    await service.addUser({ username: 'ana' });
    const asked = [];
    context.on('request', (r) => { if (r.resourceType() === 'image' || /evil/.test(r.url())) asked.push(r.url()); });
    const goodIcon = context.waitForEvent('request', (r) => r.url() === `${service.url}/apps/good/icon.svg`);
    const page = await appsPage();
    await page.click('#addAppsBtn');
    await page.waitForSelector('#appsList [data-app="good"]');
    const looks = await page.$$eval('#appsList .app-card', (els) => els.map((el) => {
      const box = el.querySelector('.app-ico');
      return { id: el.dataset.app, accent: box.style.getPropertyValue('--app-accent'),
        background: getComputedStyle(box).backgroundImage, name: el.querySelector('.app-name').textContent };
    }));
    assert.deepEqual(looks, [
      { id: 'bad', accent: '', background: 'none', name: '<img src=x onerror="window.__owned=1">' },
      { id: 'dots', accent: '', background: 'none', name: 'Dots' },
      { id: '../x', accent: '', background: 'none', name: 'Climber' },
      { id: 'good', accent: '#3366ff', background: 'none', name: 'Good' },
    ]);
    await goodIcon;
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.deepEqual([...new Set(asked)], [`${service.url}/apps/good/icon.svg`], 'the one safe icon is the only picture asked for');
  });
});

describe('reminders', () => {
  const TASKS = [
    { id: 'a', text: 'Only a time', time: '18:00', category: 'home' },
    { id: 'b', text: 'In fifteen', date: '2026-03-10', time: '09:15' },
    { id: 'c', text: 'In sixteen', date: '2026-03-10', time: '09:16' },
    { id: 'd', text: 'Just passed', date: '2026-03-10', time: '08:59' },
    { id: 'e', text: 'Passed but done', date: '2026-03-10', time: '08:00', done: true },
    { id: 'f', text: 'Yesterday', date: '2026-03-09' },
    { id: 'g', text: 'Next week', date: '2026-03-17', time: '10:00', category: 'work' },
    { id: 'h', text: 'Someday' },
    { id: 'i', text: 'By the instant', due_utc: Date.parse('2026-03-09T23:30:00Z') / 1000 },
  ];

  test('grouping: a time alone is Today, exactly 15 minutes ahead is Soon, a passed unticked one is due', async () => {
    const { account } = await service.addUser({ username: 'ana' });
    assert.ok(account);
    await service.setTasks('ana', { categories: [{ id: 'home', name: 'Home' }, { id: 'work', name: 'Work' }], tasks: TASKS });
    const { token } = await service.addToken('ana');
    const page = await openDashboard({ token });
    await tasksLoaded(page);
    const rows = await page.$$eval('#remList .rem-row', (els) => els.map((el) => ({
      id: el.dataset.task, group: el.closest('.rem-group').dataset.group,
      soon: !!el.querySelector('.rem-soon'), due: el.classList.contains('due'), meta: el.querySelector('.rem-meta').textContent,
    })));
    const by = Object.fromEntries(rows.map((r) => [r.id, r]));
    const table = [
      ['a', 'today', false, false], ['b', 'today', true, false], ['c', 'today', false, false], ['d', 'today', false, true],
      ['e', 'done', false, false], ['f', 'overdue', false, false], ['g', 'upcoming', false, false], ['h', 'someday', false, false],
      ['i', 'today', false, true],
    ];
    for (const [id, group, soon, due] of table) assert.deepEqual([by[id].group, by[id].soon, by[id].due], [group, soon, due], id);
    assert.deepEqual(rows.map((r) => r.group), ['overdue', 'today', 'today', 'today', 'today', 'today', 'upcoming', 'someday', 'done']);
    assert.deepEqual(['b', 'g', 'a', 'h'].map((id) => by[id].meta),
      ['Today · 9:15 AMSoon', 'WorkTue, Mar 17 · 10:00 AM', 'Home18:00', 'Anytime']);
    assert.equal(await page.textContent('#remSub'), '8 open');
    // The category pill filters.
    await page.click('#remCats [data-cat="work"]');
    assert.deepEqual(await page.$$eval('#remList .rem-row', (els) => els.map((el) => el.dataset.task)), ['g']);
    assert.equal(await page.inputValue('#remCat'), 'work');
  });

  test('a time without a date asks for the date and sends nothing; with it the reminder is added', async () => {
    const { page } = await signedIn('ana');
    await tasksLoaded(page);
    assert.equal(await page.textContent('#remList'), 'Nothing here.Add one below, or just ask Zib to remind you.');
    await page.fill('#remText', '  Call the bank ');
    await page.fill('#remTime', '10:30');
    await page.click('#remAddBtn');
    assert.equal(await page.textContent('#remErr'), 'Choose a date for your timed reminder.');
    assert.equal(await count('POST', '/api/me/tasks'), 0);
    await page.fill('#remDate', '2026-03-11');
    assert.equal(await page.textContent('#remErr'), '');
    await page.click('#remAddBtn');
    await page.waitForSelector('#remList .rem-row');
    const { tasks } = await service.tasks('ana');
    assert.deepEqual(tasks.map((t) => [t.text, t.category, t.date, t.time]), [['Call the bank', null, '2026-03-11', '10:30']]);
    assert.equal(await page.inputValue('#remText'), '');
  });

  test('ticking, moving and removing a reminder, and a category added and deleted', async () => {
    await service.addUser({ username: 'ana' });
    await service.setTasks('ana', { categories: [], tasks: [{ id: 'x', text: 'Stretch', date: '2026-03-10', time: '11:00' }] });
    const { token } = await service.addToken('ana');
    const page = await openDashboard({ token });
    await tasksLoaded(page);
    await page.check('#remList [data-task="x"] .rem-check');
    await page.waitForFunction(() => document.querySelector('[data-group="done"] [data-task="x"]'));
    assert.equal((await service.tasks('ana')).tasks[0].done, true);
    await page.uncheck('#remList [data-task="x"] .rem-check');
    await page.waitForFunction(() => document.querySelector('[data-group="today"] [data-task="x"]'));

    await page.click('[data-task="x"] .rem-edit');
    assert.match(await page.textContent('.rem-editor'), /Time zone: Europe\/Madrid/);
    await page.fill('.rem-editor input[type="date"]', '2026-03-12');
    await page.fill('.rem-editor input[type="time"]', '');
    await page.click('.rem-editor button[type="submit"]');
    await page.waitForFunction(() => document.querySelector('[data-group="upcoming"] [data-task="x"]'));
    assert.deepEqual((({ date, time }) => [date, time])((await service.tasks('ana')).tasks[0]), ['2026-03-12', null]);

    await page.click('#remCats .cpill.add');
    await page.fill('#remCatName', 'Errands');
    await page.press('#remCatName', 'Enter');
    await page.waitForFunction(() => document.querySelector('#remCats .cpill.on')?.textContent === 'Errands');
    assert.equal(await page.inputValue('#remCat'), (await service.tasks('ana')).categories[0].id);
    await page.click('#remCats .cmanage');
    await page.click('#remCats .cdel');
    assert.equal((await service.tasks('ana')).categories.length, 1, 'the first click only asks');
    assert.match(await page.getAttribute('#remCats .cdel.armed', 'aria-label'), /Delete the category “Errands”/);
    await page.click('#remCats .cdel.armed');
    await page.waitForFunction(() => document.querySelector('#remCats .cpill.on')?.dataset.cat === 'all');
    assert.deepEqual((await service.tasks('ana')).categories, []);

    await page.click('[data-task="x"] .rem-del');
    assert.equal(await page.$('[data-task="x"]'), null, 'the row goes at once');
    await page.waitForFunction(() => /0 open/.test(document.getElementById('remSub').textContent));
    assert.deepEqual((await service.tasks('ana')).tasks, []);
  });
});

describe('thoughts and activity', () => {
  test('a language change reloads the thoughts in the new language', async () => {
    await service.addUser({ username: 'ana' });
    await service.setThoughts('ana', {
      en: [{ text: 'Mornings are nice.', kind: 'feeling', at: '2026-03-09T10:00:00Z' }, { text: 'Odd one.', kind: 'mystery', at: null }],
      es: [{ text: 'Las mañanas son bonitas.', kind: 'hope', at: '2026-03-09T10:00:00Z' }],
    });
    const { token } = await service.addToken('ana');
    const page = await openDashboard({ token });
    await page.waitForSelector('#thList .thought');
    const shown = () => page.$$eval('#thList .thought', (els) => els.map((el) => el.textContent));
    assert.deepEqual(await shown(), ['Mornings are nice.a feeling · Mar 9', 'Odd one.mystery']);
    await withSettings(page, { ui_lang: 'es' }, async () => {
      await page.waitForFunction(() => document.querySelector('#thList .thought')?.textContent.startsWith('Las mañanas'));
      assert.deepEqual(await shown(), ['Las mañanas son bonitas.una esperanza · 9 mar']);
      assert.equal(await page.textContent('.w[data-id="thoughts"] h3'), 'Los pensamientos de Zib');
      assert.equal(await count('GET', '/api/me/thoughts?limit=20&lang=es'), 1);
    });
  });

  test('a second "done" of a running tool updates its entry; a reminder tool\'s end reloads the tasks', async () => {
    const { page } = await signedIn('ana');
    await page.waitForFunction(() => document.getElementById('connText').textContent === 'Connected');
    await tasksLoaded(page);
    await service.conversationSend([
      { type: 'tool_call', name: 'spotify_play', status: 'running' },
      { type: 'tool_call', name: 'spotify_play', status: 'done' },
    ]);
    await page.waitForFunction(() => document.querySelector('#actList .act-row')?.dataset.status === 'done');
    const rows = () => page.$$eval('#actList .act-row', (els) => els.map((el) => [el.dataset.status, el.querySelector('.act-label').textContent]));
    assert.deepEqual(await rows(), [['done', 'Music done']]);
    const reload = page.waitForResponse((r) => r.url().endsWith('/api/me/tasks') && r.request().method() === 'GET');
    await service.conversationSend([{ type: 'tool_error', name: 'create_reminder', error: 'No date' }]);
    await page.waitForFunction(() => document.querySelectorAll('#actList .act-row').length === 2);
    assert.deepEqual(await rows(), [['error', 'Reminders failed'], ['done', 'Music done']]);
    assert.equal(await page.textContent('#actList .act-row .cap'), 'No date');
    await reload;
  });
});

test('answers that arrive after signing out are dropped', async () => {
  await service.setFeatures({ apps: true });
  await service.setCatalog([{ id: 'timer', name: { en: 'Timer' }, version: '1' }]);
  await service.addUser({ username: 'ana' });
  await service.setInstalled('ana', [{ id: 'timer', size: 's', added_at: '2026-03-01T10:00:00Z', version: '1' }]);
  await service.setTasks('ana', { categories: [], tasks: [{ id: 'x', text: 'Secret errand' }] });
  await service.setThoughts('ana', { en: [{ text: 'A private thought.', kind: 'hope', at: null }] });
  // Each read is held until the test lets it go: the start's and one more of each.
  const held = [];
  let allHeld;
  const heldEnough = new Promise((resolve) => { allHeld = resolve; });
  const enough = () => ['/api/me/tasks', '/api/me/thoughts', '/api/apps/catalog']
    .every((p) => held.filter((r) => new URL(r.request().url()).pathname === p).length >= 2);
  for (const pattern of ['**/api/me/tasks', '**/api/me/thoughts?*', '**/api/apps/catalog']) {
    await context.route(pattern, (route) => {
      held.push(route);
      if (enough()) allHeld();
    });
  }
  const { token } = await service.addToken('ana');
  const page = await openDashboard({ token });
  await page.waitForFunction(() => !document.getElementById('addAppsBtn').hidden);
  await page.evaluate(() => { window.__late = [VonuWidgets.refreshTasks(), VonuWidgets.refreshThoughts(), VonuWidgets.refreshApps()]; });
  await heldEnough;
  await page.evaluate(() => Vonu.signOut());
  await page.waitForFunction(() => !document.getElementById('loginView').hidden);
  await Promise.all(held.map((route) => route.continue()));
  await page.evaluate(() => Promise.all(window.__late));
  const html = await page.evaluate(() => document.documentElement.outerHTML);
  for (const word of ['Secret errand', 'A private thought', 'app:timer']) assert.equal(html.includes(word), false, word);
  assert.equal(await page.textContent('#remSub'), '');
  assert.equal(await page.isHidden('#addAppsBtn'), true);
});

describe('now playing', () => {
  const TRACK = { title: 'Blue', artist: 'The Sky', album: 'Above', artwork_url: 'http://art.example/a.png', is_playing: false,
    position_s: 30, duration_s: 200 };

  // A scripted bridge: every `spotify_now_playing` waits for the test.
  async function scriptedPage() {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.clock.install({ time: NOW });
    await page.addInitScript(seed, {});
    await page.addInitScript(scriptedShell, { answers: { spotify_now_playing: { hold: true } },
      settings: { ui_lang: 'en', theme_name: 'dawn', thoughts_enabled: true }, app: built().app, serviceHost: '127.0.0.1:9' });
    await page.goto(`${harness.url}/dashboard/dashboard.html`);
    await page.waitForFunction(() => window.VonuWidgets && document.getElementById('npBody'));
    await pauseClock(page);
    await page.evaluate(() => {
      window.__reports = [];
      Vonu.bridge = { sendNowPlaying: (track) => window.__reports.push(track) };
    });
    return page;
  }

  // The next 5 s poll, answered with `outcome`.
  async function poll(page, outcome) {
    const calls = await page.evaluate(() => window.__log.filter((e) => e.cmd === 'spotify_now_playing').length);
    await page.clock.runFor(5000);
    await page.waitForFunction((n) => window.__log.filter((e) => e.cmd === 'spotify_now_playing').length > n, calls);
    await page.evaluate((o) => window.__script.release('spotify_now_playing', o), outcome);
    await page.waitForFunction(() => !document.querySelector('#npBody .skel'));
    return page.evaluate(() => window.__reports.length);
  }

  test('reports: a paused track once, a seek again, Spotify quitting null once', async () => {
    const page = await scriptedPage();
    assert.equal(await page.textContent('#npState'), 'checking');
    const steps = [
      [{ value: TRACK }, 1, 'paused'],
      [{ value: TRACK }, 1, 'paused'],
      [{ value: { ...TRACK, is_playing: true } }, 2, 'playing'],
      [{ value: { ...TRACK, is_playing: true, position_s: 35 } }, 2, 'playing'],
      [{ value: { ...TRACK, is_playing: true, position_s: 50 } }, 3, 'playing'],
      [{ value: null }, 4, 'idle'],
      [{ value: null }, 4, 'idle'],
      [{ error: 'Spotify did not return a track.' }, 4, 'idle'],
    ];
    for (const [outcome, reports, state] of steps) {
      assert.equal(await poll(page, outcome), reports, JSON.stringify(outcome));
      assert.equal(await page.textContent('#npState'), state);
    }
    const reports = await page.evaluate(() => window.__reports);
    assert.deepEqual(reports.map((r) => r && [r.is_playing, r.position_s]), [[false, 30], [true, 30], [true, 50], null]);
    assert.ok(reports.slice(0, 3).every((r) => !Number.isNaN(Date.parse(r.updated_at))));
    assert.deepEqual(await page.evaluate(() => Vonu.nowPlayingReport), { known: true, track: null });
    assert.equal(await page.textContent('#npBody'), 'Nothing playing.Start a song in Spotify and it shows up here.');
  });

  test('a playing track: the position moves on with the clock up to the duration; plain http artwork is not shown', async () => {
    const page = await scriptedPage();
    await poll(page, { value: { ...TRACK, is_playing: true, position_s: 190 } });
    const look = () => page.evaluate(() => ({
      pos: document.querySelector('.np-pos').textContent, dur: document.querySelector('.np-dur').textContent,
      bar: document.querySelector('.np-bar > i').style.width, img: !!document.querySelector('.np-art img'),
      text: document.querySelector('.np-text').textContent,
    }));
    assert.deepEqual(await look(), { pos: '3:10', dur: '3:20', bar: '95%', img: false, text: 'BlueThe SkyAbove' });
    // A redraw shows the position the clock has reached since the answer, never past the duration.
    await page.clock.runFor(4000);
    await page.evaluate(() => VonuWidgets.build());
    assert.deepEqual(await look(), { pos: '3:14', dur: '3:20', bar: '97%', img: false, text: 'BlueThe SkyAbove' });
    await page.clock.runFor(20000);
    await page.evaluate(() => VonuWidgets.build());
    assert.equal((await look()).pos, '3:20');
    assert.equal((await look()).bar, '100%');
  });

  test('artwork shows only from an https address, in any letter case', async () => {
    await context.route('https://art.example/**', (route) => route.fulfill({ status: 204 }));
    const page = await scriptedPage();
    await poll(page, { value: { ...TRACK, artwork_url: 'HTTPS://art.example/b.png' } });
    assert.equal(await page.getAttribute('.np-art img', 'src'), 'HTTPS://art.example/b.png');
    await poll(page, { value: { ...TRACK, artwork_url: 'javascript:alert(1)' } });
    assert.equal(await page.$('.np-art img'), null);
    assert.equal(await page.isVisible('.np-art svg'), true);
  });
});

describe('how the grid looks', () => {
  const CASES = [
    { theme: 'dawn', lang: 'en', title: 'Reminders', dark: false },
    { theme: 'night', lang: 'ja', title: 'リマインダー', dark: true },
    { theme: 'night', lang: 'en', title: 'Reminders', dark: true },
    { theme: 'dawn', lang: 'ja', title: 'リマインダー', dark: false },
  ];

  test('in two themes and two languages: sizes span as they should and the texts are the language\'s', async () => {
    await mkdir(SHOTS, { recursive: true });
    await service.addUser({ username: 'ana' });
    await service.setTasks('ana', {
      categories: [{ id: 'home', name: 'Home' }],
      tasks: [
        { id: 'a', text: 'Stretch', date: '2026-03-10', time: '09:10' }, { id: 'b', text: 'Plants', category: 'home' },
        { id: 'c', text: 'Dentist', date: '2026-03-09' }, { id: 'd', text: 'Tea', done: true },
      ],
    });
    await service.setThoughts('ana', {
      en: [{ text: 'I like quiet mornings.', kind: 'feeling', at: '2026-03-09T10:00:00Z' }],
      ja: [{ text: '静かな朝が好き。', kind: 'feeling', at: '2026-03-09T10:00:00Z' }],
    });
    await service.setUsage('ana', { percent: 42 });
    const { token } = await service.addToken('ana');
    const page = await openDashboard({ token });
    await tasksLoaded(page);
    for (const c of CASES) {
      await withSettings(page, { theme_name: c.theme, ui_lang: c.lang }, async () => {
        await page.waitForFunction((title) => document.querySelector('.w[data-id="reminders"] h3').textContent === title, c.title);
        await page.waitForSelector('#thList .thought');
        await page.screenshot({ path: path.join(SHOTS, `grid-${c.theme}-${c.lang}.png`) });
        const geometry = await page.evaluate(() => {
          const box = (id) => document.querySelector(`.w[data-id="${id}"]`).getBoundingClientRect();
          const lum = (css) => {
            const m = css.match(/[\d.]+/g).map(Number);
            return (0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2]) / 255;
          };
          const panel = document.querySelector('.w[data-id="reminders"] .panel');
          return {
            rem: box('reminders'), small: box('thoughts'), act: box('activity'), grid: { width: document.getElementById('wgrid').clientWidth },
            text: lum(getComputedStyle(panel).color), ground: lum(getComputedStyle(document.body).backgroundColor),
            lang: document.documentElement.lang, open: document.getElementById('remSub').textContent,
          };
        });
        assert.equal(Math.round(geometry.rem.height), Math.round(geometry.small.height * 2 + 24), `${c.theme} ${c.lang}: tall is two rows`);
        assert.ok(Math.abs(geometry.act.width - geometry.grid.width) < 2, 'wide spans both columns');
        assert.ok(Math.abs(geometry.small.width * 2 + 24 - geometry.grid.width) < 2, 'two equal columns');
        assert.equal(geometry.text > 0.5, c.dark, `${c.theme}: text is ${c.dark ? 'light' : 'dark'}`);
        assert.equal(geometry.lang, c.lang);
        assert.equal(geometry.open, c.lang === 'ja' ? '未完了 3件' : '3 open');
      });
    }
  });
});
