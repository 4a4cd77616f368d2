// The mascot page: Zib drawn by the real PixiJS and pixi-live2d-display with
// our model runtime, in Chromium with software WebGL, served by the harness
// as the "mate" window; timers under page.clock. Also the runtime's
// contract with the kit, checked in Node, and screenshots to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import vm from 'node:vm';
import { PNG } from 'pngjs';

import { startHarness } from '../lib/harness.mjs';
import { EMOTIONS, FACE_PROBE, blushAndSweat, faceOf, sameFace } from '../lib/zib-face.mjs';
import {
  CANVAS_HEIGHT, difference, drawn, emit, framed, launchWebGL, now, openMate as openMatePage, pin, pixels, scriptedShell,
  settingsRecord, spy, untilFace,
} from './mate-page.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SRC = path.join(repoRoot, 'src');
const MODEL_DIR = path.join(SRC, 'assets', 'models', 'zib_pro');
const SHOTS = path.join(repoRoot, 'build', 'screenshots', 'mate');

// Labels outside the table, some of them names every plain object inherits.
const UNKNOWN = ['sad', 'constructor', 'toString', 'hasOwnProperty', '__proto__', 'valueOf', 'Happy'];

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

const openMate = (options) => openMatePage(browser, harness.url, options);

// Every parameter the page animates, held: her eyes open, looking ahead.
const STILL = { ParamBreath: 0, ParamAngleX: 0, ParamAngleY: 0, ParamAngleZ: 0, ParamBodyAngleX: 0, ParamEyeBallX: 0,
  ParamEyeBallY: 0, ParamEyeLOpen: 1, ParamEyeROpen: 1, ParamA: 0, ParamHairFront: 0, ParamHairSide: 0, ParamHairBack: 0,
  ParamHairAhoge: 0, ParamBodyAngleZ: 0, ParamArmLA: 0, ParamArmRA: 0 };

