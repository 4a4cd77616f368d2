// The real program under Xvfb with a compositor: the mascot's window as the
// desktop sees it — where it sits, how big it is, that the pointer passes
// through it except over her, that a move by the user is kept — and Zib as
// the dashboard drives her, in pictures a person can look at.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { before, test } from 'node:test';

import { PNG } from 'pngjs';

import { inspectable, openPage } from '../lib/inspector.mjs';
import { EMOTIONS, FACE_PROBE, blushAndSweat, faceOf, sameFace } from '../lib/zib-face.mjs';
import {
  BUNDLE_ID, DASHBOARD, MATE, geometry, poll, programPath, repoRoot, screenshot, staysHidden, theWindow,
  waitViewable, withSession,
} from './program.mjs';

const run = promisify(execFile);
const shots = path.join(repoRoot, 'build', 'screenshots');
const mateShots = path.join(shots, 'mate');

// Points of her picture in the 280 by 400 window at scale 1 (the page's
// framing): her face, her mouth, and two corners with nothing drawn.
const FACE = [140, 242];
const MOUTH = [140, 277];
const BARE = [[8, 390], [270, 200]];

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
  }, { timeoutMs: 60000, intervalMs: 250 });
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
    // Where nothing of her is drawn, also after the page has had time to answer.
    for (const [x, y] of BARE) {
      await windowTakingPointer(env, m.x + x, m.y + y);
      await sleep(400);
      const overMascot = await windowTakingPointer(env, m.x + x, m.y + y);
      assert.notEqual(overMascot, await topLevelOf(env, mate), `the mascot took the pointer at (${x}, ${y})`);
      assert.notEqual(overMascot, Number(mate), `the mascot took the pointer at (${x}, ${y})`);
    }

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
    const [x, y] = BARE[1];
    await windowTakingPointer(env, 700 + x, 300 + y);
    await sleep(400);
    assert.equal(await windowTakingPointer(env, 700 + x, 300 + y), await topLevelOf(env, dashboard),
      'the pointer over a bare part of the mascot does not reach the dashboard below');

    // Past the guard after the program's own placement, a move is the user's.
    await sleep(700);
    await run('xdotool', ['windowmove', mate, '900', '200'], { env });
    await poll('the new position in the settings file', () => {
      const pos = storedPosition(env);
      return JSON.stringify(pos) === '[900,200]' || undefined;
    }, { timeoutMs: 30000 });
    // The watcher re-places every two seconds; the window stays where it was put.
    await sleep(2500);
    assert.deepEqual(await placement(env, mate), { x: 900, y: 200, width: 280, height: 400 });
    assert.deepEqual(storedPosition(env), [900, 200]);
  }));

test('a click on her is hers; one on a bare part of her window goes to what lies below', () =>
  withSession(async ({ env, user, start }) => {
    // Started at login without the dashboard, so a double click on her shows whether she took it.
    user.writeSettings({ dashboard_at_login: false });
    const program = start(['--autostart']);
    const mate = await theWindow(env, MATE, program);
    const dashboard = await theWindow(env, DASHBOARD, program);
    await waitViewable(env, mate);
    await desktopWithMascot(env, mate, path.join(mateShots, 'desktop-clicks-screen.png'));
    const m = await geometry(env, mate);
    const own = await topLevelOf(env, mate);
    const doubleClick = () => run('xdotool', ['click', '--repeat', '2', '--delay', '60', '1'], { env });

    for (const [x, y] of BARE) {
      await windowTakingPointer(env, m.x + x, m.y + y);
      await sleep(400);
      assert.notEqual(await windowTakingPointer(env, m.x + x, m.y + y), own, `(${x}, ${y}) lets the pointer through`);
      await doubleClick();
      assert.ok(await staysHidden(env, dashboard, 1000), `a double click at (${x}, ${y}) reached her page`);
    }
    // Over her face the page asks the window to take the pointer.
    await poll('the mascot to take the pointer over her face',
      async () => (await windowTakingPointer(env, m.x + FACE[0], m.y + FACE[1])) === own, { timeoutMs: 30000, intervalMs: 100 });
    await doubleClick();
    await waitViewable(env, dashboard);
    // And off her again, the window lets go.
    await poll('the pointer to pass through again',
      async () => (await windowTakingPointer(env, m.x + BARE[0][0], m.y + BARE[0][1])) !== own, { timeoutMs: 30000, intervalMs: 100 });
  }));

