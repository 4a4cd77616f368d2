// The mascot idle on the desktop: the frames her page draws and what they
// cost, and the CPU time of the whole program (its process tree), with
// battery_saver off and on, with the dashboard shown (a fresh start) or
// hidden (a start at login), and with WebKit's compositing as shipped (GL),
// forced on with GL (WEBKIT_FORCE_COMPOSITING_MODE=1) or switched off
// (WEBKIT_DISABLE_COMPOSITING_MODE=1, as scripts/bench.py runs the program). The program runs under Xvfb with a compositor and a window
// manager (the program tests' display); the pages are watched through
// WebKitGTK's remote inspector.
//
// Each run alternates windows of three conditions, so they share the
// machine's load: as shipped; the dashboard's CSS animations paused; the
// mascot's tickers stopped (nothing drawn). The two last are diagnostics:
// what the dashboard's animations and the mascot's drawing cost.
//
// The floor page is a bare WebGL page in her window (FLOOR_PROBE): her CPU
// against it at the same frame rate is what her kit and styles add.
//
// --bin takes a comma-separated list of builds, measured interleaved (every
// configuration of each build once per run), named by --labels.
//
//   node scripts/bench.d/mascot.mjs --bin build/native --out build/bench
//        [--runs 2] [--rounds 2] [--window-s 4] [--modes shipped,gl-compositing,no-compositing]
//        [--savers off,on] [--dashboard shown,hidden] [--conditions shipped,paused,stopped,floor]
//        [--labels before,after]
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    bin: { type: 'string', default: 'build/native' },
    out: { type: 'string', default: 'build/bench' },
    runs: { type: 'string', default: '2' },
    rounds: { type: 'string', default: '2' },
    'window-s': { type: 'string', default: '4' },
    modes: { type: 'string', default: 'shipped,no-compositing' },
    savers: { type: 'string', default: 'off,on' },
    dashboard: { type: 'string', default: 'shown,hidden' },
    conditions: { type: 'string', default: 'shipped,paused,stopped,floor' },
    labels: { type: 'string' },
  },
});
const BINS = opt.bin.split(',').filter(Boolean).map((dir) => path.resolve(dir, 'tembrolin'));
const LABELS = opt.labels ? opt.labels.split(',') : opt.bin.split(',').filter(Boolean);
if (LABELS.length !== BINS.length) throw new Error('--labels names each --bin');
process.env.TEMBROLIN_BIN = BINS[0];
const { startDisplay, poll } = await import('../../tests/lib/display.mjs');
const { freshUser, launch } = await import('../../tests/program/program.mjs');
const { inspectable, openPage } = await import('../../tests/lib/inspector.mjs');

const RUNS = Number(opt.runs);
const ROUNDS = Number(opt.rounds);
const WINDOW_MS = 1000 * Number(opt['window-s']);
const SETTLE_MS = 7000; // past the first emotion's 4 s of full frame rate
const SWITCH_MS = 1000; // after changing the condition, before measuring
const TICKS_PER_S = 100; // USER_HZ: /proc CPU times are in 1/100 s

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- the process tree's CPU time, from /proc ---------------------------------------

function procStat(pid, file = `/proc/${pid}/stat`) {
  try {
    const text = readFileSync(file, 'utf8');
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')), ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null; // gone
  }
}

// A web process's threads, by what they do: its main thread (script, style,
// layout, WebGL calls), Mesa's rasterizer threads (its software renderer's
// fragment work) and the compositor's thread; null for the rest.
const THREAD_KINDS = ['main', 'raster', 'compositor'];
function threadKind(pid, tid, comm) {
  if (tid === pid) return 'main';
  if (comm.startsWith('llvmpipe')) return 'raster';
  return /Compositor/.test(comm) ? 'compositor' : null;
}

