// The service's releases: the manifest the updater reads, and a package
// signed at publication with minisign, served whole, tampered, without a
// length or held halfway.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { builtVersion, MANIFEST_PATH, PLATFORM } from '../../service/lib/updates.mjs';
import { startService } from '../lib/service.mjs';

const run = promisify(execFile);

// The body of a GET, as it arrives: the status, the headers, the pieces.
function download(service, url, { onPiece } = {}) {
  return new Promise((resolve, reject) => {
    https.get(url, { ca: service.cert, agent: false }, (res) => {
      const pieces = [];
      res.on('data', (piece) => { pieces.push(piece); onPiece?.(Buffer.concat(pieces).length); });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(pieces) }));
      res.on('error', reject);
    }).on('error', reject);
  });
}

describe('releases', { timeout: 60000 }, () => {
  let service;
  let dir;
  let packageFile;
  let contents;
  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-releases-'));
    await run('minisign', ['-G', '-W', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')]);
    contents = Buffer.alloc(300000);
    for (let i = 0; i < contents.length; i++) contents[i] = (i * 7919) & 0xff;
    packageFile = path.join(dir, 'tembrolin');
    await writeFile(packageFile, contents);
    service = await startService();
  });
  after(async () => {
    await service?.stop();
    await rm(dir, { recursive: true, force: true });
  });
  beforeEach(() => service.reset());

  const publish = (fields = {}) => service.publishRelease({
    version: '0.7.3', package: packageFile, key: path.join(dir, 'key.sec'), notes: 'Zib blinks.',
    pub_date: '2026-10-25T09:30:00Z', ...fields,
  });

  test('until a release is published the manifest names the version the tree builds, with no packages', async () => {
    const res = await service.request('GET', MANIFEST_PATH);
    assert.equal(res.status, 200);
    assert.deepEqual(res.json, { version: await builtVersion(), notes: null, pub_date: null, platforms: {} });
    assert.match(await builtVersion(), /^\d+\.\d+\.\d+$/);
  });

  test('a published package is signed so that minisign verifies it with the trusted comment', async () => {
    const { manifest } = await publish();
    const served = (await service.request('GET', MANIFEST_PATH)).json;
    assert.deepEqual(served, manifest);
    assert.equal(served.version, '0.7.3');
    assert.equal(served.notes, 'Zib blinks.');
    assert.deepEqual(Object.keys(served.platforms), [PLATFORM]);
    const entry = served.platforms[PLATFORM];
    assert.equal(entry.url, `${service.url}/downloads/mac/tembrolin-0.7.3`);

    const got = await download(service, entry.url);
    assert.equal(got.status, 200);
    assert.equal(got.headers['content-length'], String(contents.length));
    assert.ok(got.body.equals(contents));
    const sigFile = path.join(dir, 'served.minisig');
    await writeFile(sigFile, Buffer.from(entry.signature, 'base64'));
    const verified = await run('minisign', ['-V', '-H', '-p', path.join(dir, 'key.pub'), '-m', packageFile, '-x', sigFile]);
    assert.match(verified.stdout, /Trusted comment: timestamp:\d+\tfile:tembrolin-0\.7\.3\thashed/);
  });

  test('the hooks serve the package tampered, without a length, or held halfway until resumed', async () => {
    const url = `${service.url}/downloads/mac/tembrolin-0.7.3`;
    await publish({ tampered: true });
    const tampered = await download(service, url);
    assert.equal(tampered.body.length, contents.length);
    const differing = [...tampered.body].filter((b, i) => b !== contents[i]).length;
    assert.equal(differing, 1);

    await publish({ no_length: true });
    const unmeasured = await download(service, url);
    assert.equal(unmeasured.headers['content-length'], undefined);
    assert.equal(unmeasured.headers['transfer-encoding'], 'chunked');
    assert.ok(unmeasured.body.equals(contents));

    await publish({ slow: true });
    let halfway;
    const reachedHalf = new Promise((resolve) => { halfway = resolve; });
    const slow = download(service, url, { onPiece: (n) => { if (n >= contents.length >> 1) halfway(n); } });
    assert.equal(await reachedHalf, contents.length >> 1);
    assert.equal(await service.heldDownloads(), 1);
    await service.resumeDownloads();
    assert.ok((await slow).body.equals(contents));
    assert.equal(await service.heldDownloads(), 0);

    const other = await service.request('GET', '/downloads/mac/tembrolin-9.9.9');
    assert.equal(other.status, 404);
  });

  test('a release that cannot be signed is refused with why', async () => {
    const res = await service.request('POST', '/__control/updates', {
      body: { version: '0.7.3', package: packageFile, key: path.join(dir, 'missing.sec') },
    });
    assert.equal(res.status, 400);
    assert.match(res.json.detail, /^cannot sign /);
  });
});
