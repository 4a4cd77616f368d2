// The mascot page in Chromium with software WebGL, as the harness serves it
// to the window "mate": the browser, opening the page under page.clock, a
// spy on what the page asks of the kits, a scripted bridge for tests that
// need full control, and pixel helpers.
import { PNG } from 'pngjs';
import { chromium } from 'playwright-core';

import { chromiumPath } from '../lib/browser.mjs';
import { built } from '../lib/build.mjs';

export { CANVAS_HEIGHT, framed } from '../lib/zib-face.mjs';

export const T0 = Date.UTC(2026, 9, 20, 9, 0, 0);

export function launchWebGL() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist', '--disable-quic',
      '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Runs before the page's scripts: wraps the kits as they load, to record
// what the page asks of them (expressions, motions, frame caps, renders and
// the parameters it writes) and to reach the model.
export const SPY = `(() => {
  const spy = window.__spy = { expressions: [], motions: [], maxFPS: [], params: [], renders: 0, renderer: null, model: null, readyAt: 0 };
  const WATCH = new Set(['ParamA', 'ParamEyeLOpen', 'ParamEyeROpen', 'ParamEyeBallX', 'ParamEyeBallY', 'ParamAngleZ']);
  let pixi;
  Object.defineProperty(window, 'PIXI', { configurable: true, get() { return pixi; }, set(v) {
    pixi = v;
    const fps = Object.getOwnPropertyDescriptor(v.Ticker.prototype, 'maxFPS');
    Object.defineProperty(v.Ticker.prototype, 'maxFPS', { configurable: true, get: fps.get, set(value) {
      if (this !== v.Ticker.shared) spy.maxFPS.push([Date.now(), value]);
      fps.set.call(this, value);
    } });
    const render = v.Renderer.prototype.render;
    v.Renderer.prototype.render = function (...a) { spy.renders++; spy.renderer = this; return render.apply(this, a); };
    let kit;
    Object.defineProperty(v, 'live2d', { configurable: true, get() { return kit; }, set(k) {
      kit = k;
      let M;
      Object.defineProperty(k, 'Live2DModel', { configurable: true, enumerable: true, get() { return M; }, set(cls) {
        M = cls;
        const expression = cls.prototype.expression;
        cls.prototype.expression = function (name) { spy.expressions.push([Date.now(), name]); return expression.call(this, name); };
        const motion = cls.prototype.motion;
        cls.prototype.motion = function (group, index, priority) {
          spy.motions.push([Date.now(), index === undefined ? group : [group, index]]);
          return motion.call(this, group, index, priority);
        };
        const from = cls.from;
        cls.from = function (...a) {
          return from.apply(this, a).then((m) => {
            const core = m.internalModel.coreModel;
            const set = core.setParameterValueById;
            core.setParameterValueById = function (id, value, weight) {
              if (WATCH.has(id)) spy.params.push([Date.now(), id, value]);
              return set.call(this, id, value, weight);
            };
            spy.model = m;
            spy.readyAt = Date.now();
            return m;
          });
        };
      } });
    } });
  } });
})();`;

// The mascot page as window "mate" of the harness at `url`, its clock paused
// at T0 (unless `clock` is false), run until the model is on the stage.
// `init` scripts run first.
export async function openMate(browser, url, { viewport = { width: 280, height: 400 }, scale = 1, init = [], clock = true, wait = true } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: scale });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  // The browser's own favicon request is answered 404 outside the window paths.
  page.on('console', (m) => {
    if ((m.type() === 'error' && !m.text().startsWith('Failed to load resource')) || m.text().startsWith('[mate]')) errors.push(`console: ${m.text()}`);
  });
  page.on('response', (r) => { if (r.status() >= 400) errors.push(`HTTP ${r.status()}: ${r.url()}`); });
  for (const script of [SPY, ...init]) await page.addInitScript(script);
  if (clock) {
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1);
  }
  await page.goto(`${url}/mate/mate.html`);
  if (wait) await untilReady(page, clock);
  return { context, page, errors };
}