// The mascot's window and a margin of the desktop around it, from a picture
// of the whole screen.
async function mascotShot(env, mate, name) {
  const { x, y, width, height } = await geometry(env, mate);
  const whole = path.join(mateShots, `desktop-${name}-screen.png`);
  const file = path.join(mateShots, `desktop-${name}.png`);
  await screenshot(env, whole);
  const left = Math.max(0, x - 24);
  const top = Math.max(0, y - 24);
  await run('convert', [whole, '-crop', `${width + 48}x${height + 24}+${left}+${top}`, '+repage', file]);
  await run('rm', ['-f', whole]);
  const png = PNG.sync.read(readFileSync(file));
  return { file, png, at: (px, py) => Array.from(png.data.subarray(((py + y - top) * png.width + px + x - left) * 4, ((py + y - top) * png.width + px + x - left) * 4 + 3)) };
}

// Her blushed and sweat pixels in a picture of her window.
const marks = (shot) => blushAndSweat(shot.at, 280, 400);

// Resolves once the face the page draws (see FACE_PROBE) is the emotion's.
async function untilFace(page, emotion) {
  const want = faceOf(emotion);
  let face = null;
  await poll(`the face of ${emotion}`, async () => {
    face = await page.json('window.__face || null');
    return sameFace(face, want);
  }, { timeoutMs: 30000, intervalMs: 50 }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(face)}`); });
}

// Pixels of her open mouth (its dark red inside) in a box around a point of
// her window; a closed mouth is a thin brown line and has none.
function openMouth(shot, [cx, cy] = MOUTH) {
  let n = 0;
  for (let dy = -18; dy <= 18; dy++) {
    for (let dx = -22; dx <= 22; dx++) {
      const [r, g, b] = shot.at(cx + dx, cy + dy);
      if (r > 90 && r - g > 70 && r - b > 50) n++;
    }
  }
  return n;
}

test('Zib on the desktop as the dashboard drives her: idle, talking with her bubble, happy, shy and pouty', { timeout: 300000 }, () =>
  withSession(async ({ env, user, start }) => {
    user.writeSettings({ battery_saver: false, emotion_glow: true });
    const inspector = await inspectable();
    const program = start([], inspector.env);
    const mate = await theWindow(env, MATE, program);
    await waitViewable(env, mate);
    const dashboardPage = await openPage(inspector.port, '/dashboard.html');
    const matePage = await openPage(inspector.port, '/mate.html');
    // The dashboard's page sends the events through the bridge, as it does for a reply.
    const send = (event, payload) => dashboardPage.evaluate(
      `window.__SHELL__.event.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)}).then(() => true)`);
    try {
      await desktopWithMascot(env, mate, path.join(mateShots, 'desktop-screen.png'));
      // Her start's neutral expression faded in.
      await matePage.evaluate(FACE_PROBE);
      await untilFace(matePage, 'neutral');
      const idle = await mascotShot(env, mate, 'idle');
      assert.ok(openMouth(idle) < 10, `her mouth is closed at rest: ${openMouth(idle)}`);

      await send('vonu-bubble', { thinking: true, label: 'Thinking' });
      await send('vonu-bubble', { text: 'Good morning! The kettle is on. Shall I read you the news while it boils?', done: false });
      const bubble = () => matePage.json(`(() => { const r = document.getElementById('bubbleText').getBoundingClientRect();
        return { on: document.getElementById('bubble').classList.contains('on'), rect: [r.left, r.top, r.right, r.bottom] }; })()`);
      const { rect } = await bubble(); // still rising into place
      const inBubble = [Math.round(rect[0]) + 8, Math.round(rect[3]) - 12];
      const desk = idle.at(...inBubble);
      // A minute of speech with the mouth wide open, from now, cut short
      // below: a busy machine may draw her late.
      await dashboardPage.evaluate(`window.__SHELL__.event.emit('vonu-mouth-env',
        { start: Date.now(), frameMs: 33, values: Array(1800).fill(1) }).then(() => true)`);
      await send('vonu-speaking', true);
      const talking = await poll('her mouth open under her bubble', async () => {
        const shot = await mascotShot(env, mate, 'talking');
        const drawn = shot.at(...inBubble).some((c, i) => Math.abs(c - desk[i]) > 40);
        return drawn && openMouth(shot) > 40 ? shot : null;
      }, { timeoutMs: 60000, intervalMs: 100 });
      assert.ok(openMouth(talking) > 40);
      // Above her head, inside the window, its bottom 4 px above the 110 px bubble zone.
      const box = await bubble();
      const [left, top, right, bottom] = box.rect;
      assert.ok(box.on && left >= 8 && right <= 272 && top >= 0 && Math.abs(bottom - 106) < 0.5, JSON.stringify(box));
      await send('vonu-speaking', false);
      await send('vonu-bubble', { done: true });

      // Each emotion's face, read from the page, then in the picture: every
      // one blushes, shy the only one in a sweat. (The page spaces them out.)
      const rest = marks(idle);
      assert.equal(rest.sweat, 0);
      assert.ok(await matePage.evaluate(`document.body.classList.contains('emotion-glow')`), 'the glow is on');
      for (const emotion of ['happy', 'shy', 'pouty']) {
        await send('vonu-emotion', emotion);
        await untilFace(matePage, emotion);
        assert.equal(await matePage.evaluate(`document.documentElement.style.getPropertyValue('--emotion-current')`),
          `var(--emotion-${EMOTIONS[emotion][2]})`, emotion);
        let seen;
        await poll(`${emotion} in the picture`, async () => {
          seen = marks(await mascotShot(env, mate, emotion));
          return seen.blush > 5 * rest.blush && (seen.sweat > 10) === (emotion === 'shy');
        }, { timeoutMs: 30000, intervalMs: 100 }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify({ rest, seen })}`); });
      }
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
    } finally {
      dashboardPage.close();
      matePage.close();
    }
  }));

