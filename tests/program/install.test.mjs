// make install into a staging folder (DESTDIR): a release build of the
// program, its desktop entry (which desktop-file-validate accepts), the
// application icon in the hicolor theme and the licences; make uninstall
// takes all of it away again. The release build lives beside the test build.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { test } from 'node:test';

import { PNG } from 'pngjs';

import { programPath, repoRoot } from './program.mjs';

const run = promisify(execFile);
const PREFIX = '/opt/tembrolin';
const HOST = 'companion.example:8443';
const ID = 'app.tembrolin.desktop';

function filesUnder(root) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const file = path.join(dir, name);
      if (statSync(file).isDirectory()) walk(file);
      else out.push(path.relative(root, file));
    }
  };
  walk(root);
  return out.sort();
}

test('make install lays out a release build with its desktop entry, icons and licences; make uninstall removes them',
  { timeout: 1200000 }, async () => {
    const stage = mkdtempSync(path.join(os.tmpdir(), 'tembrolin-stage-'));
    const release = `${path.dirname(programPath)}-release`;
    // A release build needs the release key; the test build's own stands in.
    const pubkey = readFileSync(path.join(path.dirname(programPath), 'updater-key', 'minisign.pub')).toString('base64');
    const make = (target) => run('make', ['--no-print-directory', target, `DESTDIR=${stage}`, `PREFIX=${PREFIX}`,
      `RELEASE_BUILD=${release}`, `TEMBROLIN_SERVICE_HOST=${HOST}`, `TEMBROLIN_UPDATER_PUBKEY=${pubkey}`,
      `JOBS=${process.env.JOBS || os.cpus().length}`],
    { cwd: repoRoot, maxBuffer: 1 << 26 });
    try {
      await make('install');
      const licences = [
        ...readdirSync(path.join(repoRoot, 'src/assets/ds2/fonts/licenses')),
        ...readdirSync(path.join(repoRoot, 'src/assets/vendor/LICENSES')).filter((f) => f.endsWith('.txt')),
        'LICENSE-NOTICE.md', 'LICENSE-Live2D.md',
      ].map((f) => `opt/tembrolin/share/doc/tembrolin/${f}`);
      assert.deepEqual(filesUnder(stage), [
        'opt/tembrolin/bin/tembrolin',
        `opt/tembrolin/share/applications/${ID}.desktop`,
        ...licences,
        `opt/tembrolin/share/icons/hicolor/48x48/apps/${ID}.png`,
        `opt/tembrolin/share/icons/hicolor/512x512/apps/${ID}.png`,
        `opt/tembrolin/share/icons/hicolor/scalable/apps/${ID}.svg`,
      ].sort());
      const root = path.join(stage, 'opt/tembrolin');
      assert.ok(statSync(path.join(root, 'bin/tembrolin')).mode & 0o111, 'the program is executable');

      // The entry passes the validator without a word, and starts the installed program.
      const entry = path.join(root, 'share/applications', `${ID}.desktop`);
      const validated = await run('desktop-file-validate', ['--no-hints', entry]);
      assert.equal(validated.stdout + validated.stderr, '');
      const text = readFileSync(entry, 'utf8');
      assert.match(text, /^Exec=\/opt\/tembrolin\/bin\/tembrolin$/m);
      assert.match(text, new RegExp(`^Icon=${ID.replace(/\./g, '\\.')}$`, 'm'));

      for (const size of [48, 512]) {
        const png = PNG.sync.read(readFileSync(path.join(root, `share/icons/hicolor/${size}x${size}/apps/${ID}.png`)));
        assert.deepEqual([png.width, png.height], [size, size]);
      }
      // A release build: the service host from the command line, no development certificate trust.
      assert.ok(readFileSync(path.join(root, 'bin/tembrolin')).includes(HOST), 'the service host is compiled in');
      const settings = readFileSync(path.join(release, 'gen', 'build_settings.h'), 'utf8');
      assert.match(settings, /#define TEMBROLIN_DEV_TRUST 0/);
      assert.match(settings, /#define TEMBROLIN_TOOL_ROOT ""/);
      assert.ok(settings.includes(pubkey), 'the release key from the command line is the one built in');

      await make('uninstall');
      assert.deepEqual(filesUnder(stage), []);
    } finally {
      rmSync(stage, { recursive: true, force: true });
    }
  });