describe('the model runtime and the model files', () => {
  let Core;
  let mocBytes;
  before(async () => {
    const context = { console };
    context.window = context;
    vm.createContext(context);
    vm.runInContext(await readFile(path.join(SRC, 'assets', 'vendor', 'live2dcubismcore.min.js'), 'utf8'), context);
    Core = context.Live2DCubismCore;
    const b = await readFile(path.join(MODEL_DIR, 'zib_pro.moc3'));
    mocBytes = b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
  });
  const load = () => Core.Model.fromMoc(Core.Moc.fromArrayBuffer(mocBytes));

  test('what the kit reads is there, evaluated before the first update, in the shapes it expects', () => {
    assert.equal(new TextDecoder().decode(new Uint8Array(mocBytes, 0, 4)), 'MOC3', 'the kit checks these bytes');
    const m = load();
    const d = m.drawables;
    assert.deepEqual([...d.renderOrders].sort((a, b) => a - b), [...Array(d.count).keys()], 'render orders are a permutation');
    for (let i = 0; i < d.count; i++) {
      assert.equal(d.vertexPositions[i].length, 2 * d.vertexCounts[i], d.ids[i]);
      assert.equal(d.vertexUvs[i].length, 2 * d.vertexCounts[i], d.ids[i]);
      assert.equal(d.indices[i].length, d.indexCounts[i], d.ids[i]);
      assert.equal(d.indexCounts[i] % 3, 0, d.ids[i]);
      assert.ok(d.indices[i].every((k) => k < d.vertexCounts[i]), `${d.ids[i]}: indices in range`);
      assert.ok(d.vertexPositions[i].every(Number.isFinite), `${d.ids[i]}: positions evaluated`);
      for (const mask of d.masks[i]) assert.ok(mask >= 0 && mask < d.count);
    }
    // Canvas centre origin, y up: her head is above the middle, her feet below.
    const box = (id) => {
      const v = d.vertexPositions[d.ids.indexOf(id)];
      const ys = v.filter((_, k) => k % 2 === 1);
      return [Math.min(...ys), Math.max(...ys)];
    };
    assert.ok(box('ArtFace')[0] > 0 && box('ArtLegL')[0] < 0, 'y grows upwards');
    const { CanvasWidth, CanvasHeight, PixelsPerUnit } = m.canvasinfo;
    assert.deepEqual([CanvasWidth, CanvasHeight], [1200, CANVAS_HEIGHT]);
    assert.ok(box('ArtHairBack')[1] * PixelsPerUnit <= CanvasHeight / 2, 'inside the canvas');
  });

  test('parameters and part opacities are read at update; flags survive the reset; values keep their array', () => {
    const m = load();
    const values = m.parameters.values;
    const at = (id) => m.parameters.ids.indexOf(id);
    const d = m.drawables;
    const mouthOpen = d.ids.indexOf('ArtMouthOpen');
    const whiteL = d.ids.indexOf('ArtEyeWhiteL');
    const height = (i) => {
      const ys = d.vertexPositions[i].filter((_, k) => k % 2 === 1);
      return Math.max(...ys) - Math.min(...ys);
    };
    assert.equal(d.opacities[mouthOpen], 0, 'closed mouth at rest');
    const restEye = height(whiteL);
    values[at('ParamA')] = 1;
    values[at('ParamEyeLOpen')] = 0;
    m.update();
    d.resetDynamicFlags();
    assert.equal(m.parameters.values, values, 'the same array for life');
    assert.equal(d.opacities[mouthOpen], 1);
    assert.ok(height(whiteL) < restEye * 0.1, 'the left eye shuts to a line');
    assert.ok(Core.Utils.hasIsVisibleBit(d.dynamicFlags[mouthOpen]), 'visible after the reset');
    assert.ok(Core.Utils.hasVertexPositionsDidChangeBit(d.dynamicFlags[whiteL]), 'masks keep being drawn');
    // Out-of-range and NaN inputs are clamped, not propagated.
    values[at('ParamAngleX')] = NaN;
    values[at('ParamBodyAngleX')] = 1e9;
    m.update();
    assert.ok(d.vertexPositions.every((v) => v.every(Number.isFinite)));
    // A part's opacity is folded into its drawables.
    m.parts.opacities[m.parts.ids.indexOf('PartMouth')] = 0;
    m.update();
    assert.equal(d.opacities[mouthOpen], 0);
    assert.ok(!Core.Utils.hasIsVisibleBit(d.dynamicFlags[mouthOpen]));
    assert.ok(Core.Utils.hasVisibilityDidChangeBit(d.dynamicFlags[mouthOpen]));
  });

  test('a file that is not ours is refused with a logged reason, not thrown', () => {
    const lines = [];
    Core.Logging.csmSetLogFunction((line) => lines.push(line));
    try {
      const bytes = new Uint8Array(mocBytes.slice(0));
      const foreign = bytes.slice();
      foreign.set(new TextEncoder().encode('XXXX'), 4);
      const truncated = bytes.slice(0, 100);
      for (const b of [foreign.buffer, truncated.buffer, new ArrayBuffer(3)]) assert.equal(Core.Moc.fromArrayBuffer(b), null);
      assert.equal(lines.length, 3);
      assert.equal(Core.Model.fromMoc(null), null);
    } finally {
      Core.Logging.csmSetLogFunction(null);
    }
  });

  test('the model files: the names the kit loads, every parameter the page drives, exact motion counts', async () => {
    const settings = JSON.parse(await readFile(path.join(MODEL_DIR, 'zib_pro.model3.json'), 'utf8'));
    const refs = settings.FileReferences;
    assert.deepEqual(refs.Expressions.map((e) => e.Name), ['exp_01', 'exp_02', 'exp_03', 'exp_04', 'exp_05', 'exp_06', 'exp_07', 'exp_08']);
    assert.equal(refs.Motions.Idle.length, 1);
    assert.equal(refs.Motions[''].length, 6);
    const m = load();
    for (const id of ['ParamA', 'ParamBreath', 'ParamAngleX', 'ParamAngleY', 'ParamAngleZ', 'ParamBodyAngleX', 'ParamEyeBallX',
      'ParamEyeBallY', 'ParamEyeLOpen', 'ParamEyeROpen']) {
      assert.ok(m.parameters.ids.includes(id), id);
    }
    const known = new Set(m.parameters.ids);
    const parts = new Set(m.parts.ids);
    const files = [...refs.Motions.Idle, ...refs.Motions['']].map((x) => x.File);
    for (const file of files) {
      const motion = JSON.parse(await readFile(path.join(MODEL_DIR, file), 'utf8'));
      let segments = 0;
      let points = 0;
      for (const c of motion.Curves) {
        assert.ok(c.Target === 'PartOpacity' ? parts.has(c.Id) : known.has(c.Id), `${file}: ${c.Id}`);
        const s = c.Segments;
        points++;
        for (let i = 2; i < s.length;) {
          const n = s[i] === 1 ? 3 : 1;
          segments++;
          points += n;
          i += 1 + 2 * n;
        }
      }
      assert.deepEqual([motion.Meta.CurveCount, motion.Meta.TotalSegmentCount, motion.Meta.TotalPointCount],
        [motion.Curves.length, segments, points], file);
    }
    for (const e of refs.Expressions) {
      const exp = JSON.parse(await readFile(path.join(MODEL_DIR, e.File), 'utf8'));
      for (const p of exp.Parameters) assert.ok(known.has(p.Id), `${e.Name}: ${p.Id}`);
    }
  });

  test('the shipped model files are what the generator makes', async () => {
    const out = await mkdtemp(path.join(os.tmpdir(), 'zib-'));
    try {
      await promisify(execFile)(process.execPath, [path.join(repoRoot, 'scripts', 'make-zib-model.mjs'), '--out', out]);
      const made = (await readdir(out, { recursive: true, withFileTypes: true })).filter((e) => e.isFile())
        .map((e) => path.relative(out, path.join(e.parentPath ?? e.path, e.name))).sort();
      assert.equal(made.length, 24, 'the 24 files of the model folder');
      for (const file of made) {
        const [a, b] = await Promise.all([readFile(path.join(out, file)), readFile(path.join(MODEL_DIR, file))]);
        assert.ok(a.equals(b), `${file} is stale: run node scripts/make-zib-model.mjs`);
      }
    } finally {
      await rm(out, { recursive: true, force: true });
    }
  });

  test('the page kits are the npm packages, unchanged', async () => {
    for (const [pkg, from, to] of [['pixi.js', 'dist/browser/pixi.min.js', 'pixi.min.js'],
      ['pixi-live2d-display', 'dist/cubism4.min.js', 'pixi-live2d-display.min.js']]) {
      const [a, b] = await Promise.all([readFile(path.join(repoRoot, 'node_modules', pkg, from)),
        readFile(path.join(SRC, 'assets', 'vendor', to))]);
      assert.ok(a.equals(b), to);
    }
  });
});

