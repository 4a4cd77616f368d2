// The real program under Xvfb: the windows as the desktop sees them, the
// dashboard's page, and quitting from it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import { PNG } from 'pngjs';

import { inspectable, openPage } from '../lib/inspector.mjs';
import { commonestColour } from '../lib/pixels.mjs';
import {
  BUNDLE_ID, DASHBOARD, MATE, click, exitWithin, geometry, imageDeviation, poll, press, programPath, repoRoot,
  screenshot, signInDashboard, theWindow, waitViewable, webProcessCount, withSession,
} from './program.mjs';

const shots = path.join(repoRoot, 'build', 'screenshots');

before(() => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
});

// The page has painted once its window is no longer one flat colour. The
// bound only catches a page that never paints: on a busy machine the first
// paint of the dashboard alone took longer than 15 s.
async function paintedShot(env, id, file) {
  await poll('the page to paint', async () => (await imageDeviation(await screenshot(env, file, id))) > 0.01,
    { timeoutMs: 60000, intervalMs: 200 });
  return file;
}

// Page source: the conversation card and its message field, each with its
// box and the colour the page gives its background (that of the nearest
// element with a plain one). Only opaque ones: the window lets the desktop
// through where the page is translucent, as around the cards.
function paintedAreas() {
  const colourAt = (x, y) => {
    for (let el = document.elementFromPoint(x, y); el; el = el.parentElement) {
      const style = getComputedStyle(el);
      if (style.backgroundImage === 'none' && !/rgba\(.*, 0\)$/.test(style.backgroundColor)) return style.backgroundColor;
    }
    return null;
  };
  return ['convoCard', 'inputForm'].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    // Inside the rounded corners and the border.
    const box = [r.left + 12, r.top + 12, r.right - 12, r.bottom - 12].map(Math.round);
    return { what: id, box, colour: colourAt((r.left + r.right) / 2, (r.top + r.bottom) / 2) };
  });
}

test('both windows: configured sizes, alpha visuals, one shared web process, persistent website data', () =>
  withSession(async ({ env, start }) => {
    const program = start([]);
    const dashboard = await theWindow(env, DASHBOARD, program);
    const mate = await theWindow(env, MATE, program);
    await waitViewable(env, dashboard);
    await paintedShot(env, dashboard, path.join(shots, 'windows-dashboard.png'));

    const d = await geometry(env, dashboard);
    const m = await geometry(env, mate);
    assert.deepEqual([d.width, d.height, d.depth], [1280, 820, 32]);
    assert.deepEqual([m.width, m.height, m.depth], [280, 400, 32]);
    assert.equal(await webProcessCount(program.child.pid), 2, 'Zib\'s page and the dashboard\'s each in a web process of its own');
    assert.ok(existsSync(path.join(env.XDG_DATA_HOME, BUNDLE_ID, 'storage')), 'no website data under the data folder');
    assert.ok(existsSync(path.join(env.XDG_CACHE_HOME, BUNDLE_ID)), 'no web cache under the cache folder');
  }));

