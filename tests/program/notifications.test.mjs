// The real program under Xvfb on a private session bus with a notification
// server that records what it gets (python3-dbusmock's template), and the
// local companion service: a reminder frame from the service becomes one
// desktop notification with her title and the line as its body (escaped,
// as the server reads markup), and the notification's default action
// brings the minimised dashboard back.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { startProcess, stopProcess } from '../lib/display.mjs';
import { builtServicePort } from '../lib/build.mjs';
import { inspectable, openPage, openPageLoadedSince } from '../lib/inspector.mjs';
import { startService } from '../lib/service.mjs';
import { DASHBOARD, mapState, poll, programPath, theWindow, waitViewable, withSession } from './program.mjs';

const run = promisify(execFile);
const PYTHON = '/usr/bin/python3';
// The program looks for the service at the build's host.
const SERVICE_PORT = builtServicePort();

// The server's record of Notify calls as JSON: [[app, replaces, icon, summary, body, actions, timeout]].
const READ_CALLS = `
import dbus, json
mock = dbus.SessionBus().get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
calls = mock.GetMethodCalls('Notify', dbus_interface='org.freedesktop.DBus.Mock')
def plain(v):
    if isinstance(v, (list, dbus.Array)): return [plain(x) for x in v]
    if isinstance(v, (dict, dbus.Dictionary)): return None
    if isinstance(v, str): return str(v)
    return int(v)
print(json.dumps([[plain(a) for a in args] for (_, args) in calls]))
`;
const INVOKE = `
import dbus, sys
mock = dbus.SessionBus().get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
mock.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', [dbus.UInt32(int(sys.argv[1])), sys.argv[2]],
                dbus_interface='org.freedesktop.DBus.Mock')
`;

let service;

before(async () => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
  service = await startService({ env: { TEMBROLIN_SERVICE_PORT: String(SERVICE_PORT) } });
});
after(async () => {
  await service?.stop();
});

async function notifyCalls(env) {
  const { stdout } = await run(PYTHON, ['-c', READ_CALLS], { env });
  return JSON.parse(stdout);
}

// The dashboard signed in with `token`, its account known and its socket open.
async function signedIn(port, token, accountId) {
  const page = await openPage(port, '/dashboard.html');
  await poll('the dashboard page', () => page.evaluate('!!(window.Vonu && window.Vonu.desk)'));
  const at = Date.now();
  await page.evaluate(`localStorage.setItem('vonu.app.token', ${JSON.stringify(token)}); location.reload(); true`);
  page.close();
  const again = await openPageLoadedSince(port, '/dashboard.html', at);
  await poll('the account and the socket', () => again.evaluate(
    `localStorage.getItem('tmb.reminders.delivered.v1.' + ${JSON.stringify(accountId)}) !== null &&
     document.getElementById('connText').textContent === 'Connected'`), { timeoutMs: 20000 });
  return again;
}

test('a reminder frame makes one notification with her title and the line; its default action shows the dashboard', { timeout: 120000 }, () =>
  withSession(async ({ env, start }) => {
    const server = startProcess(PYTHON, ['-m', 'dbusmock', '--template', 'notification_daemon',
      '-p', JSON.stringify({ capabilities: 'body actions body-markup' })], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    try {
      await run('gdbus', ['wait', '--session', '--timeout', '10', 'org.freedesktop.Notifications'], { env });
      const { account, token } = await service.addUser({ username: 'ana' });
      const inspector = await inspectable();
      const program = start([], { ...inspector.env, TEMBROLIN_DEV_CERT: service.certPath });
      const dashboard = await theWindow(env, DASHBOARD, program);
      await waitViewable(env, dashboard);
      const page = await signedIn(inspector.port, token, account.id);
      page.close();

      const task = { id: 't1', text: 'Tea', date: '2026-03-10', time: '16:00', tz: 'Europe/London', done: false };
      await service.reminderDue(task, { stage: 'now', line: 'Tea <b>&</b> cake with Mum' });
      const calls = await poll('the notification', async () => {
        const got = await notifyCalls(env);
        return got.length ? got : null;
      }, { timeoutMs: 20000 });
      const [app, replaces, , summary, body, actions] = calls[0];
      assert.deepEqual({ app, replaces, summary, body, actions }, {
        app: 'Tembrolin', replaces: 0, summary: 'Zib · Reminder', body: 'Tea &lt;b&gt;&amp;&lt;/b&gt; cake with Mum',
        actions: ['default', ''],
      });

      // Minimised, then brought back by a click on the notification.
      await run('xdotool', ['windowminimize', '--sync', dashboard], { env });
      await poll('the dashboard minimised', async () => (await mapState(env, dashboard)) !== 'IsViewable');
      await run(PYTHON, ['-c', INVOKE, '1', 'default'], { env });
      await waitViewable(env, dashboard);

      // The same stage again is not announced; the next reminder is, as the second call.
      await service.reminderDue(task, { stage: 'now', line: 'Tea <b>&</b> cake with Mum' });
      await service.reminderDue({ ...task, id: 't2', text: 'Walk' }, { stage: 'now' });
      const both = await poll('the second notification', async () => {
        const got = await notifyCalls(env);
        return got.length >= 2 ? got : null;
      }, { timeoutMs: 20000 });
      assert.deepEqual(both.map((c) => c[4]), ['Tea &lt;b&gt;&amp;&lt;/b&gt; cake with Mum', 'It’s time for Walk. I’m here with you!']);
    } finally {
      await stopProcess(server);
    }
  }));