// CPU ticks of `root` and each descendant, by process name, and of the web
// processes' threads by kind ("web main", "web raster", ...).
function treeTicks(root) {
  const stats = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = procStat(Number(name));
    if (s) stats.set(Number(name), s);
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, s] of stats) if (s.ppid === tree[i]) tree.push(pid);
  }
  const byName = {};
  for (const pid of tree) {
    const s = stats.get(pid);
    if (!s) continue;
    const name = pid === root ? 'ui' : s.comm.startsWith('WebKitWebProces') ? 'web' : 'other';
    byName[name] = (byName[name] || 0) + s.ticks;
    byName.tree = (byName.tree || 0) + s.ticks;
    if (name !== 'web') continue;
    let tasks = [];
    try { tasks = readdirSync(`/proc/${pid}/task`); } catch { /* gone */ }
    for (const tid of tasks) {
      const t = procStat(pid, `/proc/${pid}/task/${tid}/stat`);
      const kind = t && threadKind(pid, Number(tid), t.comm);
      if (kind) byName[`web ${kind}`] = (byName[`web ${kind}`] || 0) + t.ticks;
    }
  }
  return byName;
}

// --- what the pages are asked ----------------------------------------------------

// In the mascot's page: counts drawn frames and the animation frames the
// engine runs (the page's own requests, none added), times the tickers'
// updates (the model's and the page's own, with its drawing), and can stop
// them.
const MATE_PROBE = `(() => {
  const P = window.PIXI;
  const s = window.__bench = { draws: [], raf: 0, lastRafAt: -1, updateMs: 0, stop: false, gl: null, ticker: null,
    kitMs: 0, coreMs: 0, drawMs: 0 };
  const timed = (object, name, slot) => {
    const fn = object[name];
    object[name] = function (...args) {
      const a = performance.now();
      try { return fn.apply(this, args); } finally { s[slot] += performance.now() - a; }
    };
  };
  const update = P.Ticker.prototype.update;
  P.Ticker.prototype.update = function (t) {
    if (this._minElapsedMS) s.ticker = this; // hers: the capped one
    if (s.stop) return undefined;
    const a = performance.now();
    try { return update.call(this, t); } finally { s.updateMs += performance.now() - a; }
  };
  const render = P.Renderer.prototype.render;
  P.Renderer.prototype.render = function (...args) {
    s.gl = this.gl;
    s.draws.push(performance.now());
    const her = !s.model && args[0] && args[0].children && args[0].children.find((c) => c.internalModel);
    const im = her && her.internalModel;
    if (im) { // the kit's update (motions, physics, our model runtime), the runtime alone, and the draw calls
      s.model = im;
      timed(im, 'update', 'kitMs');
      timed(im.coreModel, 'update', 'coreMs');
      timed(im, 'draw', 'drawMs');
    }
    return render.apply(this, args);
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((t) => {
    if (t !== s.lastRafAt) { s.lastRafAt = t; s.raf++; }
    fn(t);
  });
  return true;
})()`;

// The floor page, drawn in her window: her kit's tickers stopped (no frame
// of theirs is asked for), her canvas and glow hidden, and in their place a canvas of her canvas's size and context
// attributes drawing one textured quad (a soft disc, blended) per animation
// frame, capped at her ticker's frame rate the way her ticker caps it, and
// reading one pixel back at each "mate-cursor" inside the window, as her hit
// test does.
const FLOOR_PROBE = `(() => {
  const s = window.__bench;
  if (s.floor) return true;
  const her = document.querySelector('canvas');
  const c = document.createElement('canvas');
  c.className = '__bench_floor';
  c.width = her.width;
  c.height = her.height;
  c.style.cssText = her.style.cssText;
  c.style.visibility = 'visible';
  const attrs = s.gl.getContextAttributes();
  const gl = c.getContext(s.gl instanceof WebGL2RenderingContext ? 'webgl2' : 'webgl', attrs);
  const shader = (type, text) => { const sh = gl.createShader(type); gl.shaderSource(sh, text); gl.compileShader(sh); return sh; };
  const prog = gl.createProgram();
  gl.attachShader(prog, shader(gl.VERTEX_SHADER, 'attribute vec2 p; varying vec2 uv; void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }'));
  gl.attachShader(prog, shader(gl.FRAGMENT_SHADER, 'precision mediump float; varying vec2 uv; uniform sampler2D t; void main() { gl_FragColor = texture2D(t, uv); }'));
  gl.linkProgram(prog);
  gl.useProgram(prog);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  const N = 256, tex = new Uint8Array(N * N * 4);
  for (let y = 0; y < N; y++) for (let x = 0; x < N; x++) {
    const d = Math.hypot(x - N / 2, y - N / 2) / (N / 2), a = d < 1 ? 255 * (1 - d * d) : 0, i = 4 * (y * N + x);
    tex[i] = (a * x) / N; tex[i + 1] = (a * y) / N; tex[i + 2] = a / 2; tex[i + 3] = a; // premultiplied
  }
  gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, N, N, 0, gl.RGBA, gl.UNSIGNED_BYTE, tex);
  gl.enable(gl.BLEND);
  gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
  gl.viewport(0, 0, c.width, c.height);
  const px = new Uint8Array(4);
  const f = s.floor = { on: false, draws: [], last: -1, canvas: c };
  const tick = (t) => {
    if (!f.on) { f.pending = false; return; }
    requestAnimationFrame(tick);
    const min = 1000 / s.ticker.maxFPS, e = (t - f.last) | 0;
    if (e < min) return;
    f.last = t - (e % min);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    f.draws.push(performance.now());
  };
  f.start = () => { if (!f.pending) { f.pending = true; requestAnimationFrame(tick); } };
  window.__SHELL__.event.listen('mate-cursor', (ev) => {
    const p = ev && ev.payload;
    if (!f.on || !p || p.inside !== true) return;
    gl.readPixels(Math.round(p.x), Math.round(c.height - p.y - 1), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  });
  const sheet = document.createElement('style');
  sheet.id = '__bench_floor';
  sheet.textContent = 'canvas:not(.__bench_floor) { visibility: hidden; } body::before { display: none !important; }';
  document.head.appendChild(sheet);
  sheet.disabled = true; // once connected: before, there is no sheet to switch off
  c.style.display = 'none';
  document.body.insertBefore(c, document.body.firstChild);
  return true;
})()`;

