// Running the real program on a private display, and looking at its windows
// the way the desktop sees them.
import { execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { poll, startDisplay, startProcess, stopProcess } from '../lib/display.mjs';
import { openPage, openPageLoadedSince } from '../lib/inspector.mjs';

const run = promisify(execFile);

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const programPath = process.env.TEMBROLIN_BIN
  ? path.resolve(process.env.TEMBROLIN_BIN)
  : path.join(repoRoot, 'build', 'native', 'tembrolin');
export const BUNDLE_ID = 'app.tembrolin.desktop';
export const DASHBOARD = 'Tembrolin';
export const MATE = 'Zib';

export { poll };

// A fresh user: its own config, data and cache folders.
export function freshUser() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tembrolin-user-'));
  const dirs = { XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache' };
  const env = {};
  for (const [key, name] of Object.entries(dirs)) {
    env[key] = path.join(root, name);
    mkdirSync(env[key]);
  }
  return {
    env,
    writeSettings(settings) {
      const dir = path.join(env.XDG_CONFIG_HOME, BUNDLE_ID);
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, 'settings.json'), JSON.stringify(settings));
    },
    // Web processes may still be writing (a shader cache) as the program
    // ends: try again while new files keep the folder from going.
    async remove() {
      for (let attempt = 1; ; attempt++) {
        try {
          rmSync(root, { recursive: true, force: true });
          return;
        } catch (e) {
          if (e.code !== 'ENOTEMPTY' || attempt === 50) throw e;
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
    },
  };
}

// `program`: another build of it (the one with the fake tools, say).
export function launch(env, args = [], program = programPath) {
  const child = startProcess(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  return {
    child,
    exited: child.exited,
    stderr: () => child.stderrText(),
    stop: () => stopProcess(child),
  };
}

// A display and a user for one test; `use` gets both, everything is torn
// down afterwards whatever happens.
export async function withSession(use) {
  const user = freshUser();
  // Services the bus starts (the calendar's) keep to the fresh user's folders.
  const display = await startDisplay({ busEnv: { ...user.env, GSETTINGS_BACKEND: 'memory' } });
  const env = { ...display.env, ...user.env };
  const running = [];
  // `program`: another copy of the program than the build's.
  const start = (args, extraEnv = {}, program = programPath) => {
    const p = launch({ ...env, ...extraEnv }, args, program);
    running.push(p);
    return p;
  };
  try {
    return await use({ env, user, start });
  } catch (e) {
    // What the program said is often the only clue to a failure on CI.
    const said = running.map((p) => p.stderr()).filter(Boolean);
    if (said.length && e instanceof Error) e.message += `\n--- the program's stderr ---\n${said.join('\n---\n')}`;
    throw e;
  } finally {
    for (const p of running) await p.stop();
    await display.stop();
    await user.remove();
  }
}

// The tray icon's stand-in where no tray host watches: a small window with
// the program's title and the tray item's id as its class.
const TRAY_CLASS = '"vonu"';

// Top-level client windows with exactly this title (WM_NAME), from the
// whole window tree, so unmapped windows count too; the tray icon aside.
export async function windowsNamed(env, name) {
  const { stdout } = await run('xwininfo', ['-root', '-tree'], { env, maxBuffer: 1 << 24 });
  const ids = [];
  for (const line of stdout.split('\n')) {
    const m = /^\s*(0x[0-9a-f]+) "((?:[^"\\]|\\.)*)": \((\S*)/.exec(line);
    if (m && m[2] === name && m[3] !== TRAY_CLASS) ids.push(m[1]);
  }
  return ids;
}

export async function mapState(env, id) {
  const { stdout } = await run('xwininfo', ['-id', id], { env });
  const m = /Map State: (\w+)/.exec(stdout);
  return m ? m[1] : 'unknown';
}

export async function geometry(env, id) {
  const { stdout } = await run('xwininfo', ['-id', id], { env });
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return {
    x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'),
    width: num('Width'), height: num('Height'), depth: num('Depth'),
  };
}

