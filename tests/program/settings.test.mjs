// The real program under Xvfb: the Settings window is built once and brought
// forward on the tab it was left on; closing it while it records a new
// talk shortcut leaves the shortcut working; screenshots of every tab in two
// themes and two languages, for a person to look at.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { before, test } from 'node:test';

import { inspectable, openPage } from '../lib/inspector.mjs';
import {
  DASHBOARD, geometry, imageDeviation, mapState, poll, press, programPath, repoRoot, screenshot, theWindow,
  waitViewable, windowsNamed, withSession,
} from './program.mjs';

const run = promisify(execFile);
const SETTINGS = 'Settings';
const shots = path.join(repoRoot, 'build', 'screenshots', 'settings');

before(() => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
});

// The client window the window manager calls active.
async function activeWindow(env) {
  const { stdout } = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { env });
  const m = /window id # (0x[0-9a-f]+)/.exec(stdout);
  return m ? Number(m[1]) : null;
}

async function heldAndReleased(env, page, chord, count) {
  await run('xdotool', ['key', '--clearmodifiers', chord], { env });
  return poll(`${count} talk-shortcut payloads`, async () => {
    const heard = await page.json('window.__heard');
    return heard.length >= count && heard;
  });
}

test('Settings opened twice is one window, brought forward on its tab; closed while recording, the shortcut still works', () =>
  withSession(async ({ env, user, start }) => {
    user.writeSettings({ talk_shortcut: 'Ctrl+Alt+K', talk_enabled: true });
    const inspector = await inspectable();
    const program = start([], inspector.env);
    const dashboardId = await theWindow(env, DASHBOARD, program);
    await waitViewable(env, dashboardId);
    const dashboard = await openPage(inspector.port, '/dashboard.html');
    let settings = null;
    try {
      assert.deepEqual(await windowsNamed(env, SETTINGS), [], 'no Settings window before it is asked for');
      assert.deepEqual(await dashboard.invoke('open_settings', {}), { value: null });
      const id = await theWindow(env, SETTINGS, program);
      await waitViewable(env, id);
      const g = await geometry(env, id);
      assert.deepEqual([g.width, g.height], [640, 700]);
      await poll('the Settings window focused', async () => (await activeWindow(env)) === Number(id));

      settings = await openPage(inspector.port, '/settings.html');
      await poll('the Settings page', () => settings.evaluate('!!(window.VonuSettings && Object.keys(window.Vonu.settings).length)'));
      await settings.evaluate(`window.__marker = 'first load'; document.querySelector('[data-tab="talk"]').click(); true`);

      // Behind the dashboard and minimised, then asked for again.
      await dashboard.invoke('show_dashboard', {});
      await poll('the dashboard in front', async () => (await activeWindow(env)) === Number(dashboardId));
      await run('xdotool', ['windowminimize', '--sync', id], { env });
      assert.notEqual(await mapState(env, id), 'IsViewable');
      assert.deepEqual(await dashboard.invoke('open_settings', {}), { value: null });
      await waitViewable(env, id);
      await poll('the Settings window focused again', async () => (await activeWindow(env)) === Number(id));
      assert.deepEqual(await windowsNamed(env, SETTINGS), [id], 'still one Settings window');
      assert.deepEqual(await settings.json('[window.__marker, window.VonuSettings.state.tab]'), ['first load', 'talk'],
        'the same page, on the tab it was left on');

      // Recording pauses the shortcut; closing the window through the window manager ends it.
      await dashboard.evaluate(`window.__heard = []; window.__SHELL__.event.listen('talk-shortcut',
        (e) => window.__heard.push(e.payload)); true`);
      await settings.evaluate(`document.getElementById('recordBtn').click(); true`);
      await poll('recording', () => settings.evaluate('window.VonuSettings.state.recording'));
      settings.close();
      settings = null;
      await press(env, 'alt+F4');
      await poll('the Settings window gone', async () => (await windowsNamed(env, SETTINGS)).length === 0);
      assert.deepEqual(await heldAndReleased(env, dashboard, 'ctrl+alt+k', 2), ['down', 'up']);
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);

      // Built afresh after it was closed, on the first tab.
      await dashboard.invoke('open_settings', {});
      await waitViewable(env, await theWindow(env, SETTINGS, program));
      settings = await openPage(inspector.port, '/settings.html');
      await poll('the new Settings page', () => settings.evaluate('!!window.VonuSettings'));
      assert.deepEqual(await settings.json('[window.__marker || null, window.VonuSettings.state.tab]'), [null, 'general']);
    } finally {
      dashboard.close();
      if (settings) settings.close();
    }
  }));

test('screenshots of every tab in two themes and two languages', () =>
  withSession(async ({ env, start }) => {
    const inspector = await inspectable();
    const program = start([], inspector.env);
    await waitViewable(env, await theWindow(env, DASHBOARD, program));
    const dashboard = await openPage(inspector.port, '/dashboard.html');
    await dashboard.invoke('open_settings', {});
    const id = await theWindow(env, SETTINGS, program);
    await waitViewable(env, id);
    const settings = await openPage(inspector.port, '/settings.html');
    try {
      await poll('the Settings page', () => settings.evaluate('!!(window.VonuSettings && Object.keys(window.Vonu.settings).length)'));
      const taken = [];
      for (const [theme, lang] of [['dawn', 'en'], ['night', 'ja'], ['dawn', 'ja'], ['night', 'en']]) {
        const record = await settings.invoke('update_settings', { patch: { theme_name: theme, ui_lang: lang } });
        assert.equal(record.value.theme_name, theme);
        await poll('the theme and language applied', () => settings.json(
          `document.documentElement.dataset.themeName === ${JSON.stringify(theme)} && document.documentElement.lang === ${JSON.stringify(lang)}`));
        for (const tab of ['general', 'desktop', 'talk', 'skills', 'account', 'about']) {
          await settings.evaluate(`window.VonuSettings.showTab(${JSON.stringify(tab)});
            window.__painted = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = true; })); true`);
          await poll('the tab painted', () => settings.evaluate('window.__painted === true'));
          const file = await screenshot(env, path.join(shots, `${tab}-${theme}-${lang}.png`), id);
          assert.ok((await imageDeviation(file)) > 0.02, `${file} shows a page`);
          taken.push(file);
        }
      }
      assert.equal(taken.length, 24);
    } finally {
      dashboard.close();
      settings.close();
    }
  }));