describe('the mascot page', { timeout: 240000 }, () => {
  test('the model loads through the kit and our runtime and her pixels are where the framing puts her', async () => {
    const { context, page, errors } = await openMate({ clock: false });
    try {
      await drawn(page);
      const shot = await pixels(page);
      const W = 280;
      const H = 400;
      for (const [what, point] of [['face', [600, 470]], ['hair', [600, 200]], ['hoodie', [600, 860]], ['left eye', [503, 452]]]) {
        const [x, y] = framed(W, H, point);
        assert.equal(shot.alpha(x, y), 255, `${what} at (${x}, ${y}) is drawn`);
      }
      for (const [x, y] of [[4, 4], [275, 200], [8, 390], [140, 40]]) assert.equal(shot.alpha(x, y), 0, `(${x}, ${y}) is transparent`);
      // Her skin, not some other paint, in the middle of the face.
      const [r, g, b] = shot.at(...framed(W, H, [600, 600]));
      assert.ok(r > 240 && g > 200 && b > 190, `skin colour, got ${r} ${g} ${b}`);
      assert.deepEqual(await page.evaluate(() => window.Live2DCubismCore.Version.csmGetVersion() >>> 24), 1, 'our runtime');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('mouth, eyes, head, body and breath visibly follow their parameters', async () => {
    const { context, page, errors } = await openMate({ clock: false, scale: 2 });
    try {
      await page.evaluate(() => { window.__spy.model.internalModel.motionManager.stopAllMotions(); });
      // The neutral expression of her start, faded in.
      await page.evaluate(FACE_PROBE);
      await untilFace(page, faceOf('neutral'));
      // Everything the page animates held, then one parameter moved at a time.
      const shotWith = async (params) => {
        await pin(page, { ...STILL, ...params });
        await drawn(page);
        return (await pixels(page)).png;
      };
      const rest = await shotWith({});
      const box = (points, pad = 6) => {
        const xs = points.map((p) => framed(280, 400, p)[0] * 2);
        const ys = points.map((p) => framed(280, 400, p)[1] * 2);
        return [Math.min(...xs) - pad, Math.min(...ys) - pad, Math.max(...xs) + pad, Math.max(...ys) + pad];
      };
      const mouth = box([[570, 550], [630, 610]]);
      const leftEye = box([[440, 380], [560, 530]]);
      const head = box([[380, 250], [820, 650]]);
      const chest = box([[440, 700], [760, 800]]);
      const cases = [
        ['ParamA', { ParamA: 1 }, mouth],
        ['ParamEyeLOpen', { ParamEyeLOpen: 0 }, leftEye],
        ['ParamEyeBallX', { ParamEyeBallX: 1 }, leftEye],
        ['ParamAngleX', { ParamAngleX: 30 }, head],
        ['ParamAngleZ', { ParamAngleZ: 20 }, head],
        ['ParamBodyAngleX', { ParamBodyAngleX: 10 }, chest],
        ['ParamBreath', { ParamBreath: 1 }, chest],
      ];
      for (const [name, params, region] of cases) {
        const moved = await shotWith(params);
        assert.ok(difference(rest, moved, region) > 3, `${name} changes her picture`);
      }
      // And the same parameters back give the same picture.
      assert.ok(difference(rest, await shotWith({}), [0, 0, 560, 800]) < 0.5, 'deterministic');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the emotion table, unknown labels included, with the glow colour; own entries only', async () => {
    const { context, page, errors } = await openMate();
    try {
      const colour = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--emotion-current'));
      // Ready applied neutral once.
      assert.deepEqual((await spy(page, 'expressions')).map((e) => e[1]), ['exp_01']);
      const cases = [...Object.entries(EMOTIONS), ...UNKNOWN.map((tag) => [tag, EMOTIONS.neutral])];
      for (const [tag, [expression, motion, key]] of cases) {
        await page.clock.runFor(1500);
        await page.evaluate(() => { window.__spy.expressions = []; window.__spy.motions = []; });
        await emit(page, 'vonu-emotion', tag);
        assert.deepEqual((await spy(page, 'expressions')).map((e) => e[1]), [expression], tag);
        assert.deepEqual((await spy(page, 'motions')).map((e) => e[1]), [motion], tag);
        assert.equal(await colour(), `var(--emotion-${key})`, tag);
      }
      // An empty label is neutral.
      await page.clock.runFor(1500);
      await emit(page, 'vonu-emotion', '');
      assert.equal(await colour(), 'var(--emotion-neutral)');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('emotions are spaced 1,400 ms apart, in arrival order; bored repeats every 40 s until replaced', async () => {
    const { context, page, errors } = await openMate({ init: ['Math.random = () => 0.25;'] });
    try {
      await page.clock.runFor(2000);
      const start = await now(page);
      await page.evaluate(() => { window.__spy.expressions = []; window.__spy.motions = []; });
      await emit(page, 'vonu-emotion', 'happy');
      await page.clock.runFor(500);
      await emit(page, 'vonu-emotion', 'sad');
      await page.clock.runFor(100);
      await emit(page, 'vonu-emotion', 'sleepy');
      await page.clock.runFor(2000);
      assert.deepEqual((await spy(page, 'expressions')).map(([t, e]) => [t - start, e]),
        [[0, 'exp_02'], [1400, 'exp_01'], [1400, 'exp_03']]);

      await page.clock.runFor(1500);
      await page.evaluate(() => { window.__spy.expressions = []; window.__spy.motions = []; });
      const boredAt = await now(page);
      await emit(page, 'vonu-emotion', 'bored');
      await page.clock.runFor(40000 * 2 + 100);
      const repeats = (await spy(page, 'expressions')).filter(([, e]) => e === 'exp_05').map(([t]) => t - boredAt);
      assert.deepEqual(repeats, [0, 40000, 80000]);
      // With random 0.25 the repeat plays unnamed 1.
      const motions = (await spy(page, 'motions')).filter(([t]) => t - boredAt === 40000);
      assert.deepEqual(motions.map((m) => m[1]), [['', 1]]);
      await emit(page, 'vonu-emotion', 'gentle');
      await page.evaluate(() => { window.__spy.expressions = []; });
      await page.clock.runFor(41000);
      assert.deepEqual((await spy(page, 'expressions')).map((e) => e[1]), [], 'no bored repeat after another emotion');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('mouth envelopes: speech from 100 ms before the start, values by frame index, gone at "vonu-speaking" false', async () => {
    const { context, page, errors } = await openMate();
    try {
      await page.clock.runFor(1000);
      const mouthWrites = async () => (await spy(page, 'params')).filter(([, id]) => id === 'ParamA');
      await page.evaluate(() => { window.__spy.params = []; });
      const t = await now(page);
      // 30 frames of 0.8 starting 150 ms from now: 990 ms long.
      await emit(page, 'vonu-mouth-env', { start: t + 150, frameMs: 33, values: Array(30).fill(0.8) });
      await page.clock.runFor(2000);
      const writes = (await mouthWrites()).map(([at, , v]) => [at - t, v]);
      assert.ok(writes.length > 10, 'the mouth was driven');
      const first = writes[0][0];
      assert.ok(first >= 50 && first < 50 + 34, `speech counts from 100 ms before the start (first write at ${first})`);
      assert.ok(writes.filter(([at]) => at < 150).every(([, v]) => v === 0), 'no opening before the start');
      const open = writes.filter(([at]) => at >= 150 && at < 150 + 990);
      assert.ok(open.length > 5 && Math.max(...open.map(([, v]) => v)) > 0.75, 'opens towards the envelope value');
      // Smoothed by 0.45 per frame: the first frame inside the envelope opens to 0.8 × 0.45.
      assert.ok(Math.abs(open[0][1] - 0.36) < 1e-6, `first opening ${open[0][1]}`);
      const closing = writes.filter(([at]) => at > 150 + 990);
      assert.ok(closing.length > 0 && closing.every(([, v], i) => i === 0 || v < closing[i - 1][1]), 'closes after the end');
      assert.ok(closing[closing.length - 1][1] < 0.02, 'and stops once nearly shut');

      // A second envelope cut short by "vonu-speaking" false.
      await page.evaluate(() => { window.__spy.params = []; });
      const t2 = await now(page);
      await emit(page, 'vonu-speaking', true);
      await emit(page, 'vonu-mouth-env', { start: t2, frameMs: 33, values: Array(90).fill(1) });
      await page.clock.runFor(500);
      await emit(page, 'vonu-speaking', false);
      const cut = await now(page);
      await page.clock.runFor(500);
      const after = (await mouthWrites()).filter(([at]) => at > cut).map(([, , v]) => v);
      assert.ok(after.length >= 3 && after[0] < 0.6 && after.every((v, i) => i === 0 || v < after[i - 1]), `closes at once: ${after.slice(0, 4)}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('blinks: the first at 1.5 s of animation, 60 ms closing and 60 ms opening, then 2 to 6 s apart', async () => {
    for (const [random, gap] of [[0, 2000], [0.75, 5000]]) {
      const { context, page, errors } = await openMate({ init: [`Math.random = () => ${random};`] });
      try {
        const ready = await spy(page, 'readyAt');
        await page.clock.runFor(1500 + gap + 1000);
        const writes = (await spy(page, 'params')).filter(([, id]) => id === 'ParamEyeLOpen').map(([at, , v]) => [at - ready, v]);
        // Split into blinks at gaps of more than half a second.
        const blinks = [];
        for (const w of writes) {
          if (!blinks.length || w[0] - blinks[blinks.length - 1].at(-1)[0] > 500) blinks.push([]);
          blinks[blinks.length - 1].push(w);
        }
        assert.equal(blinks.length, 2, `two blinks with random ${random}`);
        for (const b of blinks) {
          const values = b.map(([, v]) => v);
          assert.ok(b.at(-1)[0] - b[0][0] <= 120 + 34, 'a blink lasts 0.12 s (plus a frame)');
          assert.ok(Math.min(...values) < 0.5, 'the eye closes');
          assert.equal(values.at(-1), 1, 'and ends open');
        }
        assert.ok(Math.abs(blinks[0][0][0] - 1500) <= 40, `first blink at ${blinks[0][0][0]} ms of animation`);
        const between = blinks[1][0][0] - blinks[0].at(-1)[0];
        assert.ok(between >= gap - 20 && between < gap + 60, `next blink ${between} ms later (want ${gap})`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('frame cap: 30 before the model, 60 while active, 24 or 30 idle by battery saver, 10 after long quiet; off stops drawing', async () => {
    const { context, page, errors } = await openMate({ init: ['Math.random = () => 0.5;'] });
    const cap = async () => (await spy(page, 'maxFPS')).at(-1)[1];
    const setting = (patch) => page.evaluate((p) => window.__SHELL__.core.invoke('update_settings', { patch: p }), patch);
    try {
      assert.equal((await spy(page, 'maxFPS'))[0][1], 30, 'set when the application is made');
      await emit(page, 'vonu-listening', false);
      await page.clock.runFor(200);
      assert.equal(await cap(), 60, 'just started: active');
      await page.clock.runFor(4500);
      await setting({ battery_saver: true });
      await page.clock.runFor(4500);
      assert.equal(await cap(), 24, 'idle with battery saver');
      await setting({ battery_saver: false });
      await page.clock.runFor(4100);
      assert.equal(await cap(), 30, 'idle without battery saver');
      await emit(page, 'vonu-speaking', true);
      await page.clock.runFor(100);
      assert.equal(await cap(), 60, 'speaking');
      await emit(page, 'vonu-speaking', false);
      await setting({ battery_saver: true });
      await page.clock.runFor(4100);
      assert.equal(await cap(), 24);
      // A sleep of more than two minutes: the next frames are quiet until
      // the idle check plays a motion.
      await page.clock.setSystemTime((await now(page)) + 125000);
      await page.clock.runFor(100);
      assert.equal(await cap(), 10, 'quiet');
      await page.clock.runFor(5100);
      assert.equal(await cap(), 24, 'an idle motion woke her');

      await setting({ mate_enabled: false });
      let renders = await spy(page, 'renders');
      await page.clock.runFor(1000);
      assert.equal(await spy(page, 'renders'), renders, 'nothing is drawn while the mascot is off');
      await setting({ mate_enabled: true });
      renders = await spy(page, 'renders');
      await page.clock.runFor(1000);
      assert.ok((await spy(page, 'renders')) > renders + 5, 'drawing again');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('layout: bubble zone and bust framing for each window size; too short a window keeps the framing', async () => {
    const { context, page, errors } = await openMate({ clock: false });
    const framing = () => page.evaluate(() => {
      const m = window.__spy.model;
      return { zone: document.documentElement.style.getPropertyValue('--bub-zone'), s: m.scale.x, sy: m.scale.y, x: m.x, y: m.y,
        anchor: [m.anchor.x, m.anchor.y], canvas: [document.querySelector('canvas').clientWidth, document.querySelector('canvas').clientHeight],
        first: document.body.firstElementChild.tagName };
    });
    try {
      for (const [W, H, zone] of [[280, 400, 110], [168, 240, 66], [448, 640, 176], [350, 500, 138], [140, 300, 66], [600, 900, 176]]) {
        await page.setViewportSize({ width: W, height: H });
        await page.waitForFunction((w) => document.querySelector('canvas').clientWidth === w, W);
        const f = await framing();
        const s = (H - zone) / (0.52 * CANVAS_HEIGHT);
        const D = CANVAS_HEIGHT * s;
        assert.equal(f.zone, `${zone}px`, `${W}×${H}`);
        assert.ok(Math.abs(f.s - s) < 1e-9 && f.sy === f.s, `${W}×${H}: scale ${f.s} (want ${s})`);
        assert.ok(Math.abs(f.x - W / 2) < 1e-9 && Math.abs(f.y - (zone + D / 2 - 0.03 * D)) < 1e-6, `${W}×${H}: position`);
        assert.deepEqual(f.anchor, [0.5, 0.5]);
        assert.deepEqual(f.canvas, [W, H]);
        assert.equal(f.first, 'CANVAS', 'the canvas is the body\'s first child');
      }
      const before = await framing();
      await page.setViewportSize({ width: 600, height: 176 });
      await page.waitForFunction(() => document.querySelector('canvas').clientHeight === 176);
      const short = await framing();
      assert.deepEqual([short.s, short.x, short.y], [before.s, before.x, before.y], 'a window no taller than the zone keeps the framing');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the glow follows emotion_glow and battery_saver; a later broadcast wins over an earlier get_settings answer', async () => {
    // get_settings is answered when the test says so.
    const shell = scriptedShell(null);
    const record = (theme_name, glow, saver) => settingsRecord({ theme_name, emotion_glow: glow, battery_saver: saver });
    const cases = [
      // [broadcast before the answer, answer, theme and glow that must show]
      [null, record('sun', true, false), 'sun', true],
      [null, record('glass', true, true), 'glass', false],
      [null, record('night', false, false), 'night', false],
      [record('night', true, false), record('sun', false, true), 'night', true],
      [record('steampunk', false, true), record('sky', true, false), 'steampunk', false],
    ];
    for (const [broadcast, answer, theme, glow] of cases) {
      const { context, page, errors } = await openMate({ clock: false, init: [shell], wait: false });
      try {
        await page.waitForFunction(() => window.__test.calls.some(([, c]) => c === 'get_settings'));
        if (broadcast) await page.evaluate((r) => window.__test.fire('settings-changed', r), broadcast);
        // Answered, and a task later, once what follows from the answer has run.
        await page.evaluate((r) => { window.__test.answer(r); return new Promise((resolve) => setTimeout(resolve, 0)); }, answer);
        const got = await page.evaluate(() => ({
          theme: document.documentElement.getAttribute('data-theme-name'),
          glow: document.body.classList.contains('emotion-glow'),
          stored: localStorage.getItem('orvel.theme_name'),
          lastTheme: window.__test.calls.filter(([, c]) => c === 'set_theme').map(([, , t]) => t).at(-1),
        }));
        const label = JSON.stringify({ broadcast: broadcast?.theme_name, answer: answer.theme_name });
        assert.deepEqual(got, { theme, glow, stored: theme, lastTheme: ['glass', 'night', 'steampunk'].includes(theme) ? 'dark' : 'light' }, label);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('her clipping masks are drawn at the size her eyes take on screen and clip her irises as the kit\'s 256 px masks do', async () => {
    for (const [scale, viewport, most] of [[1, { width: 280, height: 400 }, 128], [2, { width: 392, height: 560 }, 256]]) {
      const { context, page, errors } = await openMate({ clock: false, scale, viewport });
      try {
        await page.evaluate(() => { window.__spy.model.internalModel.motionManager.stopAllMotions(); });
        // Eyes open and looking aside, so the irises meet the edge of the eye whites.
        await pin(page, { ...STILL, ParamEyeBallX: 1, ParamEyeBallY: 0.5 });
        await drawn(page);
        const fitted = await page.evaluate(() => window.__spy.model.internalModel.renderer.getClippingMaskBufferSize());
        const label = `${viewport.width}x${viewport.height} at ${scale}x`;
        assert.ok(fitted >= 32 && fitted <= most, `${label}: ${fitted} px`);
        const shot = (await pixels(page)).png;
        await page.evaluate(() => {
          const r = window.__spy.model.internalModel.renderer;
          r.setClippingMaskBufferSize(256);
          r.startUp(window.__spy.renderer.gl);
        });
        await drawn(page);
        const kits = (await pixels(page)).png;
        const [x0, y0] = framed(viewport.width, viewport.height, [440, 380]);
        const [x1, y1] = framed(viewport.width, viewport.height, [760, 520]);
        const box = [x0 * scale, y0 * scale, x1 * scale, y1 * scale];
        assert.ok(difference(shot, kits, box) < 1, `${label}: the eyes as with 256 px masks (${difference(shot, kits, box)})`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('her texture is sampled from its nearest mip level, through every draw, and she looks as the kit\'s two-level sampling draws her', async () => {
    for (const [scale, viewport] of [[1, { width: 280, height: 400 }], [2, { width: 392, height: 560 }]]) {
      const { context, page, errors } = await openMate({ clock: false, scale, viewport });
      try {
        await page.evaluate(() => { window.__spy.model.internalModel.motionManager.stopAllMotions(); });
        await pin(page, STILL);
        const sampling = (filter) => page.evaluate((f) => {
          const renderer = window.__spy.renderer, gl = renderer.gl;
          return window.__spy.model.textures.map((t) => {
            renderer.texture.bind(t.baseTexture, 0);
            if (f) gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl[f]);
            return gl.getTexParameter(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER) === gl.LINEAR_MIPMAP_NEAREST;
          });
        }, filter);
        await drawn(page);
        await drawn(page);
        const label = `${viewport.width}x${viewport.height} at ${scale}x`;
        assert.deepEqual(await sampling(), [true], `${label}: her one texture, nearest level, after frames of the kit's binding`);
        const ours = (await pixels(page)).png;
        const shotWith = async (filter) => { await sampling(filter); await drawn(page); return (await pixels(page)).png; };
        const kits = await shotWith('LINEAR_MIPMAP_LINEAR');
        const unfiltered = await shotWith('LINEAR');
        const [x0, y0] = framed(viewport.width, viewport.height, [300, 200]);
        const [x1, y1] = framed(viewport.width, viewport.height, [900, 800]);
        const box = [x0 * scale, y0 * scale, x1 * scale, y1 * scale];
        // Sampling one level shows at her finest lines only; one without levels aliases over all of her at 1x.
        const [near, alias] = [difference(ours, kits, box), difference(unfiltered, kits, box)];
        assert.ok(near < 6, `${label}: as the kit draws her (${near})`);
        if (scale === 1) assert.ok(alias > 2 * near, `${label}: the measure sees aliasing (${alias} against ${near})`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('the glow her canvas draws is her emotion colour as a radial gradient blurred by 30 px, in both skins and at two window sizes; clicks on it go through', async () => {
    // Held at full strength and size, with her and the bubble out of the way.
    const still = '.bubble { visibility: hidden !important; } ' +
      'body.emotion-glow::before { animation: none !important; transition: none !important; opacity: 1 !important; transform: none !important; }';
    for (const [theme, viewport] of [['dawn', { width: 280, height: 400 }], ['steampunk', { width: 280, height: 400 }],
      ['night', { width: 392, height: 560 }]]) {
      const shell = scriptedShell(settingsRecord({ theme_name: theme, emotion_glow: true, battery_saver: false }));
      const { context, page, errors } = await openMate({ clock: false, init: [shell], viewport });
      try {
        await page.waitForFunction(() => document.body.classList.contains('emotion-glow'));
        const label = `${theme} ${viewport.width}x${viewport.height}`;
        // Her hit test does not count the glow: below her, at the glow's brightest, the pointer passes.
        await page.evaluate((css) => {
          const style = document.createElement('style');
          style.id = 'still';
          style.textContent = css;
          document.head.appendChild(style);
          window.__spy.model.visible = false;
        }, still);
        await drawn(page);
        const drawnGlow = (await pixels(page)).png;
        const [gx, gy] = [Math.round(viewport.width / 2), Math.round(0.8 * viewport.height)];
        assert.ok(drawnGlow.data[(gy * viewport.width + gx) * 4 + 3] > 40, `${label}: the glow is brighter than her hit threshold there`);
        await page.evaluate(() => { window.__test.calls.length = 0; });
        await page.evaluate(([x, y]) => window.__test.fire('mate-cursor', { inside: true, x, y }), [gx, gy]);
        assert.deepEqual(await page.evaluate(() => window.__test.calls.filter(([, c]) => c === 'set_mate_hit').map(([, , a]) => a)),
          [{ hit: false }], `${label}: the glow takes no clicks`);
        // The look as a plain style states it.
        await page.evaluate(() => {
          document.getElementById('still').textContent += ' canvas { visibility: hidden !important; } body::before { visibility: visible !important; ' +
            'background: radial-gradient(ellipse at 50% 78%, currentColor, transparent 68%); filter: blur(30px); }';
        });
        const shown = (await pixels(page)).png;
        // Compared as premultiplied colour and alpha: the colour of a nearly clear pixel means nothing.
        let worst = 0;
        let lit = 0;
        for (let i = 0; i < shown.data.length; i += 4) {
          if (shown.data[i + 3] > 16) lit++;
          const [a, b] = [drawnGlow.data[i + 3], shown.data[i + 3]];
          worst = Math.max(worst, Math.abs(a - b));
          for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(drawnGlow.data[i + c] * a - shown.data[i + c] * b) / 255);
        }
        assert.ok(lit > 0.2 * viewport.width * viewport.height, `${label}: the glow is there (${lit} pixels)`);
        assert.ok(worst <= 4, `${label}: at most 4 levels off the blurred gradient, ${worst} seen`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('the glow is worked out when first turned on and again for a new window size, and shows at both', async () => {
    const still = '.bubble { visibility: hidden !important; } ' +
      'body.emotion-glow::before { animation: none !important; transition: none !important; opacity: 1 !important; transform: none !important; }';
    const shell = scriptedShell(settingsRecord({ theme_name: 'dawn', emotion_glow: true, battery_saver: true }));
    const { context, page, errors } = await openMate({ clock: false, init: [shell], viewport: { width: 280, height: 400 } });
    try {
      await page.evaluate((css) => {
        const style = document.createElement('style');
        style.textContent = css;
        document.head.appendChild(style);
        window.__spy.model.visible = false;
      }, still);
      const glowAt = async ([width, height]) => {
        await drawn(page);
        return (await pixels(page)).alpha(Math.round(width / 2), Math.round(0.8 * height));
      };
      const stage = () => page.evaluate(() => window.__spy.model.parent.children.map((c) => (c === window.__spy.model ? 'her' : `${c.texture.width}x${c.texture.height}`)));
      assert.deepEqual(await stage(), ['her'], 'off by default: nothing worked out');
      assert.equal(await glowAt([280, 400]), 0);
      await page.evaluate((r) => window.__test.fire('settings-changed', r), settingsRecord({ theme_name: 'dawn', emotion_glow: true, battery_saver: false }));
      await page.waitForFunction(() => document.body.classList.contains('emotion-glow'));
      // A grid of 3 px cells over the box (76 % by 58 % of the window) and the blur's reach, 90 px each side.
      const grid = ([width, height]) => `${Math.ceil((0.76 * width + 180) / 3)}x${Math.ceil((0.58 * height + 180) / 3)}`;
      for (const size of [[280, 400], [392, 560], [280, 400]]) {
        await page.setViewportSize({ width: size[0], height: size[1] });
        assert.ok(await glowAt(size) > 40, `${size}: the glow shows`);
        assert.deepEqual(await stage(), [grid(size), 'her'], `${size}: one glow, under her, for this size`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the glow breathes as its style sheet says, through a change of skin, without the page stepping the animation each frame', async () => {
    // Off, then on by a record: her frames from then on, each with the glow's
    // alpha and scale as drawn.
    const shell = scriptedShell(settingsRecord({ theme_name: 'dawn', emotion_glow: false, battery_saver: false }));
    const { context, page, errors } = await openMate({ init: [shell] });
    const record = (theme_name, emotion_glow) => page.evaluate((r) => window.__test.fire('settings-changed', r),
      settingsRecord({ theme_name, emotion_glow, battery_saver: false }));
    try {
      await page.evaluate(() => {
        const frames = window.__frames = [];
        const render = PIXI.Renderer.prototype.render;
        PIXI.Renderer.prototype.render = function (...a) {
          const sprite = a[0].children.find((c) => c.texture && c !== window.__spy.model);
          if (sprite && sprite.visible) {
            const animation = document.body.getAnimations({ subtree: true }).find((x) => x.animationName === 'mate-glow');
            frames.push({ t: performance.now(), alpha: sprite.alpha, on: document.body.classList.contains('emotion-glow'),
              sx: sprite.scale.x / ((0.76 * window.innerWidth + 180) / sprite.texture.width),
              sy: sprite.scale.y / ((0.58 * window.innerHeight + 180) / sprite.texture.height),
              colour: getComputedStyle(document.body, '::before').color, step: animation && animation.currentTime });
          }
          return render.apply(this, a);
        };
      });
      await page.clock.runFor(500);
      await record('dawn', true);
      await page.clock.runFor(3000);
      await record('sky', true); // the other skin, its own opacity under the animation
      await page.clock.runFor(3000);
      await record('sky', false);
      await page.clock.runFor(1500);
      const frames = await page.evaluate(() => window.__frames);
      assert.ok(!/rgba|\//.test(frames[0].colour), `an opaque colour, so the alpha is the opacity: ${frames[0].colour}`);
      const breath = frames.filter((f) => f.on);
      assert.ok(breath.at(-1).t - breath[0].t > 5900, 'a cycle in each skin');
      const steps = new Set(breath.map((f) => f.step));
      assert.equal(steps.size, 1, `the animation is left where it is, not stepped each frame: ${steps.size} times`);
      // Against the engine's own values of the animation at every
      // millisecond, at the one phase that fits best.
      const table = await page.evaluate(() => {
        const probe = document.createElement('div');
        probe.style.cssText = 'position: absolute; visibility: hidden; animation: mate-glow 4200ms ease-in-out infinite paused;';
        document.body.appendChild(probe);
        const [copy] = probe.getAnimations();
        const out = [];
        for (let ms = 0; ms < 4200; ms++) {
          copy.currentTime = ms;
          const css = getComputedStyle(probe);
          const m = new DOMMatrix(css.transform);
          out.push([Number(css.opacity), m.a, m.d]);
        }
        probe.remove();
        return out;
      });
      let best = Infinity;
      for (let phase = 0; phase < 4200; phase++) {
        let worst = 0;
        for (const f of breath) {
          const [opacity, sx, sy] = table[((Math.round(f.t - phase) % 4200) + 4200) % 4200];
          worst = Math.max(worst, Math.abs(f.alpha - opacity), Math.abs(f.sx - sx), Math.abs(f.sy - sy));
          if (worst >= best) break;
        }
        best = Math.min(best, worst);
      }
      assert.ok(best < 0.002, `within ${best} of the engine's breathing`);
      const span = (key) => Math.max(...breath.map((f) => f[key])) - Math.min(...breath.map((f) => f[key]));
      assert.ok(span('alpha') > 0.1 && span('sx') > 0.11 && span('sy') > 0.11, 'it breathes');
      // Turned off, it goes with the box's opacity, as before.
      assert.equal(await page.evaluate(() => window.__spy.model.parent.children[0].visible), false, 'gone once off');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the prototype page loads the same kits and model and reports READY in its title', async () => {
    const context = await browser.newContext({ viewport: { width: 280, height: 400 } });
    try {
      const page = await context.newPage();
      const logs = [];
      page.on('console', (m) => { if (m.text().startsWith('[spike]')) logs.push(m.text()); });
      await page.goto(`${harness.url}/mate/no-such-page`);
      await page.waitForFunction(() => /READY|FAIL/.test(document.title), null, { timeout: 20000 });
      assert.match(await page.title(), /^spike: READY \d+x\d+ scale 0\.\d{3}$/);
      assert.match(logs.at(-1), /^\[spike\] READY /);
    } finally {
      await context.close();
    }
  });
});

describe('screenshots of Zib', { timeout: 120000 }, () => {
  // Over a plain desktop colour, so a person can look at them.
  async function save(page, name) {
    const png = PNG.sync.read(await page.screenshot({ omitBackground: true }));
    const desk = [0x2b, 0x36, 0x48];
    for (let i = 0; i < png.data.length; i += 4) {
      const a = png.data[i + 3] / 255;
      for (let c = 0; c < 3; c++) png.data[i + c] = Math.round(png.data[i + c] * a + desk[c] * (1 - a));
      png.data[i + 3] = 255;
    }
    await writeFile(path.join(SHOTS, `${name}.png`), PNG.sync.write(png));
    return png;
  }

  test('idle, talking and three emotions, each with the face, colour and blush of its expression', async () => {
    await mkdir(SHOTS, { recursive: true });
    const { context, page, errors } = await openMate({ scale: 2, init: ['Math.random = () => 0.4;'] });
    try {
      await page.evaluate(() => window.__SHELL__.core.invoke('update_settings', { patch: { battery_saver: false, emotion_glow: true } }));
      await page.clock.runFor(3000);
      const idle = await save(page, 'idle');
      const t = await now(page);
      await emit(page, 'vonu-speaking', true);
      await emit(page, 'vonu-mouth-env', { start: t, frameMs: 33, values: [0.2, 0.6, 0.9, 1, 1, 0.9, 0.8, 0.9, 1, 1, 1, 0.9] });
      await page.clock.runFor(200);
      const talking = await save(page, 'talking');
      await emit(page, 'vonu-speaking', false);
      const [mx, my] = framed(280, 400, [600, 580]);
      assert.ok(difference(idle, talking, [mx * 2 - 30, my * 2 - 24, mx * 2 + 30, my * 2 + 24]) > 3, 'her mouth is open');
      const colour = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--emotion-current'));
      const at = (png) => (x, y) => Array.from(png.data.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 3));
      const marks = (png) => blushAndSweat(at(png), 280, 400, 2);
      const rest = marks(idle);
      assert.ok(await page.evaluate(() => document.body.classList.contains('emotion-glow')), 'the glow is on');
      await page.evaluate(FACE_PROBE);
      const seen = {};
      for (const emotion of ['happy', 'shy', 'pouty']) {
        await page.clock.runFor(1500);
        await emit(page, 'vonu-emotion', emotion);
        await page.clock.runFor(1200);
        const shot = await save(page, emotion);
        const face = await page.evaluate(() => window.__face);
        assert.ok(sameFace(face, faceOf(emotion)), `${emotion}: ${JSON.stringify(face)}`);
        assert.equal(await colour(), `var(--emotion-${EMOTIONS[emotion][2]})`, emotion);
        seen[emotion] = marks(shot);
      }
      // Every one of them blushes, shy the deepest and the only one in a sweat.
      for (const emotion of ['happy', 'shy', 'pouty']) {
        assert.ok(seen[emotion].blush > 5 * rest.blush, `${emotion} blushes: ${JSON.stringify({ rest, seen })}`);
        assert.equal(seen[emotion].sweat > 50, emotion === 'shy', `${emotion}'s sweat: ${JSON.stringify({ rest, seen })}`);
      }
      assert.ok(seen.shy.blush > seen.happy.blush, `shy blushes more than happy: ${JSON.stringify(seen)}`);
      assert.equal(rest.sweat, 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