// Shows the floor page in place of hers, or hers again.
const floorShown = (on) => `(() => {
  const s = window.__bench, f = s.floor, P = window.PIXI;
  if (f.on !== ${on}) for (const t of new Set([s.ticker, P.Ticker.shared, P.Ticker.system])) ${on} ? t.stop() : t.start();
  f.on = ${on};
  f.canvas.style.display = ${on} ? '' : 'none';
  document.getElementById('__bench_floor').disabled = ${!on};
  if (${on}) f.start();
  return true;
})()`;

// Pauses (or resumes) every CSS animation of a page.
const pauseAnimations = (on) => `(() => {
  let sheet = document.getElementById('__bench_pause');
  if (!sheet) {
    sheet = document.createElement('style');
    sheet.id = '__bench_pause';
    sheet.textContent = '*, *::before, *::after { animation-play-state: paused !important; }';
    document.head.appendChild(sheet);
  }
  sheet.disabled = ${!on};
  return true;
})()`;

const ALL_CONDITIONS = [
  { key: 'shipped', name: 'as shipped', dashboardPaused: false, mascotStopped: false, floor: false },
  { key: 'paused', name: 'dashboard animations paused', dashboardPaused: true, mascotStopped: false, floor: false },
  { key: 'stopped', name: 'mascot not drawing', dashboardPaused: false, mascotStopped: true, floor: false },
  { key: 'floor', name: 'floor page', dashboardPaused: false, mascotStopped: false, floor: true },
];
const CONDITIONS = ALL_CONDITIONS.filter((c) => opt.conditions.split(',').includes(c.key));

const MODES = opt.modes.split(',').filter(Boolean);
const MODE_NAMES = { shipped: '', 'gl-compositing': 'GL compositing, ', 'no-compositing': 'no compositing, ' };
if (!MODES.every((m) => Object.hasOwn(MODE_NAMES, m))) throw new Error(`unknown mode in ${opt.modes}`);
const CONFIGS = [];
const SAVERS = opt.savers.split(',').filter(Boolean).map((v) => v === 'on');
const DASHBOARDS = opt.dashboard.split(',').filter(Boolean);
for (const build of BINS.keys()) {
  for (const mode of MODES) {
    for (const saver of SAVERS) {
      for (const dashboard of DASHBOARDS) CONFIGS.push({ build, mode, saver, dashboard });
    }
  }
}
const configName = (c) => `${BINS.length > 1 ? `${LABELS[c.build]}: ` : ''}${MODE_NAMES[c.mode]}` +
  `battery_saver ${c.saver ? 'on' : 'off'}, dashboard ${c.dashboard}`;