test('the dashboard renders its page, and Quit in its account menu ends the program with status 0', () =>
  withSession(async ({ env, start }) => {
    const inspector = await inspectable();
    const program = start([], inspector.env);
    const dashboard = await theWindow(env, DASHBOARD, program);
    await waitViewable(env, dashboard);
    // The account menu is only there while signed in.
    const page = await signInDashboard(inspector.port);
    const areas = await page.json(`(${paintedAreas})()`);
    page.close();
    const windowShot = await paintedShot(env, dashboard, path.join(shots, 'dashboard-window.png'));
    const screen = await screenshot(env, path.join(shots, 'dashboard.png'));
    assert.ok((await imageDeviation(screen)) > 0, 'the screen is one flat colour');
    // The pictures show the page as it lays itself out, once its signed-in
    // paint has replaced the one before: the conversation card and its
    // message field in their own colours, in the window and on the screen
    // where the window is.
    assert.ok(areas.every((a) => /^rgb\(/.test(a.colour)), `opaque: ${JSON.stringify(areas)}`);
    const { x, y } = await geometry(env, dashboard);
    let seen;
    await poll('the signed-in page in the pictures', async () => {
      const [inWindow, onScreen] = await Promise.all([screenshot(env, windowShot, dashboard), screenshot(env, screen)])
        .then((files) => files.map((file) => PNG.sync.read(readFileSync(file))));
      seen = areas.map(({ what, box }) => ({ what, window: commonestColour(inWindow, box),
        screen: commonestColour(onScreen, [box[0] + x, box[1] + y, box[2] + x, box[3] + y]) }));
      return areas.every((a, i) => seen[i].window === a.colour && seen[i].screen === a.colour);
    }, { timeoutMs: 60000, intervalMs: 200 }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify({ areas, seen })}`); });

    // Quit is the last item of the account menu: open the menu with the
    // account button at the top bar's right end, then go up to Quit and press it.
    const { width } = await geometry(env, dashboard);
    // A click that lands before the page listens is lost: try again.
    let ended = { timedOut: true };
    for (let attempt = 0; attempt < 3 && ended.timedOut; attempt++) {
      await click(env, dashboard, width - 60, 26);
      await press(env, 'Up', 'Return');
      ended = await exitWithin(program, 4000);
    }
    assert.deepEqual(ended, { code: 0, signal: null }, `quitting: ${program.stderr()}`);
  }));

// Page source: black and white stripes under a reddish overlay that blurs
// what is behind it. The blur is the compositor's: a page painted without it
// shows the stripes sharp through the overlay.
function stripesUnderBlur([left, top, width, height]) {
  const layers = ['background: repeating-linear-gradient(90deg, #000 0 4px, #fff 4px 8px)',
    'background: rgba(255, 0, 0, 0.2); backdrop-filter: blur(18px)'];
  layers.forEach((css, i) => {
    const el = document.createElement('div');
    el.style.cssText = `position: fixed; left: ${left}px; top: ${top}px; width: ${width}px; height: ${height}px;
      z-index: ${99998 + i}; pointer-events: none; ${css}`;
    document.body.append(el);
  });
  return true;
}

// How far the green channel ranges along the box's middle row, away from its
// ends, once the overlay's red shows there.
async function stripeRange(env, id, file, [left, top, width, height]) {
  let range = null;
  await poll(`the stripes in ${file}`, async () => {
    const png = PNG.sync.read(readFileSync(await screenshot(env, file, id)));
    const y = top + Math.floor(height / 2);
    const row = [];
    for (let x = left + 30; x < left + width - 30; x++) row.push(png.data.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 3));
    const redder = row.reduce((sum, [r, g]) => sum + r - g, 0) / row.length;
    if (redder < 30) return false;
    const greens = row.map(([, g]) => g);
    range = Math.max(...greens) - Math.min(...greens);
    return true;
  }, { timeoutMs: 60000, intervalMs: 200 });
  return range;
}

test('the dashboard is painted without GL compositing; Zib and the Settings window, in the dashboard\'s process, with it', () =>
  withSession(async ({ env, start }) => {
    const inspector = await inspectable();
    const program = start([], inspector.env);
    const dashboardId = await theWindow(env, DASHBOARD, program);
    const mateId = await theWindow(env, MATE, program);
    await waitViewable(env, dashboardId);
    const dashboard = await openPage(inspector.port, '/dashboard.html');
    const mate = await openPage(inspector.port, '/mate.html');
    await dashboard.invoke('open_settings', {});
    const settingsId = await theWindow(env, 'Settings', program);
    await waitViewable(env, settingsId);
    const settings = await openPage(inspector.port, '/settings.html');
    try {
      const box = [40, 150, 200, 100];
      const ranges = {};
      for (const [name, page, id] of [['dashboard', dashboard, dashboardId], ['mate', mate, mateId], ['settings', settings, settingsId]]) {
        await poll(`the ${name} page`, () => page.evaluate('document.readyState === "complete"'));
        await page.evaluate(`(${stripesUnderBlur})(${JSON.stringify(box)})`);
        ranges[name] = await stripeRange(env, id, path.join(shots, 'compositing', `${name}.png`), box);
      }
      assert.ok(ranges.dashboard > 150, `the dashboard's stripes blurred: ${JSON.stringify(ranges)}`);
      assert.ok(ranges.mate < 40 && ranges.settings < 40, `stripes sharp under a composited blur: ${JSON.stringify(ranges)}`);
      assert.equal(await webProcessCount(program.child.pid), 2, 'the Settings window in a web process of its own');
    } finally {
      for (const page of [dashboard, mate, settings]) page.close();
    }
  }));
