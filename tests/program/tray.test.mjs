// The real program under Xvfb on a private session bus with a status
// notifier watcher (a python3-dbusmock template of ours): the tray item and
// its menu as a tray host reads them, "Zib on Desktop" switching the mascot
// with the mark following the setting, "Settings…" opening Settings, the dashboard closed through the
// window manager or Ctrl+W only hidden with its page as it was, and Ctrl+Q.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { before, test } from 'node:test';

import { startProcess, stopProcess } from '../lib/display.mjs';
import { inspectable, openPage } from '../lib/inspector.mjs';
import {
  BUNDLE_ID, DASHBOARD, MATE, exitWithin, mapState, poll, press, programPath, repoRoot, theWindow, waitViewable,
  withSession,
} from './program.mjs';

const run = promisify(execFile);
const PYTHON = '/usr/bin/python3';
const WATCHER = path.join(repoRoot, 'tests', 'program', 'fixtures', 'sni_watcher.py');

before(() => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
});

const gdbus = async (env, ...args) => (await run('gdbus', ['call', '--session', ...args], { env })).stdout;

// The registered items, as "busname/object/path".
async function registered(env) {
  const out = await gdbus(env, '-d', 'org.kde.StatusNotifierWatcher', '-o', '/StatusNotifierWatcher', '-m',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems');
  return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]);
}

// The menu's entries below the root: { id, label, separator, toggle, state }.
async function menuOf(env, item) {
  const out = await gdbus(env, '-d', item.bus, '-o', `${item.path}/Menu`, '-m', 'com.canonical.dbusmenu.GetLayout',
    '--', '0', '-1', '[]');
  const entries = [];
  for (const m of out.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const props = m[2];
    const pick = (re) => (re.exec(props) || [])[1];
    entries.push({
      id: Number(m[1]),
      label: pick(/'label': <'((?:[^'\\]|\\.)*)'>/) ?? null,
      separator: /'type': <'separator'>/.test(props),
      toggle: pick(/'toggle-type': <'(\w+)'>/) ?? null,
      state: pick(/'toggle-state': <(-?\d+)>/) === undefined ? null : Number(pick(/'toggle-state': <(-?\d+)>/)),
    });
  }
  return entries;
}

async function clickItem(env, item, label) {
  const entry = (await menuOf(env, item)).find((e) => e.label === label);
  assert.ok(entry, `no menu item "${label}"`);
  await gdbus(env, '-d', item.bus, '-o', `${item.path}/Menu`, '-m', 'com.canonical.dbusmenu.Event', '--',
    String(entry.id), 'clicked', '<"">', '0');
}

const savedSettings = (env) => JSON.parse(readFileSync(path.join(env.XDG_CONFIG_HOME, BUNDLE_ID, 'settings.json'), 'utf8'));