// The share of her window's pixels that cover the desktop (differ from its
// colour beside the window).
function covering(shot, width, height) {
  const desk = shot.at(-12, 12);
  let n = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (shot.at(x, y).some((c, i) => Math.abs(c - desk[i]) > 12)) n++;
    }
  }
  return n / (width * height);
}

// Each frame of her transparent window replaces the last one. Drawn without
// compositing (as WebKit draws when GTK has no GL), each frame was laid over
// the ones before, and while she breathed her outline thickened into a trail.
test('her window keeps nothing of earlier frames: what covers the desktop does not spread while she idles',
  { timeout: 120000 }, () => withSession(async ({ env, start }) => {
    const inspector = await inspectable();
    const program = start([], inspector.env);
    const mate = await theWindow(env, MATE, program);
    await waitViewable(env, mate);
    const page = await openPage(inspector.port, '/mate.html');
    try {
      await desktopWithMascot(env, mate, path.join(mateShots, 'idle-screen.png'));
      await page.evaluate(FACE_PROBE);
      await untilFace(page, 'neutral');
      const { width, height } = await geometry(env, mate);
      const before = covering(await mascotShot(env, mate, 'idle-first'), width, height);
      await page.evaluate('window.__frames = 0; (function count() { window.__frames++; requestAnimationFrame(count); })(); true');
      await poll('450 more frames of her', async () => (await page.evaluate('window.__frames')) >= 450,
        { timeoutMs: 90000, intervalMs: 250 });
      const after = covering(await mascotShot(env, mate, 'idle-later'), width, height);
      assert.ok(after - before < 0.01, `her window covered ${before.toFixed(3)} of the desktop, then ${after.toFixed(3)}`);
    } finally {
      page.close();
    }
  }));
