// The self-updater end to end on loopback: a copy of the real program in a
// folder of its own checks the local service's release manifest, downloads
// the package (the same program built to play version 0.7.3, signed at test
// time with the build's development key), verifies and installs it beside
// itself and restarts into it; a tampered package leaves it as it was.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { builtServicePort } from '../lib/build.mjs';
import { inspectable, openPage, openPageLoadedSince } from '../lib/inspector.mjs';
import { startService } from '../lib/service.mjs';
import { exitWithin, loadedLibraries, poll, programPath, withSession } from './program.mjs';

const buildDir = path.dirname(programPath);
const NEXT = path.join(buildDir, 'tembrolin-next');
const KEY = path.join(buildDir, 'updater-key', 'minisign.key');
const SERVICE_PORT = builtServicePort();

let service;
let folder;

before(async () => {
  for (const file of [programPath, NEXT, KEY]) assert.ok(existsSync(file), `not built: ${file}`);
  service = await startService({ env: { TEMBROLIN_SERVICE_PORT: String(SERVICE_PORT) } });
});
after(async () => {
  await service?.stop();
});

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

test('the development key pair stays in the build folder: its secret key is in neither program', () => {
  const secret = readFileSync(KEY, 'utf8').split('\n')[1];
  assert.ok(secret.length > 100, 'an unencrypted minisign secret key');
  for (const program of [programPath, NEXT]) assert.equal(readFileSync(program).includes(secret), false, program);
  // The public half is what the program trusts.
  const pub = readFileSync(path.join(buildDir, 'updater-key', 'minisign.pub'));
  assert.equal(readFileSync(programPath).includes(pub.toString('base64')), true);
});

// A copy of the program in a new folder, as a user would have installed it.
function installedCopy() {
  folder = mkdtempSync(path.join(os.tmpdir(), 'tembrolin-installed-'));
  const copy = path.join(folder, 'tembrolin');
  copyFileSync(programPath, copy);
  return copy;
}

// The dashboard page with the update events it hears from now on.
async function dashboardHearing(port) {
  const page = await openPage(port, '/dashboard.html');
  await poll('the page bridge', () => page.evaluate('!!(window.__SHELL__ && window.__SHELL__.event)'));
  await page.evaluate(`window.heard = [];
    for (const name of ['update-progress', 'update-status'])
      window.__SHELL__.event.listen(name, (e) => window.heard.push({ event: name, payload: e.payload }));
    true`);
  return page;
}

// 0.7.3 published with `release`'s hooks, and the copy at `copy` started
// and trusting the service: { program, page, inspector }.
async function runCopy(start, copy, release) {
  await service.reset();
  await service.publishRelease({ version: '0.7.3', package: NEXT, key: KEY, ...release });
  const inspector = await inspectable();
  const program = start([], { ...inspector.env, TEMBROLIN_DEV_CERT: service.certPath }, copy);
  return { program, page: await dashboardHearing(inspector.port), inspector };
}

