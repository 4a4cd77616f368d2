// Starts tembrolin-harness (the real native core with fake windows) and
// hands tests its URL, its log, and its exit.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import readline from 'node:readline';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export function harnessPath() {
  return process.env.TEMBROLIN_HARNESS || path.join(repoRoot, 'build', 'native', 'tembrolin-harness');
}

const STARTUP_MS = 10000;
const STOP_MS = 3000;

// Options: { args: [...extra arguments], env: extra environment (HOME, for
// where downloads go) }. Resolves once the harness listens.
export async function startHarness({ args = [], env = {} } = {}) {
  const child = spawn(harnessPath(), ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => { stderr += text; });

  let exitCode = null;
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => { exitCode = code ?? signal; resolve(exitCode); });
  });
  const spawnFailed = new Promise((_, reject) => child.once('error', reject));

  const lines = readline.createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve) => lines.once('line', resolve));
  let timer;
  const timedOut = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('the harness did not start in time')), STARTUP_MS);
  });
  const ended = exited.then((code) => { throw new Error(`the harness exited (${code}) before listening:\n${stderr}`); });

  let line;
  try {
    line = await Promise.race([firstLine, ended, spawnFailed, timedOut]);
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  } finally {
    clearTimeout(timer);
  }
  // Keep reading so a chatty harness never blocks on a full pipe.
  lines.on('line', () => {});

  const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!match) {
    child.kill('SIGKILL');
    throw new Error(`unexpected first line from the harness: ${JSON.stringify(line)}`);
  }
  const url = match[1];

  return {
    url,
    exited,
    stderr: () => stderr,
    async log() {
      const res = await fetch(`${url}/__harness/log`);
      if (!res.ok) throw new Error(`harness log: HTTP ${res.status}`);
      return res.json();
    },
    async clearLog() {
      const res = await fetch(`${url}/__harness/log/clear`, { method: 'POST' });
      if (!res.ok) throw new Error(`harness log clear: HTTP ${res.status}`);
    },
    async stop() {
      if (exitCode !== null) return exitCode;
      child.kill('SIGTERM');
      const forced = setTimeout(() => child.kill('SIGKILL'), STOP_MS);
      try {
        return await exited;
      } finally {
        clearTimeout(forced);
      }
    },
  };
}
