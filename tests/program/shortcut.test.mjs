// The real program under Xvfb: the talk shortcut held down, with the key
// repeating, reaches the dashboard's page as one "down" and one "up"; a
// combination another program holds is refused.
//
// The pages are watched through WebKitGTK's own remote inspector
// (WEBKIT_INSPECTOR_HTTP_SERVER): the test adds a listener to a page the way
// the page itself would, with the program built and run as it ships.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { before, test } from 'node:test';

import { startProcess, stopProcess } from '../lib/display.mjs';
import { inspectable, openPage as openInspectedPage } from '../lib/inspector.mjs';
import {
  BUNDLE_ID, DASHBOARD, freshUser, poll, programPath, theWindow, waitViewable, withSession,
} from './program.mjs';

const run = promisify(execFile);

before(() => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
});

// One page of the running program, with what these tests ask of it.
async function openPage(port, pagePath) {
  const page = await openInspectedPage(port, pagePath);
  return {
    ...page,
    // Every "talk-shortcut" payload the page hears from now on.
    async hearShortcut() {
      await page.evaluate(`window.__heard = []; window.__SHELL__.event.listen('talk-shortcut',
        (e) => window.__heard.push(e.payload)); true`);
    },
    heard: () => page.json('window.__heard'),
    // What it has heard once that is `count` payloads or more.
    heardOnce: (count) => poll(`${count} talk-shortcut payloads`, async () => {
      const heard = await page.json('window.__heard');
      return heard.length >= count && heard;
    }),
  };
}

async function xdotool(env, ...args) {
  await run('xdotool', args, { env });
}

// Holds a chord well past the server's repeat delay.
async function hold(env, modifiers, key) {
  await xdotool(env, 'keydown', `${modifiers}+${key}`, 'sleep', '1.5', 'keyup', key, 'keyup', modifiers);
}

