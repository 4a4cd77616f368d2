// The mascot page's interactive half in Chromium with software WebGL: the
// speech bubble, the hit test that decides where clicks go through, gaze,
// touches and drags, music ducking, and lip-sync to envelopes as the
// dashboard sends them. A scripted bridge where a test needs every call and
// its time; the harness (the real core) where the command path matters.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { built } from '../lib/build.mjs';
import { startHarness } from '../lib/harness.mjs';
import { emit, framed, launchWebGL, now, openMate, scriptedShell, settingsRecord, spy } from './mate-page.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SHOTS = path.join(repoRoot, 'build', 'screenshots', 'mate');

let browser;
let harness;

before(async () => {
  harness = await startHarness();
  browser = await launchWebGL();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

// Points of the 280 by 400 window: her face (above the head line at 30 % of
// her bounds), her hoodie left and right of the middle, bare desktop.
const FACE = framed(280, 400, [600, 470]);
const BODY_LEFT = [100, framed(280, 400, [600, 860])[1]];
const BODY_RIGHT = [180, BODY_LEFT[1]];
const HOODIE = framed(280, 400, [600, 860]);

// The page under the scripted bridge, with these settings; no transitions,
// so boxes are measured where they come to rest.
async function scripted(patch = {}, options = {}) {
  const opened = await openMate(browser, harness.url, { ...options, init: [scriptedShell(settingsRecord(patch)), ...(options.init || [])] });
  await opened.page.emulateMedia({ reducedMotion: 'reduce' });
  await opened.page.clock.runFor(100); // a first frame
  return opened;
}

const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__test.fire(e, p), [event, payload]);
const calls = (page, name) => page.evaluate((n) => window.__test.calls.filter((c) => c[1] === n), name);
const hits = async (page) => (await calls(page, 'set_mate_hit')).map(([, , args]) => args.hit);
const cursor = (page, x, y, inside = true) => fire(page, 'mate-cursor', { x, y, inside });

function bubble(page) {
  return page.evaluate(() => {
    const box = document.getElementById('bubbleText');
    const r = box.getBoundingClientRect();
    return { on: document.getElementById('bubble').classList.contains('on'), text: box.textContent,
      kids: Array.from(box.children).map((e) => `${e.tagName.toLowerCase()}.${e.className}:${e.children.length}`),
      label: box.getAttribute('aria-label'), rect: [r.left, r.top, r.right, r.bottom] };
  });
}

// Every pixel read of the hit test answers this alpha (null: the real
// read-back; 'throw': reading fails); reads are recorded in __reads.
function stubAlpha(page, alpha) {
  return page.evaluate((a) => {
    const gl = window.__spy.renderer.gl;
    window.__reads = window.__reads || [];
    if (a === null) { delete gl.readPixels; return; }
    gl.readPixels = function (x, y, w, h, format, type, out) {
      window.__reads.push([x + 0, y + 0]); // -0 as 0
      if (a === 'throw') throw new Error('lost context');
      out[3] = a;
    };
  }, alpha);
}

// Values a parameter was given after `since`.
async function paramAfter(page, id, since) {
  return (await spy(page, 'params')).filter(([at, p]) => p === id && at > since).map(([, , v]) => v);
}

describe('the speech bubble', { timeout: 120000 }, () => {
  test('text after the emotion dot, as text; hidden min(12 s, 3.5 s + 45 ms per UTF-16 unit) after the last, never while streaming', async () => {
    const { context, page, errors } = await scripted();
    try {
      for (const [text, ms] of [['a', 3545], ['x'.repeat(100), 8000], ['x'.repeat(188), 11960], ['x'.repeat(190), 12000],
        ['x'.repeat(200), 12000], ['x'.repeat(900), 12000], ['😀'.repeat(50), 8000]]) {
        await fire(page, 'vonu-bubble', { text, done: true });
        const shown = await bubble(page);
        assert.ok(shown.on, `${text.length} units: shown`);
        assert.deepEqual([shown.kids, shown.text], [['span.dot:0'], text]);
        await page.clock.runFor(ms - 1);
        assert.ok((await bubble(page)).on, `${text.length} units: still shown at ${ms - 1} ms`);
        await page.clock.runFor(1);
        assert.ok(!(await bubble(page)).on, `${text.length} units: hidden at ${ms} ms`);
      }

      // Service text that looks like markup stays text.
      const markup = '<img src=x onerror="window.__ran=1"><b>bold</b> &amp; more';
      await fire(page, 'vonu-bubble', { text: markup });
      await page.clock.runFor(100);
      const shown = await bubble(page);
      assert.deepEqual([shown.text, shown.kids], [markup, ['span.dot:0']]);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      // Streaming (no done) schedules no hide; a finished text that is
      // followed by more streaming stays up too.
      await page.clock.runFor(60000);
      assert.ok((await bubble(page)).on, 'a streaming reply stays');
      await fire(page, 'vonu-bubble', { text: 'Hello.', done: true });
      await page.clock.runFor(3000);
      await fire(page, 'vonu-bubble', { text: 'Hello. And more', done: false });
      await page.clock.runFor(30000);
      assert.deepEqual([(await bubble(page)).on, (await bubble(page)).text], [true, 'Hello. And more']);

      // The newest words stay in view.
      await fire(page, 'vonu-bubble', { text: 'A long reply that runs on. '.repeat(20) });
      const scroll = await page.evaluate(() => { const b = document.getElementById('bubbleText'); return [b.scrollTop, b.scrollHeight - b.clientHeight]; });
      assert.ok(scroll[0] > 0 && scroll[0] === scroll[1], `scrolled to the end: ${scroll}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('thinking dots with their label until replaced; thinking false hides only the dots; done alone hides', async () => {
    const { context, page, errors } = await scripted();
    try {
      await fire(page, 'vonu-bubble', { thinking: true, label: 'Looking it up' });
      await page.clock.runFor(60000);
      let b = await bubble(page);
      assert.deepEqual([b.on, b.kids, b.label], [true, ['span.thinkdots:3'], 'Looking it up']);
      await fire(page, 'vonu-bubble', { thinking: false });
      b = await bubble(page);
      assert.deepEqual([b.on, b.label], [false, null]);

      // Text replaces the dots and their label; thinking false then leaves it.
      await fire(page, 'vonu-bubble', { thinking: true, label: 'Thinking' });
      await fire(page, 'vonu-bubble', { text: 'Here you go', done: false });
      await fire(page, 'vonu-bubble', { thinking: false });
      b = await bubble(page);
      assert.deepEqual([b.on, b.text, b.label], [true, 'Here you go', null]);
      // Dots without a label carry none from before.
      await fire(page, 'vonu-bubble', { thinking: true, label: 'Thinking' });
      await fire(page, 'vonu-bubble', { thinking: true });
      assert.equal((await bubble(page)).label, null);

      // Nothing to show: an absent payload and empty text change nothing,
      // unless done is set.
      await fire(page, 'vonu-bubble', { text: 'Still here' });
      for (const payload of [null, {}, { text: '' }, { text: 42 }]) {
        await fire(page, 'vonu-bubble', payload);
        assert.deepEqual([(await bubble(page)).on, (await bubble(page)).text], [true, 'Still here'], JSON.stringify(payload));
      }
      await fire(page, 'vonu-bubble', { text: '', done: true });
      assert.equal((await bubble(page)).on, false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('with bubble or the mascot off nothing shows, and a shown bubble goes when bubble is switched off', async () => {
    const { context, page, errors } = await scripted();
    try {
      await fire(page, 'vonu-bubble', { text: 'Hi', done: false });
      assert.equal((await bubble(page)).on, true);
      await fire(page, 'settings-changed', settingsRecord({ bubble: false }));
      assert.equal((await bubble(page)).on, false, 'hidden by the setting');
      for (const patch of [{ bubble: false }, { mate_enabled: false }]) {
        await fire(page, 'settings-changed', settingsRecord(patch));
        await fire(page, 'vonu-bubble', { text: 'Hi again', done: true });
        await fire(page, 'vonu-bubble', { thinking: true, label: 'x' });
        assert.equal((await bubble(page)).on, false, JSON.stringify(patch));
      }
      await fire(page, 'settings-changed', settingsRecord());
      await fire(page, 'vonu-bubble', { thinking: true });
      assert.equal((await bubble(page)).on, true, 'both on again');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the bubble sits above her head in every theme, and stays opaque when transparency is reduced', async () => {
    await mkdir(SHOTS, { recursive: true });
    const { context, page, errors } = await scripted({}, { scale: 2 });
    try {
      const cdp = await context.newCDPSession(page);
      for (const theme of built().app.themeNames) {
        for (const reduce of [false, true]) {
          await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-transparency', value: reduce ? 'reduce' : 'no-preference' }] });
          await fire(page, 'settings-changed', settingsRecord({ theme_name: theme }));
          await fire(page, 'vonu-bubble', { text: 'The kettle is on. Shall I read you the news while it boils?', done: false });
          await page.clock.runFor(500);
          const b = await bubble(page);
          // Bottom 4 px above the bubble zone's bottom, 8 px from the sides at most, centred.
          assert.ok(Math.abs(b.rect[3] - (110 - 4)) < 0.5, `${theme}: bottom at ${b.rect[3]}`);
          assert.ok(b.rect[0] >= 8 && b.rect[2] <= 272 && Math.abs((b.rect[0] + b.rect[2]) / 2 - 140) < 0.5, `${theme}: ${b.rect}`);
          const look = await page.evaluate(() => {
            const s = getComputedStyle(document.getElementById('bubbleText'));
            return { background: s.backgroundColor, filter: s.backdropFilter };
          });
          if (reduce) {
            assert.match(look.background, /^rgb\(/, `${theme}: an opaque box, got ${look.background}`);
            assert.equal(look.filter, 'none', theme);
          } else {
            await page.screenshot({ path: path.join(SHOTS, `bubble-${theme}.png`), omitBackground: true });
          }
        }
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('where clicks go: the hit test', { timeout: 120000 }, () => {
  test('the text box and 6 px below it; alpha above 40; nothing outside the window; set_mate_hit only on a change', async () => {
    const { context, page, errors } = await scripted();
    try {
      await stubAlpha(page, 0);
      await cursor(page, 20, 20, false);
      await cursor(page, 21, 20, false);
      assert.deepEqual(await hits(page), [false], 'the first report always goes, repeats do not');

      await fire(page, 'vonu-bubble', { text: 'A reply as wide as the window, or nearly so, to aim at.' });
      const [left, top, right, bottom] = (await bubble(page)).rect;
      const cases = [
        [left, top, true], [right, bottom, true], [left + 1, bottom + 5, true], [left + 1, bottom + 6, true],
        [left + 1, bottom + 7, false], [left - 1, top + 2, false], [right + 1, top + 2, false], [left + 2, top - 1, false],
      ];
      for (const [x, y, want] of cases) {
        await cursor(page, x, y);
        assert.equal((await hits(page)).at(-1), want, `(${x}, ${y})`);
      }
      await cursor(page, left + 1, bottom + 5, false);
      assert.equal((await hits(page)).at(-1), false, 'outside the window is never a hit');
      await fire(page, 'vonu-bubble', { done: true });
      await cursor(page, left + 1, bottom + 5);
      assert.equal((await hits(page)).at(-1), false, 'a hidden bubble is no hit');

      // Her pixels: alpha 40 is no hit, 41 is.
      for (const [alpha, want] of [[40, false], [41, true], [0, false], [255, true]]) {
        await stubAlpha(page, alpha);
        await cursor(page, ...FACE);
        await cursor(page, FACE[0] + 1, FACE[1]);
        assert.equal((await hits(page)).at(-1), want, `alpha ${alpha}`);
      }
      const sent = await hits(page);
      assert.ok(sent.every((h, i) => i === 0 || h !== sent[i - 1]), `only changes are sent: ${sent}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('one pixel is read, at device pixels with the GL origin at the bottom; outside the canvas none', async () => {
    const { context, page, errors } = await scripted({}, { scale: 2 });
    try {
      await stubAlpha(page, 255);
      for (const [x, y, read] of [[100.3, 50.2, [201, 699]], [0, 0, [0, 799]], [279.7, 399.6, [559, 0]], [-1, 100, null],
        [280, 100, null], [100, 400, null], [100, 399.9, null], [100, -0.6, null]]) {
        await page.evaluate(() => { window.__reads = []; });
        await cursor(page, x, y);
        assert.deepEqual(await page.evaluate(() => window.__reads), read ? [read] : [], `(${x}, ${y})`);
      }
      // No read at all for a pointer outside the window.
      await page.evaluate(() => { window.__reads = []; });
      await cursor(page, 100, 100, false);
      assert.deepEqual(await page.evaluate(() => window.__reads), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the real read-back finds her pixels and not their mirror image; a failing read falls back to her bounds', async () => {
    const { context, page, errors } = await scripted({}, { scale: 2 });
    try {
      await page.clock.runFor(500);
      // Her hoodie, and the point as far from the top as it is from the bottom.
      for (const [x, y, want] of [[...HOODIE, true], [HOODIE[0], 400 - HOODIE[1], false], [...FACE, true], [8, 390, false], [270, 200, false]]) {
        await cursor(page, x, y);
        assert.equal((await hits(page)).at(-1), want, `(${x}, ${y})`);
      }
      await stubAlpha(page, 'throw');
      const b = await page.evaluate(() => { const r = window.__spy.model.getBounds(); return { x: r.x, y: r.y, w: r.width }; });
      for (const [x, y, want] of [[b.x + 0.5 * b.w, b.y + 1, true], [b.x + 0.26 * b.w, 390, true], [b.x + 0.25 * b.w, 390, false],
        [b.x + 0.75 * b.w, 390, false], [b.x + 0.5 * b.w, b.y, false], [b.x + 0.74 * b.w, 300, true]]) {
        await cursor(page, x, y);
        assert.equal((await hits(page)).at(-1), want, `bounds fallback at (${x}, ${y})`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('gaze: the head point, 700 px across and 450 px up or down, clamped; off is straight ahead', async () => {
    for (const [W, H, points] of [
      [280, 400, [[140, 182.5, 0, 0], [490, 182.5, 0.5, 0], [-210, 182.5, -0.5, 0], [140, -42.5, 0, 0.5], [140, 1000, 0, -1], [2000, -2000, 1, 1]]],
      [448, 640, [[574, 67, 0.5, 0.5], [224, 517, 0, -0.5]]],
    ]) {
      const { context, page, errors } = await scripted({}, { viewport: { width: W, height: H } });
      const eyes = async () => {
        const params = await spy(page, 'params');
        return ['ParamEyeBallX', 'ParamEyeBallY'].map((id) => params.filter(([, p]) => p === id).at(-1)[2]);
      };
      try {
        for (const [x, y, gx, gy] of points) {
          await cursor(page, x, y, false);
          await page.clock.runFor(5000);
          const [ex, ey] = await eyes();
          assert.ok(Math.abs(ex - gx) < 1e-3 && Math.abs(ey - gy) < 1e-3, `${W}×${H} (${x}, ${y}): ${ex}, ${ey} (want ${gx}, ${gy})`);
        }
        // A report without coordinates keeps her gaze; it never leaves it
        // undefined for the reports after it.
        const [x0, y0, gx0, gy0] = points[0];
        await fire(page, 'mate-cursor', undefined);
        await fire(page, 'mate-cursor', { inside: false });
        await page.clock.runFor(200);
        await cursor(page, x0, y0, false);
        await page.clock.runFor(5000);
        const [ex0, ey0] = await eyes();
        assert.ok(Math.abs(ex0 - gx0) < 1e-3 && Math.abs(ey0 - gy0) < 1e-3, `after reports without coordinates: ${ex0}, ${ey0}`);
        await fire(page, 'settings-changed', settingsRecord({ gaze: false }));
        await cursor(page, 0, 0, false);
        await page.clock.runFor(5000);
        assert.deepEqual((await eyes()).map((v) => Math.abs(v) < 1e-3), [true, true], 'gaze off');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });
});

describe('touches and drags', { timeout: 120000 }, () => {
  // Presses the primary button at (x, y), holds it `ms`, releases it there.
  async function press(page, [x, y], ms = 0, button = 'left') {
    await page.mouse.move(x, y);
    await page.mouse.down({ button });
    if (ms) await page.clock.runFor(ms);
    await page.mouse.up({ button });
  }
  const reset = (page) => page.evaluate(() => { window.__spy.expressions = []; window.__spy.motions = []; });
  const pats = async (page) => (await calls(page, 'emit')).filter(([, , a]) => a.event === 'mate-pat');

  test('a click leans her away from the side it lands on; held over 450 ms, or with another button, it is none', async () => {
    const { context, page, errors } = await scripted();
    try {
      await page.clock.runFor(1000);
      for (const [point, ms, button, lean] of [[BODY_LEFT, 450, 'left', 1], [BODY_RIGHT, 0, 'left', -1], [BODY_LEFT, 451, 'left', 0],
        [BODY_RIGHT, 100, 'middle', 0]]) {
        await page.clock.runFor(3000); // the last lean has died away
        await reset(page);
        await press(page, point, ms, button);
        const at = await now(page);
        await page.clock.runFor(100);
        const z = (await paramAfter(page, 'ParamAngleZ', at))[0];
        // ParamAngleZ = 3 sin(0.17 t) + 7 × lean, lean 1.2 × 0.93 in the first frame.
        if (lean) assert.ok(lean * z > 7 * 1.2 * 0.93 - 3.01, `${button} ${ms} ms at ${point}: ${z}`);
        else assert.ok(Math.abs(z) <= 3.01, `${button} ${ms} ms at ${point}: no lean, ${z}`);
        assert.deepEqual([await spy(page, 'expressions'), await pats(page)], [[], []], 'the body is no head');
      }
      assert.deepEqual(await calls(page, 'show_dashboard'), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a pat on the head shows exp_06 and motion 0 every time, and sends "mate-pat" only after more than 20 s', async () => {
    const { context, page, errors } = await scripted();
    try {
      await page.clock.runFor(1000);
      const first = await now(page);
      for (const at of [0, 10000, 20000, 20001, 30000, 40002]) {
        await page.clock.runFor(first + at - (await now(page)));
        await reset(page);
        await press(page, FACE);
        assert.deepEqual((await spy(page, 'expressions')).map((e) => e[1]), ['exp_06'], `at ${at}`);
        assert.deepEqual((await spy(page, 'motions')).map((m) => m[1]), [['', 0]], `at ${at}`);
      }
      assert.deepEqual((await pats(page)).map(([t, , a]) => [t - first, a.payload]),
        [[0, { where: 'head' }], [20001, { where: 'head' }], [40002, { where: 'head' }]]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the bubble, a double click and the context menu bring up the dashboard', async () => {
    const { context, page, errors } = await scripted();
    try {
      const dashboards = async () => (await calls(page, 'show_dashboard')).length;
      await fire(page, 'vonu-bubble', { text: 'Tap me', done: false });
      const [left, top, right, bottom] = (await bubble(page)).rect;
      const onBubble = [(left + right) / 2, (top + bottom) / 2];
      await press(page, onBubble, 451);
      assert.equal(await dashboards(), 0, 'held too long');
      await reset(page);
      await press(page, onBubble, 200);
      assert.equal(await dashboards(), 1, 'a click on the bubble');
      assert.deepEqual(await spy(page, 'expressions'), [], 'and no pat, though it lies over her head');

      await page.mouse.dblclick(...BODY_LEFT);
      assert.equal(await dashboards(), 2, 'a double click');
      // The listener is in place before the click, or the click can overtake it.
      await page.evaluate(() => {
        window.__menu = new Promise((resolve) => {
          window.addEventListener('contextmenu', (e) => resolve(e.defaultPrevented), { once: true });
        });
      });
      await page.mouse.click(...BODY_RIGHT, { button: 'right' });
      assert.equal(await page.evaluate(() => window.__menu), true, 'the page\'s own menu is suppressed');
      assert.equal(await dashboards(), 3, 'a secondary click');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('movable off never drags; on, more than 4 px starts one drag, the release is no click, hits wait 300 ms after it', async () => {
    const { context, page, errors } = await scripted({ movable: false });
    try {
      await stubAlpha(page, 0);
      await page.clock.runFor(1000);
      await page.mouse.move(...FACE);
      await page.mouse.down();
      await page.mouse.move(FACE[0] + 40, FACE[1] + 30, { steps: 8 });
      await page.mouse.move(...FACE);
      await page.mouse.up();
      assert.deepEqual(await calls(page, 'start_dragging'), [], 'movable off');
      assert.equal((await pats(page)).length, 1, 'and the release is still a click');

      await fire(page, 'settings-changed', settingsRecord({ movable: true }));
      await cursor(page, ...FACE);
      assert.deepEqual(await hits(page), [false]);
      await reset(page);
      await page.mouse.move(...FACE);
      await page.mouse.down();
      await page.mouse.move(FACE[0] + 4, FACE[1]);
      await page.mouse.move(FACE[0], FACE[1] - 4);
      await page.mouse.move(FACE[0] - 3, FACE[1] + 2); // 3.6 px away, 5 along the axes
      assert.deepEqual(await calls(page, 'start_dragging'), [], '4 px is not yet a drag');
      await page.mouse.move(FACE[0] + 3, FACE[1] + 3); // 4.24 px away
      await page.mouse.move(FACE[0] + 30, FACE[1] + 30, { steps: 5 });
      assert.equal((await calls(page, 'start_dragging')).length, 1, 'one drag');

      // While the window moves nothing is reported, though her pixels pass under the pointer.
      await stubAlpha(page, 255);
      await cursor(page, ...FACE);
      await page.mouse.up();
      assert.deepEqual([await spy(page, 'expressions'), await spy(page, 'motions')], [[], []], 'the release is no click');
      await page.clock.runFor(5000);
      await cursor(page, FACE[0] + 1, FACE[1]);
      assert.deepEqual(await hits(page), [false], 'the drag is not answered yet');
      await page.evaluate(() => window.__test.endDrag());
      await page.clock.runFor(299);
      await cursor(page, ...FACE);
      assert.deepEqual(await hits(page), [false], '299 ms after the answer');
      await page.clock.runFor(1);
      await cursor(page, FACE[0] + 1, FACE[1]);
      assert.deepEqual(await hits(page), [false, true], '300 ms after the answer');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('music ducking', { timeout: 60000 }, () => {
  test('one duck when speech or listening begins; restore 900 ms after both end; a turn in between keeps it low', async () => {
    const { context, page, errors } = await scripted();
    try {
      const start = await now(page);
      const music = async () => (await calls(page, 'bridge_exec')).map(([t, , a]) => [t - start, a.path, a.payload]);
      const at = async (ms) => page.clock.runFor(start + ms - (await now(page)));
      await fire(page, 'vonu-speaking', true);
      await fire(page, 'vonu-speaking', true);
      await at(1000);
      await fire(page, 'vonu-speaking', false);
      await at(1300);
      await fire(page, 'vonu-listening', true);
      await at(3000);
      await fire(page, 'vonu-listening', false);
      await at(3899);
      assert.deepEqual(await music(), [[0, '/music.duck', {}]], 'speaking then listening: one duck, no restore yet');
      await at(3900);
      assert.deepEqual((await music()).at(-1), [3900, '/music.restore', {}]);

      // Both at once: the restore waits for the second to end.
      await at(5000);
      await fire(page, 'vonu-listening', true);
      await fire(page, 'vonu-speaking', true);
      await fire(page, 'vonu-listening', false);
      await at(7000);
      await fire(page, 'vonu-speaking', false);
      await at(10000);
      assert.deepEqual((await music()).slice(2), [[5000, '/music.duck', {}], [7900, '/music.restore', {}]]);

      // A refused call changes nothing.
      await page.evaluate(() => window.__test.failing.add('bridge_exec'));
      await fire(page, 'vonu-speaking', true);
      await fire(page, 'vonu-speaking', false);
      await at(11000);
      assert.deepEqual((await music()).slice(4), [[10000, '/music.duck', {}], [10900, '/music.restore', {}]]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('through the real core', { timeout: 120000 }, () => {
  test('hits make the window take the pointer; pats reach every window; the dashboard and drags are asked for', async () => {
    const { context, page, errors } = await openMate(browser, harness.url);
    const log = async () => (await harness.log()).filter((e) => e.label === 'mate' || e.label === 'dashboard')
      .filter((e) => e.op !== 'event' && e.op !== 'set_theme').map(({ op, label, ignore }) => (ignore === undefined ? [op, label] : [op, label, ignore]));
    try {
      await page.evaluate(() => window.__SHELL__.core.invoke('update_settings', { patch: { movable: true } }));
      await page.evaluate(() => {
        window.__pats = [];
        window.__SHELL__.event.listen('mate-pat', (e) => window.__pats.push(e.payload));
      });
      await page.clock.runFor(500);
      await harness.clearLog();
      // "mate-cursor" comes from the native watcher; here the page sends it to itself.
      await emit(page, 'mate-cursor', { x: FACE[0], y: FACE[1], inside: true });
      await emit(page, 'mate-cursor', { x: 8, y: 390, inside: true });
      await page.mouse.move(...FACE);
      await page.mouse.down();
      await page.mouse.up();
      await page.mouse.dblclick(...BODY_LEFT);
      await page.mouse.move(...FACE);
      await page.mouse.down();
      await page.mouse.move(FACE[0] + 10, FACE[1]);
      await page.mouse.up();
      await page.clock.runFor(100);
      assert.deepEqual(await log(), [
        ['set_ignore_cursor', 'mate', false],
        ['set_ignore_cursor', 'mate', true],
        ['unminimize', 'dashboard'], ['show', 'dashboard'], ['focus', 'dashboard'],
        ['start_dragging', 'mate'],
      ]);
      assert.deepEqual(await page.evaluate(() => window.__pats), [{ where: 'head' }]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('lip-sync: a reply in chunks as the dashboard sends it opens her mouth to each frame\'s value at its time', async () => {
    const { context, page, errors } = await openMate(browser, harness.url);
    try {
      await page.clock.runFor(1000);
      const t = await now(page);
      // The first chunk is heard after the 350 ms lead and the output's
      // latency; the next ones follow without a gap. Each 200 ms chunk at
      // 24,000 Hz gives 7 values (six frames of 792 samples and one of 48),
      // rounded to three decimals.
      const chunk = (k) => Array.from({ length: 7 }, (_, i) => Math.round(1000 * (0.5 + 0.45 * Math.sin(k * 7 + i))) / 1000);
      const envelopes = [0, 1, 2].map((k) => ({ start: t + 350 + 12.5 + 200 * k, frameMs: 33, values: chunk(k) }));
      await emit(page, 'vonu-mouth-env', envelopes[0]);
      await emit(page, 'vonu-speaking', true);
      await page.clock.runFor(150);
      await emit(page, 'vonu-mouth-env', envelopes[1]);
      await page.clock.runFor(150);
      await emit(page, 'vonu-mouth-env', envelopes[2]);
      await page.clock.runFor(600 + 250);
      await emit(page, 'vonu-speaking', false);
      await page.clock.runFor(500);

      // The consumer's rule: the first envelope whose span holds the time.
      const want = (at) => {
        for (const e of envelopes) {
          const i = Math.floor((at - e.start) / e.frameMs);
          if (i >= 0 && i < e.values.length) return e.values[i];
        }
        return 0;
      };
      const writes = (await spy(page, 'params')).filter(([at, id]) => id === 'ParamA' && at > t);
      let checked = 0;
      for (let i = 1; i < writes.length; i++) {
        const [at, , m] = writes[i];
        if (at >= t + 1350) break; // "vonu-speaking" false came
        const before = writes[i - 1][2];
        const wanted = before + (m - before) / 0.45; // the page moves 45 % of the way each frame
        assert.ok(Math.abs(wanted - want(at)) < 1e-6, `at ${(at - t).toFixed(1)} ms: opening towards ${wanted}, want ${want(at)}`);
        if (want(at) > 0) checked++;
      }
      assert.ok(checked >= 30, `frames inside the reply: ${checked}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
