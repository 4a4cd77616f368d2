// Settings through the real core: a change made in one window is in the file
// and reaches every other window, keys in stored order.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser } from '../lib/browser.mjs';
import { startHarness } from '../lib/harness.mjs';

let browser;
let harness;
let dir;

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-settings-'));
  browser = await launchBrowser();
  harness = await startHarness({ args: ['--config-dir', dir] });
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await rm(dir, { recursive: true, force: true });
});

async function open(context, label, file) {
  const page = await context.newPage();
  await page.goto(`${harness.url}/${label}/${file}`);
  // Collect what this window hears, as raw key order too.
  await page.evaluate(() => {
    window.heard = [];
    return window.__SHELL__.event.listen('settings-changed', (e) => {
      window.heard.push({ payload: e.payload, keys: Object.keys(e.payload) });
    });
  });
  return page;
}

function invoke(page, name, args) {
  return page.evaluate(([n, a]) => window.__SHELL__.core.invoke(n, a)
    .then((value) => ({ ok: true, value, keys: value && Object.keys(value) }), (error) => ({ ok: false, error })), [name, args]);
}

test('a change in one window is saved and heard by every window', { timeout: 60000 }, async () => {
  const context = await browser.newContext();
  const dashboard = await open(context, 'dashboard', 'dashboard.html');
  const mate = await open(context, 'mate', 'mate.html');

  const before = await invoke(mate, 'get_settings');
  assert.equal(before.ok, true);
  assert.equal(before.keys.length, 32);
  assert.deepEqual(before.keys.slice(0, 3), ['mate_enabled', 'scale', 'corner']);
  assert.equal(before.value.bubble, true);

  const changed = await invoke(dashboard, 'update_settings', { patch: { bubble: false, scale: 1.25 } });
  assert.equal(changed.ok, true);
  assert.deepEqual(changed.keys, before.keys, 'the answer keeps the stored order');
  assert.equal(changed.value.bubble, false);

  for (const page of [dashboard, mate]) {
    await page.waitForFunction(() => window.heard.length === 1);
    const [heard] = await page.evaluate(() => window.heard);
    assert.deepEqual(heard.payload, changed.value);
    assert.deepEqual(heard.keys, before.keys);
  }

  const file = await readFile(path.join(dir, 'settings.json'), 'utf8');
  assert.match(file, /^\{\n  "mate_enabled": true,\n  "scale": 1\.25,\n/);
  assert.match(file, /\n  "bubble": false,\n/);
  assert.ok(!file.endsWith('\n'));

  // A refused patch changes nothing and is heard by nobody.
  const refused = await invoke(mate, 'update_settings', { patch: { palette: 'glass', bubble: true } });
  assert.deepEqual(refused, { ok: false, error: 'Palette must be dawn, sky, sun or night.' });
  assert.equal(await readFile(path.join(dir, 'settings.json'), 'utf8'), file);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await dashboard.evaluate(() => window.heard.length), 1);

  const wrongType = await invoke(dashboard, 'update_settings', {});
  assert.deepEqual(wrongType, {
    ok: false,
    error: 'invalid args `patch` for command `update_settings`: command update_settings missing required key patch',
  });
  await context.close();
});
