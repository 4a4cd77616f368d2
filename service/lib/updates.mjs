// Releases of the program: the manifest the self-updater reads at
// /downloads/mac/latest.json and the package it names. Until a test
// publishes one, the manifest names the version the tree builds, so a check
// finds nothing newer. The test hooks publish a package signed at that
// moment with Debian's minisign and the key a test names, and serve it
// tampered, without a length, or slowly (half of it, then the rest once
// /__control/updates/resume is called).
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { HttpError, Streamed } from './http.mjs';

const run = promisify(execFile);
const CMAKE_LISTS = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'native', 'CMakeLists.txt');
export const MANIFEST_PATH = '/downloads/mac/latest.json';
const PACKAGE_DIR = '/downloads/mac/';
const ARCH = { x64: 'x86_64', arm64: 'aarch64' };
export const PLATFORM = `linux-${ARCH[process.arch] ?? process.arch}`;

// The version the native build carries, from its project line.
export async function builtVersion() {
  const text = await readFile(CMAKE_LISTS, 'utf8');
  const m = /project\(\s*tembrolin\s+VERSION\s+([0-9A-Za-z.+-]+)/.exec(text);
  if (!m) throw new Error('no project version in native/CMakeLists.txt');
  return m[1];
}

// The minisign signature file of `file`, signed hashed by the secret key at `key`.
export async function signFile(file, key, trustedComment) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-sign-'));
  try {
    const sig = path.join(dir, 'package.minisig');
    await run('minisign', ['-S', '-s', key, '-m', file, '-x', sig, '-t', trustedComment]);
    return await readFile(sig, 'utf8');
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

export async function createUpdates() {
  const current = await builtVersion();
  let release = null; // { version, notes, pub_date, name, body, signature, tampered, noLength, slow }
  let waiting = [];   // slow downloads held halfway

  function resume() {
    const held = waiting;
    waiting = [];
    for (const go of held) go();
  }

  function reset() {
    release = null;
    resume();
  }

  function manifest(host) {
    if (!release) return { version: current, notes: null, pub_date: null, platforms: {} };
    const entry = { url: `https://${host}${PACKAGE_DIR}${release.name}`, signature: release.signature };
    return { version: release.version, notes: release.notes, pub_date: release.pub_date, platforms: { [release.platform]: entry } };
  }

  function send(res, headers) {
    let body = release.body;
    if (release.tampered) {
      body = Buffer.from(body);
      body[body.length >> 1] ^= 0x01;
    }
    const head = { ...headers, 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (!release.noLength) head['Content-Length'] = body.length;
    res.writeHead(200, head);
    if (!release.slow) return res.end(body);
    const half = body.length >> 1;
    res.write(body.subarray(0, half));
    const go = () => { if (!res.destroyed) res.end(body.subarray(half)); };
    waiting.push(go);
    res.on('close', () => { waiting = waiting.filter((g) => g !== go); });
  }

  function addRoutes(router) {
    router.get(MANIFEST_PATH, ({ req }) => manifest(req.headers.host), { public: true });
    router.get(`${PACKAGE_DIR}:name`, ({ params }) => {
      if (!release || params.name !== release.name) throw new HttpError(404, 'No such package');
      return new Streamed(send);
    }, { public: true });
  }

  function addControlRoutes(router) {
    const open = { public: true };
    // { version, package: file, key: minisign secret key file, notes?, pub_date?, platform?,
    //   tampered?, no_length?, slow? } → { manifest }
    router.post('/__control/updates', async ({ req, body = {} }) => {
      if (typeof body.version !== 'string' || typeof body.package !== 'string' || typeof body.key !== 'string') {
        throw new HttpError(400, 'a release needs version, package and key');
      }
      const name = `tembrolin-${body.version}`;
      let signature;
      let packageBody;
      try {
        [signature, packageBody] = await Promise.all([
          signFile(body.package, body.key, `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\thashed`),
          readFile(body.package),
        ]);
      } catch (e) {
        throw new HttpError(400, `cannot sign ${body.package}: ${e.stderr || e.message}`);
      }
      resume();
      release = {
        version: body.version, notes: body.notes ?? null, pub_date: body.pub_date ?? null, platform: body.platform || PLATFORM,
        name, body: packageBody, signature: Buffer.from(signature).toString('base64'),
        tampered: !!body.tampered, noLength: !!body.no_length, slow: !!body.slow,
      };
      return { manifest: manifest(req.headers.host) };
    }, open);
    router.post('/__control/updates/resume', () => {
      const held = waiting.length;
      resume();
      return { resumed: held };
    }, open);
    router.get('/__control/updates/held', () => ({ held: waiting.length }), open);
  }

  return { addRoutes, addControlRoutes, reset };
}
