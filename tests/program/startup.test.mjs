// The real program under Xvfb: which windows start, which are shown, and
// the one instance per session.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { before, describe, test } from 'node:test';

import {
  DASHBOARD, MATE, exitWithin, launch, programPath, staysHidden, theWindow, waitViewable, withSession,
} from './program.mjs';

// How long a window must stay unmapped to count as hidden.
const SETTLE_MS = 1500;

before(() => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
});

describe('start-up', () => {
  // Whether the dashboard opens depends on how the program was started and on
  // the saved preference; the mascot shows unless it was switched off.
  const cases = [
    { name: 'at login, no settings file', args: ['--autostart'], settings: null, dashboard: false },
    { name: 'at login, dashboard at login on', args: ['--autostart'], settings: { dashboard_at_login: true }, dashboard: true },
    { name: 'at login, dashboard at login off', args: ['--autostart'], settings: { dashboard_at_login: false }, dashboard: false },
    { name: 'by hand', args: [], settings: null, dashboard: true },
    { name: 'by hand, dashboard at login off', args: [], settings: { dashboard_at_login: false }, dashboard: true },
    { name: 'by hand, mascot off', args: [], settings: { mate_enabled: false }, dashboard: true, mate: false },
  ];
  for (const c of cases) {
    test(c.name, () => withSession(async ({ env, user, start }) => {
      if (c.settings) user.writeSettings(c.settings);
      const program = start(c.args);
      const dashboard = await theWindow(env, DASHBOARD, program);
      const mate = await theWindow(env, MATE, program);
      if (c.dashboard) {
        await waitViewable(env, dashboard);
      } else {
        assert.ok(await staysHidden(env, dashboard, SETTLE_MS), 'the dashboard was shown');
      }
      if (c.mate === false) {
        assert.ok(await staysHidden(env, mate, 200), 'the mascot window was shown');
      } else {
        await waitViewable(env, mate);
      }
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
    }));
  }
});

test('a second launch hands over to the running program, which shows its dashboard', () =>
  withSession(async ({ env, start }) => {
    const first = start(['--autostart']);
    const dashboard = await theWindow(env, DASHBOARD, first);
    await theWindow(env, MATE, first);
    assert.ok(await staysHidden(env, dashboard, SETTLE_MS), 'the dashboard was shown at login');

    const second = start([]);
    const ended = await exitWithin(second, 10000);
    assert.deepEqual(ended, { code: 0, signal: null }, `the second launch: ${second.stderr()}`);
    await waitViewable(env, dashboard);
    // Still the first program's one dashboard, and the first is still running.
    assert.equal(await theWindow(env, DASHBOARD, first), dashboard);
    assert.equal(first.child.exitCode, null);
  }));

test('without a display the program says why and exits with status 101', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const program = launch(env, []);
  try {
    const ended = await exitWithin(program, 10000);
    assert.deepEqual(ended, { code: 101, signal: null });
    assert.match(program.stderr(), /^error while building Tembrolin: /m);
  } finally {
    await program.stop();
  }
});
