// Reply speech: espeak-ng synthesises the reply, and its samples go out in
// chunks of about 0.2 s, paced a little faster than real time so the page,
// which schedules them back to back, never runs dry and never gets the
// whole reply in one burst.
import { spawn } from 'node:child_process';

import { createWavReader } from './wav.mjs';

export const ESPEAK = '/usr/bin/espeak-ng';
// Text comes on stdin, never on the command line.
export const ESPEAK_ARGS = ['--stdin', '--stdout', '-b', '1', '-v', 'en-us+f3', '-s', '165', '-p', '60'];

// The synthesiser's environment: `env` with a sound server that cannot
// exist. Writing to stdout, espeak-ng still has its audio library look for
// one, and PulseAudio, the first time it runs for a user, names its runtime
// folder with the C random generator that the voice's breath noise draws
// from: the same text would come out as other samples (and a playback
// stream would open on a real server for nothing).
export function espeakEnv(env = process.env) {
  return { ...env, PULSE_SERVER: 'unix:/dev/null/no-sound-server' };
}

const CHUNK_S = 0.2;
const LEAD_S = 0.4;   // sent at once, before pacing starts
const SPEED = 1.25;   // pace relative to real time

// Speaks `text`, calling out.meta(sampleRate) once, then out.chunk(bytes) per
// chunk (16-bit LE mono, even length) and out.done() after the last.
// onFailure(message) when the synthesiser is missing or fails: what was
// already announced is still closed with out.done(), nothing more is sent.
// `program` runs in espeakEnv(env).
// Returns { finished: Promise, cancel() }; cancel stops the synthesiser and
// sends nothing further.
export function speak(text, out, { program = ESPEAK, env = process.env, onFailure = () => {}, now = () => Date.now() } = {}) {
  let resolveFinished;
  const finished = new Promise((resolve) => { resolveFinished = resolve; });
  const read = createWavReader();
  let child = null;
  let chunkBytes = 0;
  let pending = Buffer.alloc(0);
  let ended = false;
  let over = false;
  let failed = false;
  let announced = false;
  let sent = 0;
  let startedAt = 0;
  let timer = null;

  function finish() {
    if (over) return;
    over = true;
    clearTimeout(timer);
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    resolveFinished();
  }

  function fail(message) {
    if (failed || over) return;
    failed = true;
    onFailure(message);
    pending = Buffer.alloc(0);
    ended = true;
    pump();
  }

  function pump() {
    timer = null;
    while (!over) {
      const whole = pending.length >= chunkBytes && chunkBytes > 0;
      if (!whole && !(ended && pending.length >= 2)) break;
      const due = startedAt + (Math.max(0, sent * CHUNK_S - LEAD_S) / SPEED) * 1000;
      const wait = due - now();
      if (wait > 0) {
        timer = setTimeout(pump, wait);
        return;
      }
      const size = whole ? chunkBytes : pending.length & ~1;
      const chunk = pending.subarray(0, size);
      pending = pending.subarray(size);
      sent++;
      out.chunk(chunk);
    }
    if (ended && !over) {
      if (announced) out.done();
      finish();
    }
  }

  function onData(bytes) {
    if (over || failed) return;
    let got;
    try {
      got = read(bytes);
    } catch (e) {
      return fail(`espeak-ng gave no usable audio: ${e.message}`);
    }
    if (got.format) {
      // Whole samples per chunk, so every chunk has an even length.
      chunkBytes = Math.max(1, Math.round(got.format.sampleRate * CHUNK_S)) * 2;
      startedAt = now();
      announced = true;
      out.meta(got.format.sampleRate);
    }
    if (got.samples?.length) {
      pending = pending.length ? Buffer.concat([pending, got.samples]) : Buffer.from(got.samples);
      if (!timer) pump();
    }
  }

  if (!text.trim()) {
    finish();
    return { finished, cancel() {} };
  }

  try {
    child = spawn(program, ESPEAK_ARGS, { stdio: ['pipe', 'pipe', 'pipe'], env: espeakEnv(env) });
  } catch (e) {
    fail(`espeak-ng could not start: ${e.message}`);
    return { finished, cancel: finish };
  }
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (t) => { if (stderr.length < 2000) stderr += t; });
  child.stdout.on('data', onData);
  child.on('error', (e) => fail(`espeak-ng could not start: ${e.message}`));
  child.on('close', (code, signal) => {
    if (over || failed) return;
    if (code !== 0) return fail(`espeak-ng failed (${code ?? signal}): ${stderr.trim()}`);
    if (!announced) return fail('espeak-ng wrote no audio');
    ended = true;
    if (!timer) pump();
  });
  child.stdin.on('error', () => {}); // a synthesiser that died early closes its input; its exit says why
  child.stdin.end(text);

  return { finished, cancel: finish };
}