export async function untilReady(page, clock) {
  for (let i = 0; i < 400; i++) {
    if (await page.evaluate(() => Boolean(window.__spy.model && window.__spy.model.parent))) return;
    if (clock) await page.clock.runFor(50);
    else await page.waitForTimeout(50);
  }
  throw new Error('the model did not load');
}

// An event to every window, sent from the page itself through the bridge;
// the event is delivered before the emit is answered.
export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__SHELL__.event.emit(e, p), [event, payload]);
}

export const spy = (page, field) => page.evaluate((f) => window.__spy[f], field);

// Resolves once the face the probe reads (see FACE_PROBE) is `want`.
export async function untilFace(page, want) {
  await page.waitForFunction((w) => !!window.__face && Object.keys(w).every((id) => Math.abs(window.__face[id] - w[id]) < 0.01), want);
}

// Resolves once two more frames have been drawn from now on (page clock
// running), so what was set before shows.
export async function drawn(page) {
  const from = await spy(page, 'renders');
  await page.waitForFunction((n) => window.__spy.renders > n + 1, from);
}
export const now = (page) => page.evaluate(() => Date.now());

// The page's canvas as RGBA pixels (transparent where nothing is drawn).
export async function pixels(page) {
  const png = PNG.sync.read(await page.screenshot({ omitBackground: true }));
  return { png, alpha: (x, y) => png.data[(y * png.width + x) * 4 + 3], at: (x, y) => Array.from(png.data.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 4)) };
}

// Sum of colour differences between two screenshots inside a box.
export function difference(a, b, [x0, y0, x1, y1]) {
  let sum = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * a.width + x) * 4;
      for (let c = 0; c < 4; c++) sum += Math.abs(a.data[i + c] - b.data[i + c]);
    }
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

// Pins parameters before every model update (after the page's own writes).
export function pin(page, params) {
  return page.evaluate((p) => {
    const im = window.__spy.model.internalModel;
    if (window.__pin) im.off('beforeModelUpdate', window.__pin);
    window.__pin = () => { for (const [k, v] of Object.entries(p)) im.coreModel.setParameterValueById(k, v); };
    im.on('beforeModelUpdate', window.__pin);
  }, params);
}

// A scripted __SHELL__ in place of the harness's, with the build's app
// values: every call is recorded in
// __test.calls as [time, name, args]; get_settings answers `settings` (null:
// only when the test calls __test.answer); a start of dragging is answered
// when the test calls __test.endDrag; commands in __test.failing are refused;
// __test.fire delivers an event, as does the page's own emit.
export function scriptedShell(settings = null) {
  return `(() => {
    const listeners = {};
    const calls = [];
    const failing = new Set();
    let answer;
    const pending = new Promise((resolve) => { answer = resolve; });
    const initial = ${JSON.stringify(settings)};
    const drags = [];
    const fire = (e, p) => (listeners[e] || []).forEach((fn) => fn({ event: e, payload: p }));
    const invoke = (cmd, args) => {
      calls.push([Date.now(), cmd, args]);
      if (failing.has(cmd)) return Promise.reject('refused');
      if (cmd === 'get_settings') return initial ? Promise.resolve(initial) : pending;
      return Promise.resolve(null);
    };
    window.__SHELL__ = {
      app: ${JSON.stringify(built().app)},
      core: { invoke },
      event: {
        listen: (e, fn) => { (listeners[e] = listeners[e] || []).push(fn); return Promise.resolve(() => {}); },
        emit: (e, p) => { calls.push([Date.now(), 'emit', { event: e, payload: p }]); fire(e, p); return Promise.resolve(null); },
      },
      window: { getCurrentWindow: () => ({
        label: 'mate',
        setTheme: (t) => invoke('set_theme', t),
        startDragging: () => { calls.push([Date.now(), 'start_dragging']); return new Promise((resolve) => drags.push(resolve)); },
      }) },
    };
    window.__test = { calls, failing, fire, answer: (r) => answer(r), endDrag: () => drags.shift()() };
  })();`;
}

// A settings record with the build's defaults, changed by `patch`.
export function settingsRecord(patch = {}) {
  return { ...built().app.settingsDefaults, ...patch };
}