// --- one run ---------------------------------------------------------------------

async function runOnce(display, config) {
  const user = freshUser();
  user.writeSettings({ battery_saver: config.saver, dashboard_at_login: false });
  const inspector = await inspectable();
  const env = { ...display.env, ...user.env, ...inspector.env };
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  delete env.WEBKIT_FORCE_COMPOSITING_MODE;
  if (config.mode === 'no-compositing') env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
  if (config.mode === 'gl-compositing') env.WEBKIT_FORCE_COMPOSITING_MODE = '1';
  const program = launch(env, config.dashboard === 'hidden' ? ['--autostart'] : [], BINS[config.build]);
  const pages = [];
  try {
    const mate = await openPage(inspector.port, '/mate.html');
    const dashboard = await openPage(inspector.port, '/dashboard.html');
    pages.push(mate, dashboard);
    await sleep(SETTLE_MS);
    await mate.evaluate(MATE_PROBE);
    if (CONDITIONS.some((c) => c.floor)) {
      await poll('her first frame', () => mate.evaluate('Boolean(window.__bench.gl && window.__bench.ticker)'));
      await mate.evaluate(FLOOR_PROBE);
    }
    const samples = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const c of CONDITIONS) {
        try {
          samples.push(await measure(program, mate, dashboard, c));
        } catch (e) {
          // The inspector waits 10 s for an answer: a page that gives none is stalled.
          samples.push({ condition: c.name, stalled: String(e && e.message || e).split('\n')[0] });
        }
      }
    }
    return { ok: program.child.exitCode === null, samples };
  } catch (e) {
    return { ok: false, error: String(e && e.message || e), samples: [] };
  } finally {
    for (const page of pages) page.close();
    await program.stop();
    await user.remove();
  }
}

// One window of one condition.
async function measure(program, mate, dashboard, c) {
  await dashboard.evaluate(pauseAnimations(c.dashboardPaused));
  await mate.evaluate(`window.__bench.stop = ${c.mascotStopped}; true`);
  if (CONDITIONS.some((x) => x.floor)) await mate.evaluate(floorShown(c.floor));
  await sleep(SWITCH_MS);
  const drawn = c.floor ? 'window.__bench.floor.draws' : 'window.__bench.draws';
  const PAGE = `raf: window.__bench.raf, ms: window.__bench.updateMs, kit: window.__bench.kitMs, core: window.__bench.coreMs,
    draw: window.__bench.drawMs`;
  const before = await mate.json(`({ n: ${drawn}.length, ${PAGE} })`);
  const ticks0 = treeTicks(program.child.pid);
  const t0 = performance.now();
  await sleep(WINDOW_MS);
  const ticks1 = treeTicks(program.child.pid);
  const seconds = (performance.now() - t0) / 1000;
  const after = await mate.json(`({ n: ${drawn}.length, ${PAGE}, draws: ${drawn}.slice(${before.n}) })`);
  const cpu = (k) => (100 * ((ticks1[k] || 0) - (ticks0[k] || 0))) / TICKS_PER_S / seconds;
  const draws = after.n - before.n;
  const intervals = after.draws.slice(1).map((t, i) => t - after.draws[i]);
  const sample = { condition: c.name, tree: cpu('tree'), ui: cpu('ui'), web: cpu('web'), fps: draws / seconds,
    raf: (after.raf - before.raf) / seconds, intervals };
  for (const kind of THREAD_KINDS) sample[`web_${kind}`] = cpu(`web ${kind}`);
  // The rest from the processes' own totals, which keep the time of threads that have ended.
  sample.web_other = THREAD_KINDS.reduce((rest, kind) => rest - sample[`web_${kind}`], sample.web);
  const perFrame = (k) => (draws && !c.mascotStopped && !c.floor ? (after[k] - before[k]) / draws : null);
  Object.assign(sample, { jsPerFrameMs: perFrame('ms'), kitMs: perFrame('kit'), coreMs: perFrame('core'), drawMs: perFrame('draw') });
  return sample;
}

// --- the table -------------------------------------------------------------------

const median = (xs) => {
  const s = xs.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : null;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(s.length * q) - 1)] : null;
};
const fmt = (v, digits = 0) => (v === null ? '–' : v.toFixed(digits));

