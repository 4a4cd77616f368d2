// A private X display for whole-program tests: Xvfb on a free display
// number, a compositor (for transparent windows), a small window manager,
// all inside a private D-Bus session. stop() ends every process it started.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Processes still running when the test process ends are killed, whatever
// way it ends.
const live = new Set();
function killAll() {
  for (const child of live) {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* gone already */ }
  }
}
process.on('exit', killAll);
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.once(signal, () => { killAll(); process.exit(128 + number); });
}

function start(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'], ...options });
  live.add(child);
  let stderr = '';
  child.stderr?.on('data', (d) => { if (stderr.length < 8192) stderr += d; });
  child.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => { live.delete(child); resolve({ code, signal }); });
    child.on('error', (error) => { live.delete(child); resolve({ code: null, signal: null, error }); });
  });
  child.stderrText = () => stderr;
  return child;
}

async function stopChild(child, graceMs = 2000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(child.pid, 'SIGTERM'); } catch { return; }
  const timer = new Promise((resolve) => setTimeout(resolve, graceMs, 'late'));
  if ((await Promise.race([child.exited, timer])) === 'late') {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* gone */ }
    await child.exited;
  }
}

// Reads the first line a child writes on the given stream.
function firstLine(stream, what, timeoutMs) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what}: no answer in ${timeoutMs} ms`)), timeoutMs);
    stream.on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl >= 0) { clearTimeout(timer); resolve(text.slice(0, nl).trim()); }
    });
    stream.on('end', () => { clearTimeout(timer); reject(new Error(`${what}: closed before answering`)); });
  });
}

export async function poll(what, fn, { timeoutMs = 10000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

// busEnv: environment for the session bus, which the services it starts
// on demand inherit (their config and data folders).
export async function startDisplay({ busEnv = {} } = {}) {
  const children = [];
  const stop = async () => {
    for (const child of children.reverse()) await stopChild(child);
  };
  try {
    // -displayfd: Xvfb picks a free display number and writes it on fd 3.
    const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    children.push(xvfb);
    const number = await firstLine(xvfb.stdio[3], 'Xvfb', 10000);
    const display = `:${number}`;

    const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...busEnv } });
    children.push(bus);
    const address = await firstLine(bus.stdout, 'dbus-daemon', 10000);

    const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address, GDK_BACKEND: 'x11' };
    delete env.WAYLAND_DISPLAY;
    delete env.XAUTHORITY;

    children.push(start('xcompmgr', [], { env }));
    const wm = start('openbox', ['--sm-disable'], { env });
    children.push(wm);
    // The window manager is up once it names its check window on the root.
    await poll('the window manager', async () => {
      if (wm.exitCode !== null) throw new Error(`openbox exited: ${wm.stderrText()}`);
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
      return /window id # 0x/.test(stdout);
    });
    for (const child of children) {
      if (child.exitCode !== null) throw new Error(`${child.spawnfile} exited: ${child.stderrText()}`);
    }
    return { display, env, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

export { start as startProcess, stopChild as stopProcess };