test('the tray item with its menu; Zib on Desktop; closing the dashboard hides it with its page kept; Ctrl+Q quits',
  { timeout: 180000 }, () => withSession(async ({ env, start }) => {
    const watcher = startProcess(PYTHON, ['-m', 'dbusmock', '--template', WATCHER], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    try {
      await run('gdbus', ['wait', '--session', '--timeout', '10', 'org.kde.StatusNotifierWatcher'], { env });
      const inspector = await inspectable();
      const program = start([], { ...inspector.env, NO_AT_BRIDGE: '1' });
      const dashboard = await theWindow(env, DASHBOARD, program);
      const mate = await theWindow(env, MATE, program);
      await waitViewable(env, dashboard);
      await waitViewable(env, mate);

      const [name] = await poll('the tray item registered', async () => {
        const items = await registered(env);
        return items.length ? items : null;
      }, { timeoutMs: 20000 });
      const at = name.indexOf('/');
      const item = { bus: name.slice(0, at), path: name.slice(at) };
      assert.equal(item.path, '/org/ayatana/NotificationItem/vonu');
      const props = await gdbus(env, '-d', item.bus, '-o', item.path, '-m', 'org.freedesktop.DBus.Properties.GetAll',
        'org.kde.StatusNotifierItem');
      assert.match(props, /'Id': <'vonu'>/);
      assert.match(props, /'Title': <'Tembrolin'>/);
      assert.match(props, /'Status': <'Active'>/);
      assert.match(props, new RegExp(`'IconName': <'${BUNDLE_ID.replace(/\./g, '\\.')}'>`));
      const themePath = /'IconThemePath': <'([^']+)'>/.exec(props)[1];
      assert.ok(existsSync(path.join(themePath, 'hicolor', '512x512', 'apps', `${BUNDLE_ID}.png`)), themePath);

      const shape = (entries) => entries.map((e) => (e.separator ? '-' : e.toggle ? `${e.label} [${e.state}]` : e.label));
      assert.deepEqual(shape(await menuOf(env, item)), ['Open Dashboard', 'Settings…', 'Check for Updates…', '-',
        'Zib on Desktop [1]', 'Send Zib to Her Corner', '-', 'Quit Tembrolin']);

      // Zib on Desktop: hidden, saved off, the mark cleared; and back.
      await clickItem(env, item, 'Zib on Desktop');
      await poll('the mascot hidden', async () => (await mapState(env, mate)) !== 'IsViewable');
      await poll('the setting saved', () => savedSettings(env).mate_enabled === false);
      assert.equal((await menuOf(env, item)).find((e) => e.label === 'Zib on Desktop').state, 0);
      await clickItem(env, item, 'Zib on Desktop');
      await waitViewable(env, mate);
      await poll('the setting saved', () => savedSettings(env).mate_enabled === true);
      assert.equal((await menuOf(env, item)).find((e) => e.label === 'Zib on Desktop').state, 1);

      // Settings… opens the Settings window.
      await clickItem(env, item, 'Settings…');
      await waitViewable(env, await theWindow(env, 'Settings', program));

      // A draft in the message field and a mark on the page survive closing.
      const page = await openPage(inspector.port, '/dashboard.html');
      await poll('the dashboard page', () => page.evaluate('!!(window.Vonu && window.Vonu.desk)'));
      await page.evaluate(`window.__kept = 'still here'; document.getElementById('input').value = 'a draft'; true`);
      const closeWays = [
        ['the window manager (Alt+F4)', () => run('xdotool', ['windowactivate', '--sync', dashboard, 'key', 'alt+F4'], { env })],
        ['Ctrl+W', () => run('xdotool', ['windowactivate', '--sync', dashboard, 'key', 'ctrl+w'], { env })],
      ];
      for (const [way, close] of closeWays) {
        await close();
        await poll(`the dashboard hidden by ${way}`, async () => (await mapState(env, dashboard)) !== 'IsViewable');
        assert.equal(program.child.exitCode, null, `the program ended on ${way}`);
        await clickItem(env, item, 'Open Dashboard');
        await waitViewable(env, dashboard);
        assert.deepEqual(await page.evaluate(`[window.__kept, document.getElementById('input').value]`),
          ['still here', 'a draft'], way);
      }
      page.close();

      // F10 opens the dashboard's menu, a window of its own; Escape closes it.
      const shown = async () => (await run('xdotool', ['search', '--onlyvisible', '--class', '^Tembrolin$'], { env })
        .catch(() => ({ stdout: '' }))).stdout.split('\n').filter(Boolean).length;
      await run('xdotool', ['windowactivate', '--sync', dashboard], { env });
      const before = await shown();
      await press(env, 'F10');
      await poll('the menu shown', async () => (await shown()) > before);
      await press(env, 'Escape');
      await poll('the menu gone', async () => (await shown()) === before);

      await run('xdotool', ['windowactivate', '--sync', dashboard], { env });
      await press(env, 'ctrl+q');
      assert.deepEqual(await exitWithin(program, 10000), { code: 0, signal: null }, program.stderr());
    } finally {
      await stopProcess(watcher);
    }
  }));
