// The real program under Xvfb when a web process that draws its pages is
// killed (as a crash in the GL driver or the OOM killer would end it): Zib's
// page has a process of its own, the dashboard's another; the pages of the
// killed one come back with what local storage and the settings file keep,
// the others run on, and a process that ends again and again leaves a notice
// with a Reload button.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { before, test } from 'node:test';

import { PNG } from 'pngjs';

import { built } from '../lib/build.mjs';
import { inspectable, openPage, openPageLoadedSince } from '../lib/inspector.mjs';
import {
  DASHBOARD, MATE, geometry, poll, programPath, repoRoot, screenshot, signInDashboard, theWindow, waitViewable,
  webProcessIds, withSession,
} from './program.mjs';

const run = promisify(execFile);
const shots = path.join(repoRoot, 'build', 'screenshots', 'web-process');

const RELOADED = '[vonu] the web process ended (WEBKIT_WEB_PROCESS_CRASHED); reloading the pages';
const GIVEN_UP = '[vonu] the web process ended (WEBKIT_WEB_PROCESS_CRASHED) again and again; '
  + 'the pages stay down until Reload is pressed';

before(() => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
});

const logLines = (program) => program.stderr().split('\n').filter((line) => line.startsWith('[vonu] the web process'));

// The program's two web processes at start: the dashboard's view loads
// first, so its process is the older one; Zib's is the other.
async function webProcesses(program) {
  const ids = await poll('both web processes', async () => {
    const live = await webProcessIds(program.child.pid);
    if (live.length > 2) throw new Error(`the pages run in ${live.length} web processes`);
    return live.length === 2 ? live : null;
  }, { timeoutMs: 20000 });
  const [dashboard, mate] = ids.sort((a, b) => a - b);
  return { dashboard, mate };
}

// The web process started in place of `gone`: the live one that none of `known` is.
async function replacement(program, known) {
  return poll('a new web process', async () => {
    const fresh = (await webProcessIds(program.child.pid)).filter((id) => !known.includes(id));
    if (fresh.length > 1) throw new Error(`${fresh.length} new web processes`);
    return fresh[0];
  }, { timeoutMs: 20000 });
}

// A window's part of a picture of the whole desktop (the compositor's view).
async function windowPicture(env, id, name) {
  const { x, y, width, height } = await geometry(env, id);
  const file = path.join(shots, `${name}.png`);
  await screenshot(env, file);
  const png = PNG.sync.read(readFileSync(file));
  const at = (px, py) => {
    const i = ((py + y) * png.width + px + x) * 4;
    return [png.data[i], png.data[i + 1], png.data[i + 2]];
  };
  return { file, width, height, at };
}

// Pixels that differ between two pictures of one window.
function changedPixels(a, b) {
  let n = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const p = a.at(x, y);
      const q = b.at(x, y);
      if (p.some((c, i) => Math.abs(c - q[i]) > 8)) n++;
    }
  }
  return n;
}

// Zib's page draws her, moving as she idles: a frozen last frame of a page
// that is gone would not change.
async function zibMoving(env, mate, name) {
  let last = await windowPicture(env, mate, `${name}-0`);
  let shot = 0;
  await poll(`Zib moving in her window (${name})`, async () => {
    const next = await windowPicture(env, mate, `${name}-${++shot % 2}`);
    const moved = changedPixels(last, next);
    last = next;
    return moved > 500;
  }, { timeoutMs: 20000, intervalMs: 300 });
}

// The program with both its windows shown, its pages open to the inspector.
async function started(env, start) {
  const inspector = await inspectable();
  const program = start([], inspector.env);
  const dashboard = await theWindow(env, DASHBOARD, program);
  const mate = await theWindow(env, MATE, program);
  await waitViewable(env, dashboard);
  await waitViewable(env, mate);
  return { inspector, program, dashboard, mate };
}

// The dashboard's page once its script has run: signed in or showing the sign-in card.
const dashboardState = (page) => page.json(`window.Vonu && window.Vonu.desk
  ? { signedIn: document.getElementById('loginView').hidden, token: window.Vonu.token() } : null`);

