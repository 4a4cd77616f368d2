// The memory widget and the "My memory" screen in Chromium against the
// harness (the real native core, whose downloads go to a home of the test's
// own) and the local companion service, with the page's clock under the
// test's hand: the map's sizes and forces, dragging and selecting, the
// two-click forget, the export, the widget's limits and fresh notes, a
// sign-out mid-refresh, and the layout's work per frame on a big map.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser } from '../lib/browser.mjs';
import { pauseClock } from '../lib/clock.mjs';
import { startHarness } from '../lib/harness.mjs';
import { startService } from '../lib/service.mjs';

const ZONE = 'Europe/Madrid';
const NOW = new Date('2026-03-10T08:00:00Z');
const TODAY = '2026-03-10';
const LAYOUT = 'vonu.app.layout.v2';
const PASSWORD = 'correct horse';

let browser;
let harness;
let service;
let home;
let downloads;

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-memory-'));
  downloads = path.join(home, 'Downloads');
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
  harness = await startHarness({
    args: ['--service-host', service.host, '--config-dir', path.join(home, 'config')],
    env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
  });
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop()]);
  if (home) await rm(home, { recursive: true, force: true });
});

let context;
let errors;

beforeEach(async () => {
  await service.reset();
  await rm(downloads, { recursive: true, force: true });
  await mkdir(downloads, { recursive: true });
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1400, height: 900 }, timezoneId: ZONE, locale: 'en-US' });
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

const node = (id, mass, extra = {}) => ({ id, name: `Node ${id}`, type: 'topic', mass, ...extra });

// Signed in as ana with `memory`; the page's clock stands still a second
// after load and moves only when the test says.
async function memoryPage(memory, { storage = {}, reduced = false } = {}) {
  await service.addUser({ username: 'ana' });
  await service.setMemory('ana', memory);
  await service.setPassword('ana', PASSWORD);
  const { token } = await service.addToken('ana');
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  if (reduced) await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.clock.install({ time: NOW });
  await page.addInitScript(seed, { ...storage, 'vonu.app.token': token });
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await page.waitForFunction(() => window.VonuMemory && document.getElementById('loginView').hidden);
  await page.waitForSelector('#memBody .mmw-open');
  await pauseClock(page);
  return page;
}

async function openMap(page, nodeId) {
  await page.evaluate((id) => VonuMemory.open('map', id), nodeId);
  await page.waitForSelector('.mm-svg');
}

const frames = (page, n) => page.clock.runFor(16 * n);

