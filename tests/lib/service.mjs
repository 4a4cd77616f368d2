// Starts the local companion service (`node service/server.mjs`) on a free
// port with its test hooks, and hands tests its URL, its certificate and
// calls that trust exactly that certificate.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { builtServiceUrl } from './build.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SERVER = path.join(repoRoot, 'service', 'server.mjs');

const STARTUP_MS = 15000;
const STOP_MS = 3000;

// One HTTPS request that trusts only `cert`; resolves { status, headers, text, json }.
export function request(base, cert, method, pathname, { headers = {}, body } = {}) {
  const url = new URL(pathname, base);
  const payload = body === undefined ? null : typeof body === 'string' ? body : JSON.stringify(body);
  const allHeaders = { ...headers };
  if (payload !== null && !Object.keys(allHeaders).some((h) => h.toLowerCase() === 'content-type')) {
    allHeaders['Content-Type'] = 'application/json';
  }
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers: allHeaders, ca: cert, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => {
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (payload !== null) req.write(payload);
    req.end();
  });
}

// Options: { env: extra environment }. Resolves once the service listens.
export async function startService({ env = {} } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-service-'));
  const certPath = path.join(dir, 'service.pem');
  const child = spawn(process.execPath, [SERVER], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      TEMBROLIN_SERVICE_PORT: '0',
      TEMBROLIN_SERVICE_CERT_OUT: certPath,
      TEMBROLIN_SERVICE_CONTROL: '1',
      ...env,
    },
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => { stderr += text; });
  let exitCode = null;
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => { exitCode = code ?? signal; resolve(exitCode); });
  });

  const lines = readline.createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve) => lines.once('line', resolve));
  let timer;
  const timedOut = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('the service did not start in time')), STARTUP_MS);
  });
  const ended = exited.then((code) => { throw new Error(`the service exited (${code}) before listening:\n${stderr}`); });
  let line;
  try {
    line = await Promise.race([firstLine, ended, timedOut]);
  } catch (e) {
    child.kill('SIGKILL');
    await rm(dir, { recursive: true, force: true });
    throw e;
  } finally {
    clearTimeout(timer);
  }
  lines.on('line', () => {});

  const match = /^companion service on (https:\/\/(.+):(\d+))$/.exec(line);
  if (!match) {
    child.kill('SIGKILL');
    await rm(dir, { recursive: true, force: true });
    throw new Error(`unexpected first line from the service: ${JSON.stringify(line)}`);
  }
  const url = match[1];
  const cert = await readFile(certPath, 'utf8');
  const call = (method, pathname, options) => request(url, cert, method, pathname, options);

  async function control(method, pathname, body) {
    const res = await call(method, `/__control/${pathname}`, { body });
    if (res.status < 200 || res.status > 299) throw new Error(`service control ${pathname}: HTTP ${res.status} ${res.text}`);
    return res.json;
  }

  return {
    url,
    port: Number(match[3]),
    host: `${match[2]}:${match[3]}`,
    cert,
    certPath,
    stderr: () => stderr,
    request: call,
    // An account with a session: { account, token }.
    addUser: (fields) => control('POST', 'users', fields),
    addToken: (username, token) => control('POST', 'tokens', { username, token }),
    revokeToken: (token) => control('DELETE', `tokens/${encodeURIComponent(token)}`),
    setUsage: (username, usage) => control('PUT', `users/${encodeURIComponent(username)}/usage`, usage),
    // The Macs linked to an account over the skills link: [{ label }].
    setDevices: (username, devices) => control('PUT', `users/${encodeURIComponent(username)}/devices`, { devices }),
    // The next `times` requests to a path answer { status, body } or { status, text }.
    addFault: (fault) => control('POST', 'faults', fault),
    requests: async () => (await control('GET', 'requests')).requests,
    // The conversation socket: frames to every open socket (objects, or
    // {$binary_base64} / {$text}; opts { delay_ms }), closing them (1006
    // drops the connection), what they received, and overrides of the next
    // replies ({ reply, delta_ms, speech, tools, sources, transcript, emotion, error }).
    conversationSend: (frames, opts = {}) => control('POST', 'conversation/send', { ...opts, frames }),
    // A "reminder_due" frame for `task` ({ stage, minutes_before, line } optional).
    reminderDue: (task, fields = {}) => control('POST', 'conversation/reminder_due', { ...fields, task }),
    // An approval card the service waits on (sent again on every socket
    // that opens until its result goes), and the result that settles it.
    approvalCard: (card) => control('POST', 'conversation/approval_card', card),
    approvalResult: (result) => control('POST', 'conversation/approval_result', result),
    conversationClose: (code, reason) => control('POST', 'conversation/close', { code, reason }),
    conversationReceived: async () => (await control('GET', 'conversation/received')).events,
    conversationScript: (overrides) => control('POST', 'conversation/script', overrides),
    // The skills link: a "call" ({ path, payload, request_id? } → { request_id }),
    // an "automation_run" ({ id, run_id, action }), any frames, a close with
    // any code, and what the links received ({ event: open, token, label } ...).
    bridgeCall: (call) => control('POST', 'bridge/call', call),
    bridgeAutomation: (frame) => control('POST', 'bridge/automation_run', frame),
    bridgeSend: (frames) => control('POST', 'bridge/send', { frames }),
    bridgeClose: (code, reason) => control('POST', 'bridge/close', { code, reason }),
    bridgeReceived: async () => (await control('GET', 'bridge/received')).events,
    // The widgets' records: an account's { categories, tasks } (replace or
    // read), its thoughts by language, the apps switch, the catalogue and an
    // account's installed apps.
    setTasks: (username, lists) => control('PUT', `users/${encodeURIComponent(username)}/tasks`, lists),
    tasks: (username) => control('GET', `users/${encodeURIComponent(username)}/tasks`),
    setThoughts: (username, byLanguage) => control('PUT', `users/${encodeURIComponent(username)}/thoughts`, byLanguage),
    setFeatures: (features) => control('PUT', 'features', features),
    setCatalog: (apps) => control('PUT', 'apps/catalog', { apps }),
    setInstalled: (username, installed) => control('PUT', `users/${encodeURIComponent(username)}/apps`, { installed }),
    // An account's memory ({ paused, nodes, edges, days, creations, log }),
    // replaced or read, and its sign-in password.
    setMemory: (username, memory) => control('PUT', `users/${encodeURIComponent(username)}/memory`, memory),
    memory: (username) => control('GET', `users/${encodeURIComponent(username)}/memory`),
    // An account's synced calendar: { sources: { NAME: { tz, window_start,
    // window_end, syncs, events } } }, replaced or read.
    setCalendar: (username, sources) => control('PUT', `users/${encodeURIComponent(username)}/calendar`, { sources }),
    calendar: (username) => control('GET', `users/${encodeURIComponent(username)}/calendar`),
    setPassword: (username, password) => control('PUT', `signin/users/${encodeURIComponent(username)}`, { password }),
    // A release of the program: { version, package: file, key: minisign secret key
    // file, notes?, pub_date?, platform?, tampered?, no_length?, slow? } → { manifest };
    // a slow package's downloads held halfway, and letting them go on.
    publishRelease: (release) => control('POST', 'updates', release),
    heldDownloads: async () => (await control('GET', 'updates/held')).held,
    resumeDownloads: () => control('POST', 'updates/resume'),
    reset: () => control('POST', 'reset'),
    async stop() {
      if (exitCode === null) {
        child.kill('SIGTERM');
        const forced = setTimeout(() => child.kill('SIGKILL'), STOP_MS);
        try { await exited; } finally { clearTimeout(forced); }
      }
      await rm(dir, { recursive: true, force: true });
      return exitCode;
    },
  };
}

// Sends a browser context's calls for the build's service address to this
// service instead, so pages reach a service on any port.
export async function routeServiceTo(context, service, from = builtServiceUrl()) {
  await context.route(`${from}/**`, (route) => {
    const url = new URL(route.request().url());
    route.continue({ url: service.url + url.pathname + url.search });
  });
}
