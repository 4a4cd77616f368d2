#!/usr/bin/env node
// Reply latency in the real program under Xvfb, against the local companion
// service, with a PulseAudio server of its own (one null sink) so the reply
// is really played: from sending a typed message in the dashboard to the
// mascot's page receiving the reply's first text ("vonu-bubble" with text)
// and its first mouth envelope ("vonu-mouth-env"). All times are taken by
// the pages' own clock (one process, one wall clock), through WebKitGTK's
// remote inspector. Medians over several turns, the first turn apart; in
// OUT/reply.md.
//   reply.mjs --bin DIR --out DIR [--turns N]
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const args = { bin: 'build/native', out: 'build/bench', turns: 9 };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in args) || process.argv[i + 1] === undefined) {
    console.error(`reply.mjs: unknown argument ${process.argv[i]}`);
    process.exit(2);
  }
  args[key] = key === 'turns' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
process.env.TEMBROLIN_BIN = path.resolve(args.bin, 'tembrolin');
process.env.TEMBROLIN_HARNESS = path.resolve(args.bin, 'tembrolin-harness');

// After TEMBROLIN_BIN is set: the program module reads it once.
const { DASHBOARD, poll, theWindow, waitViewable, withSession } = await import('../../tests/program/program.mjs');
const { inspectable, openPage } = await import('../../tests/lib/inspector.mjs');
const { startPulse } = await import('../../tests/lib/pulse.mjs');
const { startService } = await import('../../tests/lib/service.mjs');
const { builtServicePort } = await import('../../tests/lib/build.mjs');

// The program looks for the service at the build's host.
const SERVICE_PORT = builtServicePort();
const REPLY = 'Of course. Here is a short answer, spoken aloud so that you can hear it.';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function measure() {
  const service = await startService({ env: { TEMBROLIN_SERVICE_PORT: String(SERVICE_PORT) } });
  const pulse = await startPulse();
  try {
    const { token } = await service.addUser({ username: 'bench' });
    await service.request('POST', '/__control/conversation/script', { body: { reply: REPLY } });
    return await withSession(async ({ env, start }) => {
      const inspector = await inspectable();
      const program = start([], { ...inspector.env, ...pulse.env, TEMBROLIN_DEV_CERT: service.certPath });
      await waitViewable(env, await theWindow(env, DASHBOARD, program));
      const page = await openPage(inspector.port, '/dashboard.html');
      const mate = await openPage(inspector.port, '/mate.html');
      try {
        // Signed in with a session the service knows: the page reads it as it loads.
        await page.evaluate(`localStorage.setItem('vonu.app.token', ${JSON.stringify(token)});
          setTimeout(() => location.reload(), 0); true`);
        await sleep(500);
        await poll('the socket', () => page.evaluate(`document.getElementById('connText').textContent === 'Connected'`),
          { timeoutMs: 20000, intervalMs: 100 });
        await mate.evaluate(`window.__seen = [];
          for (const name of ['vonu-bubble', 'vonu-mouth-env', 'vonu-speaking']) {
            window.__SHELL__.event.listen(name, (e) => window.__seen.push({ name, at: Date.now(), payload: e.payload }));
          }
          true`);

        const turns = [];
        for (let n = 0; n < args.turns; n++) {
          const sent = await page.evaluate(`(() => {
            const input = document.getElementById('input');
            input.value = 'Tell me something, please (' + ${n} + ').';
            const at = Date.now();
            document.getElementById('inputForm').requestSubmit();
            return at;
          })()`);
          const seen = await poll('the reply to be spoken and end', async () => {
            const all = (await mate.json('window.__seen')).filter((e) => e.at >= sent);
            return all.some((e) => e.name === 'vonu-speaking' && e.payload === false) ? all : null;
          }, { timeoutMs: 60000, intervalMs: 50 });
          const text = seen.find((e) => e.name === 'vonu-bubble' && typeof e.payload?.text === 'string' && e.payload.text);
          const env = seen.find((e) => e.name === 'vonu-mouth-env');
          if (!text || !env) throw new Error(`turn ${n}: no reply text or no envelope`);
          turns.push({ text: text.at - sent, env: env.at - sent, heard: env.payload.start - sent });
          await sleep(700);
        }
        return turns;
      } finally {
        page.close();
        mate.close();
      }
    });
  } finally {
    await pulse.stop();
    await service.stop();
  }
}

if (!(await portFree(SERVICE_PORT))) {
  console.log(`reply.mjs: port ${SERVICE_PORT} is taken (is the program running with its service?); skipping it`);
  process.exit(0);
}
const turns = await measure();
const rest = turns.slice(1);
const ms = (v) => `${Math.round(v)} ms`;
const row = (label, pick) =>
  `| ${label} | ${ms(pick(turns[0]))} | ${ms(median(rest.map(pick)))} | ${ms(Math.min(...rest.map(pick)))} | ${ms(Math.max(...rest.map(pick)))} |`;
const lines = [
  '## Reply latency',
  '',
  `The real program under Xvfb against the local service, a private PulseAudio server with a null sink; ` +
    `${turns.length} typed turns, each waiting for the reply to finish speaking. Times by the pages' clock from ` +
    'submitting the message in the dashboard to the mascot page receiving the event. The local service sends ' +
    'the reply text in small deltas 45 ms apart while espeak-ng synthesises the speech, so these figures include ' +
    'its share; the bubble follows the text at the first pause of 100 ms in the stream, so its figure grows with ' +
    'the length of the reply. An envelope\'s start lies ahead of its arrival by the lead-in (0.35 s after a pause, ' +
    '0.04 s while the audio clock is young) and the output latency.',
  '',
  `| from sending a typed message to | first turn | median of the other ${rest.length} | min | max |`,
  '| --- | --- | --- | --- | --- |',
  row('first "vonu-bubble" with text', (t) => t.text),
  row('first "vonu-mouth-env"', (t) => t.env),
  row('the first envelope\'s start (first sample heard)', (t) => t.heard),
];
mkdirSync(args.out, { recursive: true });
writeFileSync(path.join(args.out, 'reply.md'), `${lines.join('\n')}\n`);
console.log(`reply: ${path.join(args.out, 'reply.md')}`);
