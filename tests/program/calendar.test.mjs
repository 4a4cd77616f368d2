// The real program with the sync switched on, on a private session bus where
// Evolution Data Server's registry and calendar factory serve a local
// calendar of the fresh user's, and the local companion service: once the
// dashboard is signed in, the service holds the calendar's events of the
// window, read and sent by the program itself.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { builtServicePort } from '../lib/build.mjs';
import { inspectable } from '../lib/inspector.mjs';
import { startService } from '../lib/service.mjs';
import { DASHBOARD, poll, programPath, signInDashboard, theWindow, waitViewable, withSession } from './program.mjs';

const SERVICE_PORT = builtServicePort();
const DAY = 86400;

let service;

before(async () => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
  service = await startService({ env: { TEMBROLIN_SERVICE_PORT: String(SERVICE_PORT) } });
});
after(async () => {
  await service?.stop();
});

const stamp = (seconds) => new Date(seconds * 1000).toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');

// A calendar as the desktop's calendar apps leave one: its source file and
// the local backend's file, with a meeting tomorrow and one long past.
function writeCalendar(env, tomorrow) {
  const sources = path.join(env.XDG_CONFIG_HOME, 'evolution', 'sources');
  mkdirSync(sources, { recursive: true });
  writeFileSync(path.join(sources, 'home-cal.source'), '[Data Source]\nDisplayName=Home\nEnabled=true\nParent=local-stub\n\n' +
    '[Calendar]\nBackendName=local\nColor=#3465a4\nSelected=true\n');
  const folder = path.join(env.XDG_DATA_HOME, 'evolution', 'calendar', 'home-cal');
  mkdirSync(folder, { recursive: true });
  const event = (uid, start, summary) => ['BEGIN:VEVENT', `UID:${uid}`, 'DTSTAMP:20260101T000000Z', `DTSTART:${stamp(start)}`,
    `DTEND:${stamp(start + 3600)}`, `SUMMARY:${summary}`, 'END:VEVENT'];
  writeFileSync(path.join(folder, 'calendar.ics'), ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tembrolin//test//EN',
    ...event('dentist@test', tomorrow, 'Dentist'), ...event('old@test', tomorrow - 30 * DAY, 'Long ago'),
    'END:VCALENDAR', ''].join('\r\n'));
}

test('with the sync on, the signed-in program puts the calendar\'s events of the window on the service', { timeout: 120000 }, () =>
  withSession(async ({ env, user, start }) => {
    const tomorrow = Math.floor(Date.now() / 1000 / 3600) * 3600 + DAY;
    writeCalendar(env, tomorrow);
    user.writeSettings({ sync_calendar: true });
    const { token } = await service.addUser({ username: 'ana' });
    const inspector = await inspectable();
    const program = start([], { ...inspector.env, TEMBROLIN_DEV_CERT: service.certPath });
    await waitViewable(env, await theWindow(env, DASHBOARD, program));
    const page = await signInDashboard(inspector.port, { token, user: 'ana' });
    page.close();

    const synced = await poll('the events on the service', async () => {
      const apple = (await service.calendar('ana')).sources.apple;
      return apple && apple.events.length ? apple : null;
    }, { timeoutMs: 30000 });
    assert.deepEqual(synced.events, [{
      external_id: `dentist@test@${tomorrow}`, title: 'Dentist', start: tomorrow, end: tomorrow + 3600, all_day: false,
      tz: 'UTC', location: '', link: '', calendar_name: 'Home', attendees_count: 0,
    }]);
    const now = Date.now() / 1000;
    assert.ok(Math.abs(synced.window_start - (now - 7 * DAY)) < 600, String(synced.window_start));
    assert.ok(Math.abs(synced.window_end - (now + 60 * DAY)) < 600, String(synced.window_end));
  }));