function rows(results) {
  const out = [];
  for (const config of CONFIGS) {
    for (const c of CONDITIONS) {
      const all = results.filter((r) => r.config === config).flatMap((r) => r.samples).filter((x) => x.condition === c.name);
      const s = all.filter((x) => !x.stalled);
      if (!all.length) continue;
      if (!s.length) {
        out.push(`| ${configName(config)} | ${c.name} | ${'– | '.repeat(10)}${all.length} |`);
        continue;
      }
      const intervals = s.flatMap((x) => x.intervals);
      const fps = median(s.map((x) => x.fps));
      const tree = median(s.map((x) => x.tree));
      out.push(`| ${configName(config)} | ${c.name} | ${fmt(fps, 1)} | ${fmt(median(s.map((x) => x.raf)), 1)} | ` +
        `${fmt(median(intervals), 1)} / ${fmt(quantile(intervals, 0.95), 1)} | ${fmt(median(s.map((x) => x.jsPerFrameMs)), 2)} | ` +
        `${['kitMs', 'coreMs', 'drawMs'].map((k) => fmt(median(s.map((x) => x[k])), 2)).join(' / ')} | ` +
        `${fmt(tree)} (${fmt(Math.min(...s.map((x) => x.tree)))}–${fmt(Math.max(...s.map((x) => x.tree)))}) | ` +
        `${fmt(median(s.map((x) => x.ui)))} | ${fmt(median(s.map((x) => x.web)))} | ` +
        `${[...THREAD_KINDS, 'other'].map((k) => fmt(median(s.map((x) => x[`web_${k}`])))).join(' / ')} | ` +
        `${fps ? fmt((10 * tree) / fps, 1) : '–'} | ${all.length - s.length} |`);
    }
  }
  return out;
}

// Her cost against the floor page's at the same frame rate (dashboard
// hidden), and her frames against her cap (dashboard shown): the goals.
function summary(results) {
  const out = [];
  const of = (config, key) => {
    const name = ALL_CONDITIONS.find((c) => c.key === key).name;
    return results.filter((r) => r.config === config).flatMap((r) => r.samples).filter((x) => x.condition === name && !x.stalled);
  };
  for (const config of CONFIGS) {
    const cap = config.saver ? 24 : 30;
    const her = of(config, 'shipped');
    if (!her.length) continue;
    const fps = median(her.map((x) => x.fps));
    const cpu = median(her.map((x) => x.tree));
    const web = median(her.map((x) => x.web));
    const floor = of(config, 'floor');
    const ffps = floor.length ? median(floor.map((x) => x.fps)) : null;
    const fcpu = floor.length ? median(floor.map((x) => x.tree)) : null;
    const fweb = floor.length ? median(floor.map((x) => x.web)) : null;
    const ratio = (a, b) => (a !== null && b ? `${fmt(a / b, 2)}×` : '–');
    out.push(`| ${configName(config)} | ${fmt(fps, 1)} (${fmt((100 * fps) / cap)} % of ${cap}) | ${fmt(cpu)} | ${fmt(web)} | ` +
      `${fmt(ffps, 1)} | ${fmt(fcpu)} | ${fmt(fweb)} | ${ratio(cpu, fcpu)} | ${ratio(web, fweb)} |`);
  }
  return out;
}

// --- main ------------------------------------------------------------------------

const started = performance.now();
const loads = [];
const results = [];
const display = await startDisplay();
try {
  for (let run = 0; run < RUNS; run++) {
    for (const config of CONFIGS) { // interleaved: every configuration once per run
      loads.push(Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]));
      const r = await runOnce(display, config);
      results.push({ config, run, ...r });
      const shipped = r.samples.filter((x) => x.condition === 'as shipped');
      console.log(`run ${run} ${configName(config)}: ${r.ok ? 'ok' : `FAIL ${r.error || 'the program ended'}`}` +
        ` fps=${fmt(median(shipped.map((x) => x.fps)), 1)} cpu=${fmt(median(shipped.map((x) => x.tree)))}%`);
    }
  }
} finally {
  await display.stop();
}