test('a copy of the program checks, downloads, verifies, installs and restarts into the new version', { timeout: 120000 },
  () => withSession(async ({ start }) => {
    try {
      const copy = installedCopy();
      const { program, page, inspector } = await runCopy(start, copy, { notes: 'Zib blinks.', pub_date: '2026-10-25T09:30:00Z' });
      // The network's and the calendar's libraries are not loaded with the program, only when first used.
      const network = (names) => names.filter((name) => /^lib(curl|ecal|edataserver|camel|nss3)[.-]/.test(name));
      assert.deepEqual(network(loadedLibraries(program.child.pid)), [], 'loaded at start');

      assert.deepEqual(await page.invoke('update_check'), { value: {
        available: true, current: '0.7.2', version: '0.7.3', notes: 'Zib blinks.', date: '2026-10-25 9:30:00.0 +00:00:00',
      } });
      assert.deepEqual(network(loadedLibraries(program.child.pid)).map((name) => name.replace(/[.-].*/, '')), ['libcurl'],
        'loaded by the check');
      assert.deepEqual(await page.invoke('update_install'), { value: null });
      const size = readFileSync(NEXT).length;
      const heard = await poll('the install\'s status', async () => {
        const events = await page.json('window.heard');
        return events.some((e) => e.event === 'update-status') ? events : null;
      });
      const progress = heard.filter((e) => e.event === 'update-progress').map((e) => e.payload);
      assert.ok(progress.length > 1, 'progress after every piece');
      assert.deepEqual(progress.at(-1), { downloaded: size, total: size });
      progress.forEach((p, i) => assert.ok(i === 0 || p.downloaded > progress[i - 1].downloaded, 'a running sum'));
      assert.deepEqual(heard.at(-1), { event: 'update-status', payload: { installing: false, ready: '0.7.3' } });

      // The new program lies where the old one did, alone: nothing half-written beside it.
      assert.equal(digest(copy), digest(NEXT));
      assert.deepEqual(readdirSync(folder), ['tembrolin']);
      // Installed and waiting for the restart, 0.7.3 is not offered again.
      assert.equal((await page.invoke('update_check')).value.available, false);
      assert.deepEqual(await page.invoke('update_status'), { value: { installing: false, ready: '0.7.3' } });

      const pid = program.child.pid;
      assert.equal(readlinkSync(`/proc/${pid}/exe`), `${copy} (deleted)`);
      const restartedAt = Date.now();
      // Never answered: the inspector goes with the process, so the evaluation is not waited for.
      page.evaluate("window.__SHELL__.core.invoke('update_restart', {}); true").catch(() => {});
      // The same process now runs the installed file, with a dashboard of its own.
      await poll('the process to run the installed program', () => readlinkSync(`/proc/${pid}/exe`) === copy,
        { timeoutMs: 30000 });
      const again = await openPageLoadedSince(inspector.port, '/dashboard.html', restartedAt);
      await poll('the page bridge again', () => again.evaluate('!!(window.__SHELL__ && window.__SHELL__.core)'));
      assert.deepEqual(await again.invoke('update_check'), { value: {
        available: false, current: '0.7.3', version: null, notes: null, date: null,
      } });
      assert.deepEqual(await again.invoke('update_status'), { value: { installing: false, ready: null } });
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
      // Handing over the one-instance name on the way raised no complaint from GLib.
      assert.doesNotMatch(program.stderr(), /CRITICAL/);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }));

test('a tampered package is refused and deleted, and the program stays as it was', { timeout: 120000 },
  () => withSession(async ({ start }) => {
    try {
      const copy = installedCopy();
      const before = digest(copy);
      const { program, page } = await runCopy(start, copy, { tampered: true, no_length: true });

      assert.equal((await page.invoke('update_check')).value.available, true);
      assert.deepEqual(await page.invoke('update_install'), {
        error: "The update's signature was refused: the signature does not match the file.",
      });
      const heard = await page.json('window.heard');
      const progress = heard.filter((e) => e.event === 'update-progress').map((e) => e.payload);
      assert.ok(progress.length > 1);
      assert.ok(progress.every((p) => p.total === null), 'no length was announced');
      assert.equal(progress.at(-1).downloaded, readFileSync(NEXT).length);
      assert.deepEqual(heard.at(-1), { event: 'update-status', payload: { installing: false, ready: null } });

      assert.equal(digest(copy), before);
      assert.deepEqual(readdirSync(folder), ['tembrolin']);
      assert.equal(readlinkSync(`/proc/${program.child.pid}/exe`), copy);
      // The refused update was consumed: installing again needs a new check.
      assert.deepEqual(await page.invoke('update_install'), { error: 'Check for updates first.' });
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }));

test('while a download is held halfway a check is refused, and quitting waits for no download', { timeout: 120000 },
  () => withSession(async ({ start }) => {
    try {
      const copy = installedCopy();
      const before = digest(copy);
      const { program, page } = await runCopy(start, copy, { slow: true });

      assert.equal((await page.invoke('update_check')).value.available, true);
      const installing = page.invoke('update_install').catch(() => null);
      await poll('the download held halfway', async () => (await service.heldDownloads()) === 1, { timeoutMs: 30000 });
      assert.deepEqual(await page.invoke('update_check'), { error: 'An update is already downloading.' });
      assert.deepEqual(await page.invoke('update_status'), { value: { installing: true, ready: null } });

      page.evaluate("window.__SHELL__.core.invoke('quit_app', {}); true").catch(() => {});
      assert.deepEqual(await exitWithin(program, 15000), { code: 0, signal: null }, program.stderr());
      await installing;
      // What the download had written went with it.
      assert.equal(digest(copy), before);
      assert.deepEqual(readdirSync(folder), ['tembrolin']);
    } finally {
      await service.resumeDownloads();
      rmSync(folder, { recursive: true, force: true });
    }
  }));