describe('the map', () => {
  test('radius by mass and the view box by the graph panel\'s width', async () => {
    const masses = [[0, 9], [4, 17], [100, 36], [undefined, 9], ['heavy', 9], [1, 12]];
    const page = await memoryPage({ nodes: masses.map(([mass], i) => node(`n${i}`, mass)) });
    await openMap(page);
    const radii = await page.$$eval('.mm-node circle', (els) => els.map((c) => Number(c.getAttribute('r'))));
    assert.deepEqual(radii, masses.map(([, r]) => r));
    for (const [width, box] of [[1000, '0 0 1000 620'], [300, '0 0 360 360'], [500, '0 0 500 360'], [700, '0 0 700 504']]) {
      await page.addStyleTag({ content: `.mm-graph { flex: none !important; width: ${width}px !important; }` });
      await page.evaluate(() => VonuMemory.open('map'));
      await page.waitForFunction((b) => document.querySelector('.mm-svg')?.getAttribute('viewBox') === b, box);
    }
  });

  test('an edge to a missing node draws nothing and pulls nothing; an unknown type is a topic', async () => {
    const nodes = [node('a', 2, { type: 'person' }), node('b', 1, { type: 'spaceship' }), node('c', 3, { type: 'place' })];
    const edges = [{ from_id: 'a', to_id: 'c' }];
    const positions = async (withGhost) => {
      const broken = [{ from_id: 'a', to_id: 'ghost' }, { from_id: 'nobody', to_id: 'b' }];
      const page = await memoryPage({ nodes, edges: withGhost ? [...edges, ...broken] : edges }, { reduced: true });
      await openMap(page);
      const look = await page.evaluate(() => ({
        lines: document.querySelectorAll('.mm-edges line').length,
        at: Array.from(document.querySelectorAll('.mm-node')).map((g) => g.getAttribute('transform')),
        b: document.querySelector('.mm-node[data-node="b"]').getAttribute('class'),
        stroke: getComputedStyle(document.querySelector('.mm-node[data-node="b"] circle')).stroke,
        listed: document.querySelector('#memBody .mmw-node[data-node="b"]').className,
      }));
      await page.close();
      await service.reset();
      return look;
    };
    const plain = await positions(false);
    const ghost = await positions(true);
    assert.equal(ghost.lines, 1);
    assert.deepEqual(ghost.at, plain.at, 'the same layout as without the broken edges');
    assert.ok(plain.at.every((t) => /^translate\([\d.]+,[\d.]+\)$/.test(t)), plain.at.join(' '));
    assert.equal(ghost.b, 'mm-node t-topic');
    assert.equal(ghost.stroke, 'rgb(139, 124, 246)');
    assert.match(ghost.listed, /\bt-topic\b/);
  });

  test('the animation stops by itself; a held drag keeps it running; a release without moving selects', async () => {
    const page = await memoryPage({ nodes: [node('a', 2), node('b', 2), node('c', 2)], edges: [{ from_id: 'a', to_id: 'b' }] });
    await openMap(page);
    await frames(page, 420);
    const cooled = await page.evaluate(() => VonuMemory.layout());
    assert.equal(cooled.running, false);
    assert.ok(cooled.steps >= 395 && cooled.steps <= 402, `about 401 steps from heat 1, not ${cooled.steps}`);

    const box = await page.locator('.mm-node[data-node="a"] circle').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, box.y + 60, { steps: 4 });
    await frames(page, 1000);
    const held = await page.evaluate(() => VonuMemory.layout());
    assert.equal(held.running, true, 'still animating while held, whatever the heat');
    assert.ok(held.heat < 0.04);
    await page.mouse.up();
    assert.equal(await page.$('.mm-node.sel'), null, 'a drag selects nothing');
    // The release raised the heat to 0.5 again: about 316 frames to cool.
    await frames(page, 330);
    assert.equal((await page.evaluate(() => VonuMemory.layout())).running, false);

    const still = await page.locator('.mm-node[data-node="b"] circle').boundingBox();
    await page.mouse.click(still.x + still.width / 2, still.y + still.height / 2);
    await page.waitForSelector('.mm-side .mm-save');
    assert.equal(await page.getAttribute('.mm-node[data-node="b"]', 'class'), 'mm-node t-topic sel');
    assert.equal(await page.$$eval('.mm-edges line.hot', (els) => els.length), 1);
    assert.equal(await page.inputValue('.mm-side input'), 'Node b');
  });

  test('forget asks first, falls back after a few seconds, and deletes on the second click', async () => {
    const page = await memoryPage({ nodes: [node('a', 2), node('b', 1)] });
    await openMap(page, 'a');
    await page.waitForSelector('.mm-side .mm-forget');
    await page.click('.mm-forget');
    assert.equal(await page.textContent('.mm-forget'), 'Click again to forget for good');
    await page.clock.runFor(4100);
    assert.equal(await page.textContent('.mm-forget'), 'Forget this', 'disarmed');
    await page.click('.mm-forget');
    assert.equal((await service.memory('ana')).nodes.length, 2, 'a click after it disarmed only asks again');
    await page.click('.mm-forget');
    await page.waitForFunction(() => document.querySelectorAll('.mm-node').length === 1);
    assert.deepEqual((await service.memory('ana')).nodes.map((n) => n.id), ['b']);
    assert.equal(await page.$('.mm-side .mm-forget'), null, 'nothing selected after');
  });

  test('pin redraws with the node still selected; saving an empty name shows the service\'s message', async () => {
    const page = await memoryPage({ nodes: [node('a', 2), node('b', 1)] });
    await openMap(page, 'b');
    await page.waitForSelector('.mm-side .mm-pin');
    await page.click('.mm-pin');
    await page.waitForFunction(() => document.querySelector('.mm-node[data-node="b"]')?.classList.contains('pin') &&
      document.querySelector('.mm-side .mm-pin')?.textContent === 'Stop keeping forever');
    await page.fill('.mm-side input', '  ');
    await page.click('.mm-save');
    await page.waitForSelector('.toast.err');
    assert.equal(await page.textContent('.toast.err p'), 'A memory needs a name.');
  });
});