const report = [
  '## The mascot, idle on the desktop',
  '',
  `${RUNS} interleaved runs of each configuration (Xvfb with xcompmgr and openbox, private D-Bus), ` +
    `${((performance.now() - started) / 1000).toFixed(0)} s; ` +
    `machine load(1) ${fmt(Math.min(...loads), 1)}–${fmt(Math.max(...loads), 1)}. Each run is the real program from a fresh user ` +
    `with the settings named, ${SETTLE_MS / 1000} s after start, then ${ROUNDS} rounds of ${WINDOW_MS / 1000} s windows per condition, ` +
    'alternating. Medians over the windows (CPU: min–max).',
  '',
  '- Dashboard shown: a fresh start, its window open at the sign-in card. Hidden: started at login without it.',
  '- Compositing as shipped: WebKit\'s own choice, GL here, for Zib\'s and the Settings window\'s pages; the dashboard\'s page is painted without it. "GL compositing": ' +
    'WEBKIT_FORCE_COMPOSITING_MODE=1, WebKit composites with GL, here Mesa\'s software renderer. "no compositing": ' +
    'WEBKIT_DISABLE_COMPOSITING_MODE=1, as scripts/bench.py measures the program.',
  '- fps: frames the mascot draws (PixiJS renders) per second; her cap when idle is 30, or 24 with battery_saver on. ' +
    'rAF: animation frames the engine gives her page (those her page asks for; the probe asks for none).',
  '- JS per frame: the page\'s ticker updates (model, animation, drawing calls) per drawn frame; of them, the kit\'s model ' +
    'update (motions, expressions, physics and the model runtime), the model runtime alone, and the draw calls. ' +
    'performance.now() ticks in whole milliseconds here, so only the mean over many frames means anything.',
  '- CPU: the program\'s process tree (UI, web and network processes), 100 % = one core; ui is the UI process, web the ' +
    'web processes (hers and the dashboard\'s; one for both in builds before she had her own). CPU per frame: tree CPU ' +
    'time over drawn frames. Web threads: the web processes\' CPU by thread: the main thread (script, style, layout and the ' +
    'WebGL calls), Mesa\'s rasterizer threads (the software renderer\'s pixel work, for her canvas and the compositor alike), ' +
    'the compositor\'s thread, and the rest.',
  '- Diagnostics: "dashboard animations paused" stops every CSS animation of the dashboard\'s page; "mascot not drawing" stops ' +
    'her tickers (her CSS glow still runs when on). Stalled windows: the page did not answer the inspector within 10 s.',
  '',
  '- Floor page: her tickers stopped and her canvas and glow hidden; in their place a WebGL canvas of her canvas\'s size ' +
    'and context attributes (transparent, preserveDrawingBuffer) draws one textured, blended quad over the whole canvas per ' +
    'animation frame, capped at her ticker\'s frame rate as her ticker caps it, and reads one pixel back at each pointer ' +
    'report inside the window, as her hit test does. Same window, same web process.',
  '',
  '| configuration | her fps (of cap) | her CPU tree % | her CPU web % | floor fps | floor CPU tree % | floor CPU web % | tree ratio | web ratio |',
  '|---|---|---|---|---|---|---|---|---|',
  ...summary(results),
  '',
  '| configuration | condition | fps | rAF/s | frame interval median / p95 (ms) | JS per frame (ms) | kit update / runtime / draw calls (ms) | CPU tree % | CPU ui % | CPU web % | web threads: main / raster / compositor / other % | CPU per frame (ms) | stalled windows |',
  '|---|---|---|---|---|---|---|---|---|---|---|---|---|',
  ...rows(results),
  '',
];
const failed = results.filter((r) => !r.ok);
if (failed.length) report.push(`${failed.length} run(s) failed: ${failed.map((r) => `${configName(r.config)} #${r.run}: ${r.error || 'ended'}`).join('; ')}`, '');
mkdirSync(opt.out, { recursive: true });
writeFileSync(path.join(opt.out, 'mascot.md'), report.join('\n'));
writeFileSync(path.join(opt.out, 'mascot-runs.json'), JSON.stringify(results.map((r) => ({ ...r, samples: r.samples.map(({ intervals, ...x }) => x) })), null, 1));
console.log(`\n${report.join('\n')}`);
process.exit(failed.length === results.length ? 1 : 0);
