// The real program under Xvfb with a PulseAudio server of the test's own
// (one null sink) and the local companion service: a user signs in and types
// a message, the spoken reply comes out of the program's web process as
// sound, and the mascot's page receives its mouth envelopes. The pages are
// watched through WebKitGTK's remote inspector.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { inspectable, openPage } from '../lib/inspector.mjs';
import { sinkInputs, startPulse } from '../lib/pulse.mjs';
import { builtServicePort } from '../lib/build.mjs';
import { startService } from '../lib/service.mjs';
import { startTogether } from '../lib/start-together.mjs';
import { DASHBOARD, poll, programPath, theWindow, waitViewable, withSession } from './program.mjs';

const run = promisify(execFile);

// The program looks for the service at the build's host.
const SERVICE_PORT = builtServicePort();

function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

let service;
let pulse;

before(async () => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
  assert.ok(await portFree(SERVICE_PORT), `port ${SERVICE_PORT} is taken (is the program running with its service?)`);
  await startTogether([
    startService({ env: { TEMBROLIN_SERVICE_PORT: String(SERVICE_PORT) } }),
    startPulse(),
  ], (parts) => { [service, pulse] = parts; });
});
after(async () => {
  await Promise.all([service?.stop(), pulse?.stop()]);
});

async function xdotool(env, ...args) {
  await run('xdotool', args, { env });
}

async function typeInto(env, windowId, text) {
  await xdotool(env, 'windowactivate', '--sync', windowId);
  await xdotool(env, 'type', '--delay', '20', text);
}

async function childrenOf(pid) {
  try {
    const { stdout } = await run('ps', ['--ppid', String(pid), '-o', 'pid=']);
    return stdout.split('\n').map((s) => Number(s.trim())).filter(Boolean);
  } catch {
    return [];
  }
}

test('a typed message: the reply is heard from the web process and the mascot gets its mouth envelopes', { timeout: 120000 }, () =>
  withSession(async ({ env, start }) => {
    await service.addUser({ username: 'ana', email: 'ana@example.com' });
    await service.request('POST', '/__control/conversation/script',
      { body: { reply: 'Hello Ana, it is good to hear from you today.' } });
    const inspector = await inspectable();
    const program = start([], { ...inspector.env, ...pulse.env, TEMBROLIN_DEV_CERT: service.certPath });
    const dashboard = await theWindow(env, DASHBOARD, program);
    await waitViewable(env, dashboard);
    const page = await openPage(inspector.port, '/dashboard.html');
    const mate = await openPage(inspector.port, '/mate.html');
    const recording = pulse.record();
    try {
      await mate.evaluate(`window.__envs = []; window.__speaking = [];
        window.__SHELL__.event.listen('vonu-mouth-env', (e) => window.__envs.push({ at: Date.now(), env: e.payload }));
        window.__SHELL__.event.listen('vonu-speaking', (e) => window.__speaking.push(e.payload)); true`);

      // Signing in by e-mail code, typed into the sign-in card.
      await poll('the sign-in card', () => page.evaluate(`document.activeElement?.id === 'loginEmail'`), { timeoutMs: 15000 });
      await typeInto(env, dashboard, 'ana@example.com');
      await xdotool(env, 'key', 'Return');
      const code = await poll('the code', async () => {
        const res = await service.request('GET', '/__control/signin/codes?email=ana%40example.com');
        return res.json?.codes?.at(-1)?.code;
      });
      await poll('the code field', () => page.evaluate(`document.activeElement?.id === 'loginCode'`));
      await typeInto(env, dashboard, code);
      await poll('the socket', () => page.evaluate(`document.getElementById('connText').textContent === 'Connected'`),
        { timeoutMs: 15000 });

      await page.evaluate(`document.getElementById('input').focus(); true`);
      const sentAt = Date.now();
      await typeInto(env, dashboard, 'hello Zib');
      await xdotool(env, 'key', 'Return');

      // The web process plays into the server while she speaks.
      const webProcesses = await childrenOf(program.child.pid);
      const input = await poll('a sink input of the program\'s web process', async () =>
        (await sinkInputs(pulse)).find((s) => webProcesses.includes(Number(s.props['application.process.id']))),
      { timeoutMs: 20000, intervalMs: 100 });
      assert.equal(input.props['application.process.binary'], 'WebKitWebProcess');
      await poll('the reply to end', async () => (await mate.json('window.__speaking')).includes(false), { timeoutMs: 30000 });
      const samples = await recording.stop();

      const { events } = (await service.request('GET', '/__control/conversation/received')).json;
      assert.ok(events.some((e) => e.frame?.type === 'user_text' && e.frame.text === 'hello Zib'), 'the message was not sent');
      const envs = await mate.json('window.__envs');
      assert.ok(envs.length >= 3, `envelopes: ${envs.length}`);
      for (const { at, env: e } of envs) {
        assert.equal(e.frameMs, 33);
        assert.ok(e.values.length > 0 && e.values.every((v) => v >= 0 && v <= 1), JSON.stringify(e.values));
        // Stamped with when the chunk is heard: after the message, not long after it arrived.
        assert.ok(e.start >= sentAt && e.start < at + 30000, `start ${e.start - at} ms after arrival`);
      }
      assert.ok(envs.flatMap((x) => x.env.values).some((v) => v > 0.3), 'the mouth never opened');
      assert.deepEqual(await mate.json('window.__speaking'), [true, false]);

      let peak = 0;
      let loud = 0;
      for (const s of samples) {
        peak = Math.max(peak, Math.abs(s));
        if (Math.abs(s) > 1000) loud++;
      }
      assert.ok(peak > 4000 && loud > 2000, `the output stayed quiet: peak ${peak}, ${loud} loud samples of ${samples.length}`);
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
    } finally {
      await recording.stop();
      page.close();
      mate.close();
    }
  }));
