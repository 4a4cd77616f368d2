// The mascot idle on the desktop: the frames her page draws and what they
// cost, and the CPU time of the whole program (its process tree), with
// battery_saver off and on, with the dashboard shown (a fresh start) or
// hidden (a start at login), and with WebKit's compositing as shipped or
// switched off (WEBKIT_DISABLE_COMPOSITING_MODE=1, as scripts/bench.py runs
// the program). The program runs under Xvfb with a compositor and a window
// manager (the program tests' display); the pages are watched through
// WebKitGTK's remote inspector.
//
// Each run alternates windows of three conditions, so they share the
// machine's load: as shipped; the dashboard's CSS animations paused; the
// mascot's tickers stopped (nothing drawn). The two last are diagnostics:
// what the dashboard's animations and the mascot's drawing cost.
//
//   node scripts/bench.d/mascot.mjs --bin build/native --out build/bench
//        [--runs 2] [--rounds 2] [--window-s 4] [--modes shipped,no-compositing]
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
  },
});
process.env.TEMBROLIN_BIN = path.resolve(opt.bin, 'tembrolin');
const { startDisplay } = await import('../../tests/lib/display.mjs');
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

function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')), ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null; // gone
  }
}

// CPU ticks of `root` and each descendant, by process name.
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
  }
  return byName;
}

// --- what the pages are asked ----------------------------------------------------

// In the mascot's page: counts drawn frames and animation frames, times the
// tickers' updates (the model's and the page's own, with its drawing), and
// can stop them.
const MATE_PROBE = `(() => {
  const P = window.PIXI;
  const s = window.__bench = { draws: [], raf: 0, updateMs: 0, stop: false };
  const update = P.Ticker.prototype.update;
  P.Ticker.prototype.update = function (t) {
    if (s.stop) return undefined;
    const a = performance.now();
    try { return update.call(this, t); } finally { s.updateMs += performance.now() - a; }
  };
  const render = P.Renderer.prototype.render;
  P.Renderer.prototype.render = function (...args) { s.draws.push(performance.now()); return render.apply(this, args); };
  (function frame() { s.raf++; requestAnimationFrame(frame); })();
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

const CONDITIONS = [
  { name: 'as shipped', dashboardPaused: false, mascotStopped: false },
  { name: 'dashboard animations paused', dashboardPaused: true, mascotStopped: false },
  { name: 'mascot not drawing', dashboardPaused: false, mascotStopped: true },
];

const MODES = opt.modes.split(',').filter(Boolean);
if (!MODES.every((m) => m === 'shipped' || m === 'no-compositing')) throw new Error(`unknown mode in ${opt.modes}`);
const CONFIGS = [];
for (const mode of MODES) {
  for (const saver of [false, true]) {
    for (const dashboard of ['shown', 'hidden']) CONFIGS.push({ mode, saver, dashboard });
  }
}
const configName = (c) => `${c.mode === 'shipped' ? '' : 'no compositing, '}battery_saver ${c.saver ? 'on' : 'off'}, dashboard ${c.dashboard}`;

// --- one run ---------------------------------------------------------------------

async function runOnce(display, config) {
  const user = freshUser();
  user.writeSettings({ battery_saver: config.saver, dashboard_at_login: false });
  const inspector = await inspectable();
  const env = { ...display.env, ...user.env, ...inspector.env };
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  if (config.mode === 'no-compositing') env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
  const program = launch(env, config.dashboard === 'hidden' ? ['--autostart'] : []);
  const pages = [];
  try {
    const mate = await openPage(inspector.port, '/mate.html');
    const dashboard = await openPage(inspector.port, '/dashboard.html');
    pages.push(mate, dashboard);
    await sleep(SETTLE_MS);
    await mate.evaluate(MATE_PROBE);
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
  await sleep(SWITCH_MS);
  const before = await mate.json('({ n: window.__bench.draws.length, raf: window.__bench.raf, ms: window.__bench.updateMs })');
  const ticks0 = treeTicks(program.child.pid);
  const t0 = performance.now();
  await sleep(WINDOW_MS);
  const ticks1 = treeTicks(program.child.pid);
  const seconds = (performance.now() - t0) / 1000;
  const after = await mate.json(`({ n: window.__bench.draws.length, raf: window.__bench.raf, ms: window.__bench.updateMs,
    draws: window.__bench.draws.slice(${before.n}) })`);
  const cpu = (k) => (100 * ((ticks1[k] || 0) - (ticks0[k] || 0))) / TICKS_PER_S / seconds;
  const draws = after.n - before.n;
  const intervals = after.draws.slice(1).map((t, i) => t - after.draws[i]);
  return { condition: c.name, tree: cpu('tree'), ui: cpu('ui'), web: cpu('web'), fps: draws / seconds,
    raf: (after.raf - before.raf) / seconds, jsPerFrameMs: draws ? (after.ms - before.ms) / draws : null, intervals };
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
        out.push(`| ${configName(config)} | ${c.name} | ${'– | '.repeat(8)}${all.length} |`);
        continue;
      }
      const intervals = s.flatMap((x) => x.intervals);
      const fps = median(s.map((x) => x.fps));
      const tree = median(s.map((x) => x.tree));
      out.push(`| ${configName(config)} | ${c.name} | ${fmt(fps, 1)} | ${fmt(median(s.map((x) => x.raf)), 1)} | ` +
        `${fmt(median(intervals), 1)} / ${fmt(quantile(intervals, 0.95), 1)} | ${fmt(median(s.map((x) => x.jsPerFrameMs)), 2)} | ` +
        `${fmt(tree)} (${fmt(Math.min(...s.map((x) => x.tree)))}–${fmt(Math.max(...s.map((x) => x.tree)))}) | ` +
        `${fmt(median(s.map((x) => x.ui)))} | ${fmt(median(s.map((x) => x.web)))} | ` +
        `${fps ? fmt((10 * tree) / fps, 1) : '–'} | ${all.length - s.length} |`);
    }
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
  '- Compositing as shipped: WebKit composites with GL, here Mesa\'s software renderer. "no compositing": ' +
    'WEBKIT_DISABLE_COMPOSITING_MODE=1, as scripts/bench.py measures the program.',
  '- fps: frames the mascot draws (PixiJS renders) per second; her cap when idle is 30, or 24 with battery_saver on. ' +
    'rAF: animation frames the engine gives her page.',
  '- JS per frame: the page\'s ticker updates (model, animation, drawing calls) per drawn frame; performance.now() ticks ' +
    'in whole milliseconds here, so only the mean over many frames means anything.',
  '- CPU: the program\'s process tree (UI, web and network processes), 100 % = one core; ui and web are the UI process and ' +
    'the web process that both windows share. CPU per frame: tree CPU time over drawn frames.',
  '- Diagnostics: "dashboard animations paused" stops every CSS animation of the dashboard\'s page; "mascot not drawing" stops ' +
    'her tickers (her CSS glow still runs when on). Stalled windows: the page did not answer the inspector within 10 s.',
  '',
  '| configuration | condition | fps | rAF/s | frame interval median / p95 (ms) | JS per frame (ms) | CPU tree % | CPU ui % | CPU web % | CPU per frame (ms) | stalled windows |',
  '|---|---|---|---|---|---|---|---|---|---|---|',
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