// Key presses the server makes of one held key in an ordinary window, so a
// test can show that the key repeats while held.
async function repeatsOfHeldKey(env) {
  const xev = startProcess('xev', ['-event', 'keyboard'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  xev.stdout.on('data', (d) => { out += d; });
  try {
    const id = await poll('the xev window', async () => {
      const { stdout } = await run('xdotool', ['search', '--name', '^Event Tester$'], { env }).catch(() => ({ stdout: '' }));
      return stdout.trim().split('\n')[0];
    });
    await xdotool(env, 'windowactivate', '--sync', id);
    // Then z, whose release comes after everything of the held a.
    await xdotool(env, 'keydown', 'a', 'sleep', '1.2', 'keyup', 'a', 'key', 'z');
    const events = () => out.split('\n\n');
    await poll('the release of z', () => events().some((e) => e.startsWith('KeyRelease event') && e.includes('(keysym 0x7a, z)')));
    return events().filter((e) => e.startsWith('KeyPress event') && e.includes('(keysym 0x61, a)')).length;
  } finally {
    await stopProcess(xev);
  }
}

test('a held talk shortcut is one "down" and one "up" for the dashboard, none for the mascot', () =>
  withSession(async ({ env, user, start }) => {
    user.writeSettings({ talk_shortcut: ' Ctrl+Alt+K\t', talk_enabled: true });
    const inspector = await inspectable();
    const program = start([], inspector.env);
    const dashboard = await theWindow(env, DASHBOARD, program);
    await waitViewable(env, dashboard);  // the shortcut is registered before the dashboard shows
    const page = await openPage(inspector.port, '/dashboard.html');
    const mate = await openPage(inspector.port, '/mate.html');
    try {
      await page.hearShortcut();
      await mate.hearShortcut();

      // The server repeats a held key: what follows is a hold with repeats.
      assert.ok((await repeatsOfHeldKey(env)) > 2, 'a held key does not repeat on this display');
      // A repeat that leaked would come before the release.
      await hold(env, 'ctrl+alt', 'k');
      assert.deepEqual(await page.heardOnce(2), ['down', 'up']);

      await hold(env, 'ctrl+alt', 'k');
      assert.deepEqual(await page.heardOnce(4), ['down', 'up', 'down', 'up']);
      // An event to every window, sent now, reaches the mascot's page after
      // anything the shortcut sent it.
      await mate.evaluate(`window.__SHELL__.event.listen('test-sentinel', () => { window.__sentinel = true; }); true`);
      assert.deepEqual(await page.settled(`window.__SHELL__.event.emit('test-sentinel', null)`), { value: null });
      await poll('the sentinel at the mascot', () => mate.json('window.__sentinel === true'));
      assert.deepEqual(await mate.heard(), [], 'the mascot heard the shortcut');

      // Paused while the Settings page records a new combination, then back:
      // a press after the pause comes after anything of the paused hold.
      assert.deepEqual(await page.invoke('pause_shortcut', { paused: true }), { value: null });
      await hold(env, 'ctrl+alt', 'k');
      await page.invoke('pause_shortcut', { paused: false });
      await xdotool(env, 'key', 'ctrl+alt+k');
      assert.deepEqual((await page.heardOnce(6)).slice(4), ['down', 'up'], 'a paused shortcut fired');
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
    } finally {
      page.close();
      mate.close();
    }
  }));

test('a combination another program holds is refused at start and from the settings, and the old one stays', () =>
  withSession(async ({ env, user, start }) => {
    // The other program: a second instance on its own session bus, so it
    // does not hand over to ours, holding Ctrl+Alt+K.
    const bus = startProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let busText = '';
    bus.stdout.on('data', (d) => { busText += d; });
    const otherUser = freshUser();
    let holder = null;
    try {
      const address = await poll('the other D-Bus session', () => busText.includes('\n') && busText.split('\n')[0].trim());
      otherUser.writeSettings({ talk_shortcut: 'Ctrl+Alt+K' });
      const otherInspector = await inspectable();
      holder = start([], { ...otherUser.env, ...otherInspector.env, DBUS_SESSION_BUS_ADDRESS: address });
      await waitViewable(env, await theWindow(env, DASHBOARD, holder));
      const holderPage = await openPage(otherInspector.port, '/dashboard.html');

      user.writeSettings({ talk_shortcut: 'Ctrl+Alt+K' });
      const inspector = await inspectable();
      const program = start([], inspector.env);
      await poll('the refusal at start', () => program.stderr().includes('[vonu] talk shortcut not registered: '));
      assert.match(program.stderr(),
        /\[vonu\] talk shortcut not registered: Ctrl\+Alt\+K is already taken by another program\n/);
      const page = await openPage(inspector.port, '/dashboard.html');
      try {
        await page.hearShortcut();
        await holderPage.hearShortcut();
        // The server hands a grabbed key to its holder alone.
        await xdotool(env, 'key', 'ctrl+alt+k');
        assert.deepEqual(await holderPage.heardOnce(2), ['down', 'up']);
        assert.deepEqual(await page.heard(), []);

        // A free combination from the settings works; the taken one is refused
        // and the free one stays, in the file and on the keyboard.
        const free = await page.invoke('update_settings', { patch: { talk_shortcut: 'Ctrl+Alt+J' } });
        assert.equal(free.value?.talk_shortcut, 'Ctrl+Alt+J', JSON.stringify(free));
        const taken = await page.invoke('update_settings', { patch: { talk_shortcut: 'Ctrl+Alt+K' } });
        assert.deepEqual(taken,
          { error: "That shortcut can't be used (Ctrl+Alt+K is already taken by another program). Try another one." });
        const file = path.join(env.XDG_CONFIG_HOME, BUNDLE_ID, 'settings.json');
        assert.equal(JSON.parse(readFileSync(file, 'utf8')).talk_shortcut, 'Ctrl+Alt+J');

        await xdotool(env, 'key', 'ctrl+alt+j');
        await xdotool(env, 'key', 'ctrl+alt+k');
        assert.deepEqual(await page.heardOnce(2), ['down', 'up']);
        assert.deepEqual(await holderPage.heardOnce(4), ['down', 'up', 'down', 'up']);
      } finally {
        page.close();
        holderPage.close();
      }
    } finally {
      if (holder) await holder.stop();
      await stopProcess(bus);
      await otherUser.remove();
    }
  }));