describe('days and made for you', () => {
  test('a day card opens on its page and forgets the day in two clicks; a creation opens on its text', async () => {
    const page = await memoryPage({
      days: [{ day: '2026-03-09', summary: 'Tea and plans', mood: 'happy', page: 'We planned\nthe week.', folded_at: '2026-03-10T01:00:00Z' },
        { day: '2026-03-08', summary: '', page: 'x', folded_at: '2026-03-09T01:00:00Z' }],
      creations: [{ id: 'k', title: 'Four o’clock', kind: 'poem', day: '2026-03-08', text: '<b>steam</b>' }],
    });
    await page.evaluate(() => VonuMemory.open('days'));
    await page.waitForSelector('.mm-card');
    assert.deepEqual(await page.$$eval('.mm-cardhead', (els) => els.map((e) => e.textContent)),
      ['Mon, Mar 9 · happyTea and plans', "Sun, Mar 8(Zib hasn't written this day up yet)"]);
    await page.click('.mm-cardhead >> nth=0');
    await page.waitForSelector('.mm-pre');
    assert.equal(await page.textContent('.mm-pre'), 'We planned\nthe week.');
    await page.click('.mm-forget');
    assert.equal((await service.memory('ana')).days.length, 2, 'the first click only asks');
    await page.click('.mm-forget');
    await page.waitForFunction(() => document.querySelectorAll('.mm-card').length === 1);
    assert.deepEqual((await service.memory('ana')).days.map((d) => d.day), ['2026-03-08']);

    await page.click('.mm-tab[data-tab="made"]');
    await page.waitForFunction(() => document.querySelector('.mm-tab[data-tab="made"]').getAttribute('aria-selected') === 'true' &&
      document.querySelector('.mm-cardhead'));
    assert.equal(await page.textContent('.mm-cardhead'), 'Four o’clock · poem · Sun, Mar 8');
    await page.click('.mm-cardhead');
    await page.waitForSelector('.mm-pre');
    assert.equal(await page.textContent('.mm-pre'), '<b>steam</b>', 'shown as text');
    await page.click('.mm-cardhead');
    assert.equal(await page.$('.mm-pre'), null, 'a second click closes the card');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.mm-screen'), null);
  });
});

describe('privacy', () => {
  test('a wrong password toasts and writes nothing; the right one writes my-memory.json with two-space indentation', async () => {
    const page = await memoryPage({ nodes: [node('a', 2)], creations: [{ id: 'k', title: 'Poem', kind: 'poem', day: TODAY, text: 'x' }] });
    await page.evaluate(() => VonuMemory.open('privacy'));
    await page.waitForSelector('.mm-export');
    await page.fill('.mm-export-pw', 'guess');
    await page.click('.mm-export');
    await page.waitForSelector('.toast.err');
    assert.equal(await page.textContent('.toast.err p'), 'That password is wrong.');
    await page.waitForFunction(() => !document.querySelector('.mm-export').disabled);
    assert.deepEqual(await readdir(downloads), []);

    await page.fill('.mm-export-pw', PASSWORD);
    await page.click('.mm-export');
    await page.waitForSelector('.toast:not(.err)');
    assert.equal(await page.textContent('.toast:not(.err) p'), 'Saved to Downloads');
    assert.equal(await page.inputValue('.mm-export-pw'), '');
    assert.deepEqual(await readdir(downloads), ['my-memory.json']);
    const text = await readFile(path.join(downloads, 'my-memory.json'), 'utf8');
    const whole = JSON.parse(text);
    assert.equal(text, JSON.stringify(whole, null, 2));
    assert.deepEqual([whole.nodes.map((n) => n.id), whole.creations.map((c) => c.title)], [['a'], ['Poem']]);
  });

  test('the pause switch follows the service\'s answer; delete-all sends the typed text and refreshes the widget', async () => {
    const page = await memoryPage({ nodes: [node('a', 2)] });
    await page.evaluate(() => VonuMemory.open('privacy'));
    await page.waitForSelector('.mm-switch');
    assert.equal(await page.getAttribute('.mm-switch', 'aria-checked'), 'true');
    await page.click('.mm-switch');
    await page.waitForFunction(() => document.querySelector('.mm-switch').getAttribute('aria-checked') === 'false');
    assert.equal((await service.memory('ana')).paused, true);
    await page.fill('.mm-delete-pw', PASSWORD);
    await page.fill('.mm-confirm', 'DELETE');
    await page.click('.mm-delete');
    await page.waitForFunction(() => /^0 memories · paused/.test(document.getElementById('memSub').textContent));
    assert.deepEqual((await service.memory('ana')).nodes, []);
    assert.equal(await page.inputValue('.mm-confirm'), '');
  });
});