test('her web process killed: her page comes back in her corner, moving, and the dashboard\'s runs on; then the dashboard\'s killed: it comes back still signed in and answering, and hers runs on',
  { timeout: 120000 }, () => withSession(async ({ env, user, start }) => {
    user.writeSettings({ corner: 'bottom-left', scale: 0.8 });
    const { inspector, program, mate } = await started(env, start);

    let page = await openPage(inspector.port, '/dashboard.html');
    assert.deepEqual(await poll('the dashboard page', () => dashboardState(page)), { signedIn: false, token: null });
    page.close();
    page = await signInDashboard(inspector.port);
    assert.deepEqual(await dashboardState(page), { signedIn: true, token: 'tok-ana' });
    const placed = await geometry(env, mate);
    await zibMoving(env, mate, 'before');
    const processes = await webProcesses(program);
    const dashboardOrigin = await page.evaluate('performance.timeOrigin');

    let killedAt = Date.now();
    process.kill(processes.mate, 'SIGKILL');
    let matePage = await openPageLoadedSince(inspector.port, '/mate.html', killedAt);
    const herNew = await replacement(program, [processes.dashboard, processes.mate]);
    try {
      assert.deepEqual(await matePage.invoke('app:version'), { value: built().version });
      // Placed again where she starts: the bottom-left corner at the scale of the file.
      assert.deepEqual(await geometry(env, mate), placed);
      assert.ok(placed.x < 100 && placed.width === 224 && placed.height === 320, JSON.stringify(placed));
      await zibMoving(env, mate, 'after');
      assert.equal(await page.evaluate('performance.timeOrigin'), dashboardOrigin, 'the dashboard\'s page was loaded again');
      assert.deepEqual(await dashboardState(page), { signedIn: true, token: 'tok-ana' });
      assert.deepEqual(logLines(program), [RELOADED], 'one end, told once');
    } finally {
      page.close();
    }

    const herOrigin = await matePage.evaluate('performance.timeOrigin');
    killedAt = Date.now();
    process.kill(processes.dashboard, 'SIGKILL');
    page = await openPageLoadedSince(inspector.port, '/dashboard.html', killedAt);
    await replacement(program, [processes.dashboard, herNew]);
    try {
      assert.deepEqual(await poll('the dashboard page', () => dashboardState(page)), { signedIn: true, token: 'tok-ana' });
      const settings = await page.invoke('get_settings');
      assert.deepEqual([settings.value?.corner, settings.value?.scale], ['bottom-left', 0.8], JSON.stringify(settings));
      assert.equal(await matePage.evaluate('performance.timeOrigin'), herOrigin, 'her page was loaded again');
      await zibMoving(env, mate, 'after-dashboard');
      assert.deepEqual(logLines(program), [RELOADED, RELOADED]);
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
    } finally {
      page.close();
      matePage.close();
    }
  }));

// The notice fills the window: nothing but its background above the middle,
// its text and button in the middle (a page shows its header above).
function showsNotice(picture) {
  const corner = picture.at(2, 2);
  const same = (p) => p.every((c, i) => Math.abs(c - corner[i]) <= 2);
  for (let y = 0; y < picture.height / 2 - 60; y += 2) {
    for (let x = 0; x < picture.width; x += 2) if (!same(picture.at(x, y))) return false;
  }
  let dark = 0;
  for (let y = picture.height / 2 - 60; y < picture.height / 2 + 60; y++) {
    for (let x = picture.width / 2 - 240; x < picture.width / 2 + 240; x++) {
      if (picture.at(x, y).every((c) => c < 110)) dark++;
    }
  }
  return dark > 200;
}

test('the dashboard\'s web process ending again and again leaves a notice in its window, whose Reload brings its page back; Zib runs on',
  { timeout: 120000 }, () => withSession(async ({ env, start }) => {
    const { inspector, program, dashboard, mate } = await started(env, start);
    const page = await openPage(inspector.port, '/dashboard.html');
    await poll('the dashboard page', () => dashboardState(page));
    page.close();
    let killedAt = 0;
    assert.ok(!showsNotice(await windowPicture(env, dashboard, 'dashboard-page')), 'the page reads as a notice');
    const { dashboard: first, mate: hers } = await webProcesses(program);

    // Three ends in a row, each once the page runs in the new process (WebKit
    // aborts the program when a web process dies before it has started).
    const gone = [];
    let id = first;
    for (let i = 0; i < 3; i++) {
      if (i > 0) {
        id = await replacement(program, [hers, ...gone]);
        (await openPageLoadedSince(inspector.port, '/dashboard.html', killedAt)).close();
      }
      gone.push(id);
      killedAt = Date.now();
      process.kill(id, 'SIGKILL');
    }
    await poll('the page given up', () => logLines(program).length === 3);
    assert.deepEqual(logLines(program), [RELOADED, RELOADED, GIVEN_UP]);
    await poll('her web process alone', async () => String(await webProcessIds(program.child.pid)) === String(hers));
    await poll('the notice in the dashboard window',
      async () => showsNotice(await windowPicture(env, dashboard, 'notice')), { timeoutMs: 10000, intervalMs: 200 });
    // Her page is in a process of its own: she goes on moving.
    await zibMoving(env, mate, 'dashboard-down');

    // The button has the focus in the window the notice brought forward.
    const pressedAt = Date.now();
    await run('xdotool', ['windowactivate', '--sync', dashboard], { env });
    await run('xdotool', ['key', 'Return'], { env });
    await replacement(program, [hers, ...gone]);
    const back = await openPageLoadedSince(inspector.port, '/dashboard.html', pressedAt);
    const matePage = await openPage(inspector.port, '/mate.html');
    try {
      assert.deepEqual(await back.invoke('app:version'), { value: built().version });
      assert.ok(await matePage.evaluate('performance.timeOrigin') < killedAt, 'her page was loaded again');
      await poll('the page in place of the notice',
        async () => !showsNotice(await windowPicture(env, dashboard, 'reloaded')), { timeoutMs: 10000, intervalMs: 200 });
      await zibMoving(env, mate, 'reloaded-mate');
      assert.equal(logLines(program).length, 3);
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
    } finally {
      back.close();
      matePage.close();
    }
  }));