// The one window with this title, once it exists.
export async function theWindow(env, name, program) {
  const ids = await poll(`a window named "${name}"`, async () => {
    if (program && program.child.exitCode !== null) throw new Error(`the program exited: ${program.stderr()}`);
    const found = await windowsNamed(env, name);
    return found.length ? found : null;
  });
  if (ids.length !== 1) throw new Error(`expected one window named "${name}", found ${ids.length}`);
  return ids[0];
}

export async function waitViewable(env, id) {
  await poll(`window ${id} to be shown`, async () => (await mapState(env, id)) === 'IsViewable');
}

// Watches a window for a while and fails as soon as it is shown.
export async function staysHidden(env, id, forMs) {
  const until = Date.now() + forMs;
  while (Date.now() < until) {
    const state = await mapState(env, id);
    if (state === 'IsViewable') return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

export async function screenshot(env, file, windowId = 'root') {
  mkdirSync(path.dirname(file), { recursive: true });
  await run('import', ['-window', windowId, file], { env });
  return file;
}

export async function imageDeviation(file) {
  const { stdout } = await run('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:standard_deviation]', 'info:']);
  return Number(stdout.trim());
}

// Colours of one pixel column of an image, top to bottom, as [r, g, b].
export async function pixelColumn(file, x) {
  const { stdout } = await run('convert', [file, '-crop', `1x100%+${x}+0`, '+repage', '-depth', '8', 'txt:-'],
    { maxBuffer: 1 << 24 });
  const rows = [];
  for (const line of stdout.split('\n')) {
    const m = /^0,(\d+): \((\d+),(\d+),(\d+)/.exec(line);
    if (m) rows[Number(m[1])] = [Number(m[2]), Number(m[3]), Number(m[4])];
  }
  return rows;
}

// Key presses to the focused window.
export async function press(env, ...keys) {
  await run('xdotool', ['key', '--clearmodifiers', ...keys], { env });
}

export async function click(env, windowId, x, y) {
  await run('xdotool', ['mousemove', '--window', windowId, String(Math.round(x)), String(Math.round(y)), 'click', '1'],
    { env });
}

// The ids of the program's live web processes (its children of that name,
// not yet ended; ps shortens names to 15 characters).
export async function webProcessIds(pid) {
  try {
    const { stdout } = await run('ps', ['--ppid', String(pid), '-o', 'pid=,stat=,comm=']);
    return stdout.split('\n').map((line) => line.trim().split(/\s+/))
      .filter(([, stat, name]) => name && name.startsWith('WebKitWebProces') && !stat.startsWith('Z'))
      .map(([id]) => Number(id));
  } catch {
    return [];  // ps exits 1 when there are none
  }
}

export async function webProcessCount(pid) {
  return (await webProcessIds(pid)).length;
}

export function exitWithin(p, ms) {
  return Promise.race([
    p.exited,
    new Promise((resolve) => setTimeout(resolve, ms, { timedOut: true })),
  ]);
}

// The dashboard's page signed in as it keeps that, a token in local storage,
// and loaded again; where no service answers, the token stands.
export async function signInDashboard(port, { token = 'tok-ana', user = 'ana' } = {}) {
  const page = await openPage(port, '/dashboard.html');
  await poll('the dashboard page', () => page.evaluate('!!(window.Vonu && window.Vonu.desk)'));
  const at = Date.now();
  await page.evaluate(`localStorage.setItem('vonu.app.token', ${JSON.stringify(token)});
    localStorage.setItem('vonu.app.user', ${JSON.stringify(user)}); location.reload(); true`);
  page.close();
  const again = await openPageLoadedSince(port, '/dashboard.html', at);
  await poll('the dashboard signed in', () => again.evaluate(
    "!!(window.Vonu && window.Vonu.desk) && document.getElementById('loginView').hidden"));
  return again;
}