describe('the widget', () => {
  const many = Array.from({ length: 12 }, (_, i) => node(`m${i}`, 12 - i));
  const notes = Array.from({ length: 8 }, (_, i) => ({ id: `t${i}`, text: `note ${i}`, ts: NOW.getTime() / 1000 - 3600 + i * 60 }));

  test('sized s or w2 it shows 4 memories and 3 notes; sized t or l, 9 and 6; newest notes first', async () => {
    for (const [size, rows, shown] of [['s', 4, 3], ['w2', 4, 3], ['t', 9, 6], ['l', 9, 6]]) {
      const layout = JSON.stringify({ order: [{ id: 'memory', size }], hidden: [] });
      const page = await memoryPage({ nodes: many, days: [{ day: TODAY, notes }] }, { storage: { [LAYOUT]: layout } });
      const look = await page.evaluate(() => ({
        nodes: document.querySelectorAll('#memBody .mmw-node').length,
        notes: Array.from(document.querySelectorAll('#memBody .mmw-note-text')).map((n) => n.textContent),
      }));
      assert.equal(look.nodes, rows, size);
      assert.deepEqual(look.notes, ['note 7', 'note 6', 'note 5', 'note 4', 'note 3', 'note 2'].slice(0, shown), size);
      await page.close();
      await service.reset();
    }
  });

  test('a note new after the first load is highlighted with "noted" for 120 s', async () => {
    const memory = { nodes: [node('a', 1)], days: [{ day: TODAY, notes: notes.slice(0, 2) }] };
    const page = await memoryPage(memory);
    assert.equal(await page.$('#memSub .mmw-noted'), null, 'nothing is new on the first load');
    await service.setMemory('ana', { ...memory, days: [{ day: TODAY, notes: notes.slice(0, 3) }] });
    await page.evaluate(() => VonuMemory.refresh());
    assert.equal(await page.textContent('#memSub'), '1 memories noted');
    assert.deepEqual(await page.$$eval('#memBody .mmw-note.new .mmw-note-text', (els) => els.map((e) => e.textContent)), ['note 2']);
    await page.clock.runFor(119000);
    assert.equal(await page.textContent('#memSub .mmw-noted'), 'noted');
    await page.clock.runFor(1500);
    assert.equal(await page.$('#memSub .mmw-noted'), null);
    assert.equal(await page.$('#memBody .mmw-note.new'), null);
  });

  test('signing out during a refresh leaves the widget reset', async () => {
    const page = await memoryPage({ nodes: [node('secret', 5, { name: 'A secret place' })] });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let asked;
    const mapAsked = new Promise((resolve) => { asked = resolve; });
    await page.route('**/api/memory/map', async (route) => {
      asked();
      await held;
      await route.continue();
    });
    await page.evaluate(() => { window.__late = VonuMemory.refresh(); });
    await mapAsked;
    await page.evaluate(() => Vonu.signOut());
    await page.waitForFunction(() => !document.getElementById('loginView').hidden);
    release();
    await page.evaluate(() => window.__late);
    assert.equal(await page.$$eval('#memBody .sk', (els) => els.length), 2, 'the skeleton of a widget not loaded');
    assert.equal(await page.textContent('#memSub'), '');
    assert.equal((await page.content()).includes('A secret place'), false);
  });
});

describe('a map of 2,000 memories', () => {
  const big = () => ({
    nodes: Array.from({ length: 2000 }, (_, i) => node(`b${i}`, (i % 9) + 0.5)),
    edges: Array.from({ length: 1999 }, (_, i) => ({ from_id: `b${i}`, to_id: `b${(i * 7 + 1) % 2000}` })),
  });

  for (const reduced of [false, true]) {
    test(`the layout works a bounded number of pairs per animation frame${reduced ? ' (reduced motion)' : ''}`, async () => {
      const page = await memoryPage(big(), { reduced });
      await openMap(page);
      assert.equal((await page.evaluate(() => VonuMemory.layout())).nodes, 2000);
      await frames(page, 40);
      const after = await page.evaluate(() => VonuMemory.layout());
      const perStep = (2000 * 1999) / 2;
      assert.ok(after.budget < perStep, 'a step of the whole map is more than one frame\'s work');
      assert.ok(after.maxWork <= after.budget, `at most ${after.budget} pairs a frame, not ${after.maxWork}`);
      assert.ok(after.frames >= 40, `${after.frames} frames`);
      assert.ok(after.steps >= Math.floor((40 * after.budget) / perStep) - 1 && after.steps >= 1, `the layout moves on: ${after.steps} steps`);
    });
  }
});
