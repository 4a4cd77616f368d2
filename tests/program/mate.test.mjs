// The real program under Xvfb with a compositor: the mascot's window as the
// desktop sees it — where it sits, how big it is, that the pointer passes
// through it, and that a move by the user is kept.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { before, test } from 'node:test';

import {
  BUNDLE_ID, DASHBOARD, MATE, geometry, poll, programPath, repoRoot, screenshot, theWindow,
  waitViewable, withSession,
} from './program.mjs';

const run = promisify(execFile);
const shots = path.join(repoRoot, 'build', 'screenshots');

before(() => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
});

// The work area of the desktop, as the window manager publishes it.
async function workArea(env) {
  const { stdout } = await run('xprop', ['-root', '_NET_WORKAREA'], { env });
  const [x, y, width, height] = /=\s*(.*)$/m.exec(stdout)[1].split(',').map(Number);
  return { x, y, width, height };
}

// Where the mascot belongs under a scale factor of 1: 8 pixels from the
// side, flush with the bottom.
function cornerOf(area, corner, width, height) {
  const x = corner === 'bottom-left' ? area.x + 8 : area.x + area.width - 8 - width;
  return { x, y: area.y + area.height - height, width, height };
}

async function placement(env, id) {
  const { x, y, width, height } = await geometry(env, id);
  return { x, y, width, height };
}

async function parentOf(env, id) {
  const { stdout } = await run('xwininfo', ['-tree', '-id', id], { env });
  return Number(/Parent window id: (0x[0-9a-f]+)/.exec(stdout)[1]);
}

// The window the desktop puts first under a client: its frame, or itself.
async function topLevelOf(env, id) {
  const root = Number(/Window id: (0x[0-9a-f]+)/.exec((await run('xwininfo', ['-root'], { env })).stdout)[1]);
  let window = Number(id);
  for (;;) {
    const parent = await parentOf(env, `0x${window.toString(16)}`);
    if (parent === root || parent === 0) return window;
    window = parent;
  }
}

// The top-level window that takes the pointer at (x, y): X hands pointer
// events to the window under it whose input shape holds the point.
async function windowTakingPointer(env, x, y) {
  await run('xdotool', ['mousemove', String(x), String(y)], { env });
  const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { env });
  return Number(/WINDOW=(\d+)/.exec(stdout)[1]);
}

async function netState(env, id) {
  const { stdout } = await run('xprop', ['-id', id, '_NET_WM_STATE', '_NET_WM_DESKTOP'], { env });
  return stdout;
}

function settingsFile(env) {
  return path.join(env.XDG_CONFIG_HOME, BUNDLE_ID, 'settings.json');
}

function storedPosition(env) {
  try {
    return JSON.parse(readFileSync(settingsFile(env), 'utf8')).custom_pos;
  } catch {
    return undefined;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A picture of the whole desktop once the compositor shows the mascot's page
// painted where its window is (not one flat colour there; nothing else may
// lie there).
async function desktopWithMascot(env, mate, file) {
  const { x, y, width, height } = await geometry(env, mate);
  await poll('the mascot painted on the desktop', async () => {
    await screenshot(env, file);
    const { stdout } = await run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage',
      '-colorspace', 'Gray', '-format', '%[fx:standard_deviation]', 'info:']);
    return Number(stdout.trim()) > 0.01;
  }, { timeoutMs: 15000, intervalMs: 250 });
  return file;
}

test('at start the mascot sits in the bottom-right corner of the work area, on top, and lets the pointer through', () =>
  withSession(async ({ env, start }) => {
    const program = start([]);
    const mate = await theWindow(env, MATE, program);
    const dashboard = await theWindow(env, DASHBOARD, program);
    await waitViewable(env, mate);
    await waitViewable(env, dashboard);

    const area = await workArea(env);
    assert.deepEqual(await placement(env, mate), cornerOf(area, 'bottom-right', 280, 400));
    const state = await netState(env, mate);
    assert.match(state, /_NET_WM_STATE_ABOVE/, 'kept above other windows');
    assert.match(state, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/, 'on every workspace');

    const m = await geometry(env, mate);
    const d = await geometry(env, dashboard);
    // The method can tell windows apart: the dashboard takes the pointer over itself.
    assert.equal(await windowTakingPointer(env, d.x + 20, d.y + 20), await topLevelOf(env, dashboard));
    const overMascot = await windowTakingPointer(env, m.x + m.width / 2, m.y + m.height / 2);
    assert.notEqual(overMascot, await topLevelOf(env, mate), 'the mascot took the pointer');
    assert.notEqual(overMascot, Number(mate), 'the mascot took the pointer');

    await desktopWithMascot(env, mate, path.join(shots, 'mate-desktop.png'));
    assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
  }));

test('the mascot follows corner and scale from the settings file', () =>
  withSession(async ({ env, user, start }) => {
    // Small enough to stay clear of the dashboard, so the picture shows the mascot alone.
    user.writeSettings({ corner: 'bottom-left', scale: 0.8 });
    const program = start([]);
    const mate = await theWindow(env, MATE, program);
    await waitViewable(env, mate);
    const area = await workArea(env);
    assert.deepEqual(await placement(env, mate), cornerOf(area, 'bottom-left', 224, 320));
    await desktopWithMascot(env, mate, path.join(shots, 'mate-bottom-left.png'));
  }));

test('a movable mascot starts where it was left, passes clicks to the window below, and a move by the user is kept', () =>
  withSession(async ({ env, user, start }) => {
    // Over the middle of the dashboard.
    user.writeSettings({ movable: true, custom_pos: [700, 300] });
    const program = start([]);
    const mate = await theWindow(env, MATE, program);
    const dashboard = await theWindow(env, DASHBOARD, program);
    await waitViewable(env, mate);
    await waitViewable(env, dashboard);
    assert.deepEqual(await placement(env, mate), { x: 700, y: 300, width: 280, height: 400 });

    const d = await geometry(env, dashboard);
    assert.ok(d.x < 700 && d.y < 300 && d.x + d.width > 980 && d.y + d.height > 700, 'the dashboard lies below');
    assert.equal(await windowTakingPointer(env, 840, 500), await topLevelOf(env, dashboard),
      'the pointer over the mascot does not reach the dashboard below');

    // Past the guard after the program's own placement, a move is the user's.
    await sleep(700);
    await run('xdotool', ['windowmove', mate, '900', '200'], { env });
    await poll('the new position in the settings file', () => {
      const pos = storedPosition(env);
      return JSON.stringify(pos) === '[900,200]' || undefined;
    }, { timeoutMs: 5000 });
    // The watcher re-places every two seconds; the window stays where it was put.
    await sleep(2500);
    assert.deepEqual(await placement(env, mate), { x: 900, y: 200, width: 280, height: 400 });
    assert.deepEqual(storedPosition(env), [900, 200]);
  }));
