// A PulseAudio server of the test's own, with its own folders and socket and
// one null sink as the default output, so whatever a program plays can be
// listed and recorded from the sink's monitor. stop() ends it.
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { poll } from './display.mjs';

const run = promisify(execFile);

export const SINK = 'tembrolin_out';

export async function startPulse() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-pulse-'));
  const socket = path.join(dir, 'native');
  const server = `unix:${socket}`;
  // Its own home and runtime folders: nothing of the user's daemon is read or shared.
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir, PULSE_SERVER: server,
    DBUS_SESSION_BUS_ADDRESS: 'disabled:' };
  const child = spawn('pulseaudio', [
    '--daemonize=no', '--exit-idle-time=-1', '-n', '--disable-shm', '--log-target=stderr',
    `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    `--load=module-null-sink sink_name=${SINK} rate=48000 channels=2`,
  ], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { if (stderr.length < 16384) stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const pactl = async (...args) => (await run('pactl', args, { env, maxBuffer: 1 << 24 })).stdout;
  try {
    await poll('the PulseAudio server', async () => {
      if (child.exitCode !== null) throw new Error(`pulseaudio exited: ${stderr}`);
      await pactl('info');
      return true;
    }, { timeoutMs: 10000, intervalMs: 100 });
    await pactl('set-default-sink', SINK);
  } catch (e) {
    child.kill('SIGKILL');
    await rm(dir, { recursive: true, force: true });
    throw e;
  }

  return {
    server,
    env: { PULSE_SERVER: server },
    pactl,
    stderr: () => stderr,
    // Records the output's monitor as 16-bit mono at `rate`: stop() resolves the samples.
    record(rate = 22050) {
      const rec = spawn('parec', [`--device=${SINK}.monitor`, '--raw', '--format=s16le', `--rate=${rate}`, '--channels=1',
        '--latency-msec=50'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      const parts = [];
      rec.stdout.on('data', (d) => parts.push(d));
      const done = new Promise((resolve) => rec.once('exit', resolve));
      return {
        async stop() {
          rec.kill('SIGTERM');
          await done;
          const bytes = Buffer.concat(parts);
          const whole = bytes.length & ~1;
          return new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + whole));
        },
      };
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        const forced = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(forced);
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// The sink inputs as pactl lists them: [{ index, props: { 'application.process.id': ..., ... } }].
export async function sinkInputs(pulse) {
  const text = await pulse.pactl('list', 'sink-inputs');
  const inputs = [];
  for (const block of text.split(/\n(?=Sink Input #)/)) {
    const m = /^Sink Input #(\d+)/.exec(block.trim());
    if (!m) continue;
    const props = {};
    for (const line of block.split('\n')) {
      const p = /^\s+([\w.]+) = "(.*)"$/.exec(line);
      if (p) props[p[1]] = p[2];
    }
    inputs.push({ index: Number(m[1]), props });
  }
  return inputs;
}
