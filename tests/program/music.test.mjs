// The program built with the fake tools as its Mac programs, under Xvfb with
// a PulseAudio server of the test's own and the local service: while Zib
// speaks a reply the mascot asks the music skill to lower the playing player,
// and once she is quiet to put it back. The fake tools play Spotify and keep
// what it was told.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { builtServicePort } from '../lib/build.mjs';
import { makeToolRoot } from '../lib/fake-tools.mjs';
import { inspectable, openPage } from '../lib/inspector.mjs';
import { startPulse } from '../lib/pulse.mjs';
import { startService } from '../lib/service.mjs';
import { startTogether } from '../lib/start-together.mjs';
import { DASHBOARD, poll, signInDashboard, theWindow, waitViewable, withSession } from './program.mjs';

const run = promisify(execFile);
const program = process.env.TEMBROLIN_TOOLS_BIN;
const toolRoot = process.env.TEMBROLIN_TOOLS_ROOT;

let service;
let pulse;
let tools;

before(async () => {
  assert.ok(program && existsSync(program), `the program with the fake tools is not built: ${program} (make build-tools)`);
  assert.ok(toolRoot, 'TEMBROLIN_TOOLS_ROOT names the build\'s tool root');
  await startTogether([
    startService({ env: { TEMBROLIN_SERVICE_PORT: String(builtServicePort()) } }),
    startPulse(),
    makeToolRoot(toolRoot),
  ], (parts) => { [service, pulse, tools] = parts; });
});
after(async () => {
  await Promise.all([service?.stop(), pulse?.stop()]);
});

const volumes = async () => (await tools.calls())
  .filter((argv) => argv[0] === '/usr/bin/osascript')
  .map((argv) => /^tell application "Spotify" to set sound volume to (\d+)$/.exec(argv.at(-1))?.[1])
  .filter(Boolean).map(Number);

test('a spoken reply lowers the playing Spotify to 40 % and puts it back afterwards, and so does quitting', { timeout: 120000 }, () =>
  withSession(async ({ env, start }) => {
    await tools.players({ Spotify: { running: true, state: 'playing', volume: 73, track: 'Blue', artist: 'Ode' } });
    await service.addUser({ username: 'ana', token: 'tok-ana' });
    await service.conversationScript({ reply: 'Here is a song for you, and a few more words to say.' });
    const inspector = await inspectable();
    const zib = start([], { ...inspector.env, ...pulse.env, TEMBROLIN_DEV_CERT: service.certPath }, program);
    const dashboardWindow = await theWindow(env, DASHBOARD, zib);
    await waitViewable(env, dashboardWindow);
    const page = await signInDashboard(inspector.port);
    const mate = await openPage(inspector.port, '/mate.html');
    try {
      await mate.evaluate(`window.__speaking = [];
        window.__SHELL__.event.listen('vonu-speaking', (e) => window.__speaking.push(e.payload)); true`);
      await poll('the socket', () => page.evaluate(`document.getElementById('connText').textContent === 'Connected'`),
        { timeoutMs: 15000 });
      await page.evaluate(`document.getElementById('input').focus(); true`);
      await run('xdotool', ['windowactivate', '--sync', dashboardWindow], { env });
      await run('xdotool', ['type', '--delay', '20', 'play me a song'], { env });
      await run('xdotool', ['key', 'Return'], { env });

      await poll('Spotify lowered', async () => (await tools.readPlayers()).Spotify.volume === 29, { timeoutMs: 30000 });
      await poll('the reply to end', async () => (await mate.json('window.__speaking')).includes(false), { timeoutMs: 30000 });
      await poll('Spotify put back', async () => (await tools.readPlayers()).Spotify.volume === 73, { timeoutMs: 10000 });
      assert.deepEqual(await volumes(), [29, 73]);
      assert.deepEqual(await mate.json('window.__speaking'), [true, false]);
      assert.equal(zib.child.exitCode, null, `the program ended: ${zib.stderr()}`);

      // Quitting while she speaks puts the volume back on the way out.
      await service.conversationScript({ reply: 'This reply is a long one, so there is time to quit while it is spoken aloud.' });
      await run('xdotool', ['type', '--delay', '20', 'one more'], { env });
      await run('xdotool', ['key', 'Return'], { env });
      await poll('Spotify lowered again', async () => (await tools.readPlayers()).Spotify.volume === 29, { timeoutMs: 30000 });
      await page.evaluate(`window.__SHELL__.core.invoke('quit_app'); true`).catch(() => {});
      assert.equal((await zib.exited).code, 0);
      assert.equal((await tools.readPlayers()).Spotify.volume, 73);
      assert.deepEqual(await volumes(), [29, 73, 29, 73]);
    } finally {
      page.close();
      mate.close();
    }
  }));
