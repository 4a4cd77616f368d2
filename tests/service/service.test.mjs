// The local companion service over real TLS: its certificate, the origin
// allow-list, bearer sign-in, the error form, its endpoints and its sockets.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import path from 'node:path';
import readline from 'node:readline';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

import { createService } from '../../service/lib/service.mjs';
import { nextMonthStart, usageLevel } from '../../service/lib/account.mjs';
import { request, startService } from '../lib/service.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

describe('the service program', { timeout: 60000 }, () => {
  let service;
  before(async () => { service = await startService({ env: { TEMBROLIN_SERVICE_SEED: 'ana:seed-ana,bo:seed-bo' } }); });
  after(async () => { await service?.stop(); });

  test('serves TLS with the certificate it wrote, for 127.0.0.1, and nothing else trusts it', async () => {
    const x509 = new X509Certificate(service.cert);
    assert.match(x509.subjectAltName, /IP Address:127\.0\.0\.1/);
    assert.ok(new Date(x509.validTo) > new Date());
    const served = await new Promise((resolve, reject) => {
      const socket = tls.connect({ host: '127.0.0.1', port: service.port, ca: service.cert }, () => {
        resolve(socket.getPeerX509Certificate());
        socket.end();
      });
      socket.on('error', reject);
    });
    assert.equal(served.fingerprint256, x509.fingerprint256);
    // The system's trust store alone refuses it.
    await assert.rejects(fetch(`${service.url}/api/health`), (e) => e.cause && /self.signed|certificate/i.test(e.cause.code + e.cause.message));
  });

  test('seeded accounts sign in with their tokens; the answer is the account record', async () => {
    const me = await service.request('GET', '/api/me', { headers: { Authorization: 'Bearer seed-bo' } });
    assert.equal(me.status, 200);
    assert.deepEqual(me.json, { id: 2, username: 'bo', preferred_name: null, email: null, google: false, apple: false });
  });

  test('a second instance on a taken port fails with one line and status 1', async () => {
    const child = spawn(process.execPath, [path.join(repoRoot, 'service', 'server.mjs')], {
      env: { ...process.env, TEMBROLIN_SERVICE_PORT: String(service.port) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    // 'close' comes once its output is read to the end, 'exit' maybe before.
    const code = await new Promise((resolve) => child.on('close', resolve));
    assert.equal(code, 1);
    assert.match(stderr, /^companion service: .*EADDRINUSE.*\n$/);
  });

  test('bad settings stop it at once', async () => {
    for (const [env, message] of [
      [{ TEMBROLIN_SERVICE_PORT: 'http' }, /TEMBROLIN_SERVICE_PORT must be a port number/],
      [{ TEMBROLIN_SERVICE_PORT: '0', TEMBROLIN_SERVICE_SEED: 'justaname' }, /TEMBROLIN_SERVICE_SEED wants name:token\[:password\]/],
    ]) {
      const child = spawn(process.execPath, [path.join(repoRoot, 'service', 'server.mjs')], {
        env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
      });
      let stderr = '';
      child.stderr.on('data', (d) => { stderr += d; });
      const lines = readline.createInterface({ input: child.stdout });
      const out = [];
      lines.on('line', (l) => out.push(l));
      assert.equal(await new Promise((resolve) => child.on('close', resolve)), 1, JSON.stringify(env));
      assert.match(stderr, message);
      assert.deepEqual(out, []);
    }
  });
});

describe('requests', { timeout: 60000 }, () => {
  let service;
  let ana;
  before(async () => {
    service = await startService();
    ana = await service.addUser({ username: 'ana', email: 'Ana@Example.com', preferred_name: 'Ana' });
  });
  after(async () => { await service?.stop(); });

  const call = (method, pathname, options) => service.request(method, pathname, options);
  const auth = (token) => ({ Authorization: `Bearer ${token}` });

  test('origins: the program and loopback harness pages are allowed by name, everything else is refused', async () => {
    // [origin, allowed]
    const ORIGINS = [
      ['tembrolin://app', true],
      ['http://127.0.0.1:8080', true],
      ['http://127.0.0.1:65535', true],
      ['http://127.0.0.1', false],
      ['http://127.0.0.1:0', false],
      ['http://127.0.0.1:65536', false],
      ['http://127.0.0.1:080', false],
      ['https://127.0.0.1:8080', false],
      ['http://localhost:8080', false],
      ['http://127.0.0.1.evil.example:8080', false],
      ['tembrolin://app.evil', false],
      ['null', false],
      ['https://example.com', false],
    ];
    for (const [origin, allowed] of ORIGINS) {
      const res = await call('GET', '/api/me', { headers: { ...auth(ana.token), Origin: origin } });
      if (allowed) {
        assert.equal(res.status, 200, origin);
        assert.equal(res.headers['access-control-allow-origin'], origin, origin);
        assert.equal(res.headers.vary, 'Origin');
      } else {
        assert.deepEqual([res.status, res.json], [403, { detail: 'Origin not allowed' }], origin);
        assert.equal(res.headers['access-control-allow-origin'], undefined, origin);
      }
      const pre = await call('OPTIONS', '/api/me/usage', {
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
      });
      if (allowed) {
        assert.equal(pre.status, 204, origin);
        assert.equal(pre.headers['access-control-allow-origin'], origin);
        assert.match(pre.headers['access-control-allow-headers'], /Authorization/);
        assert.match(pre.headers['access-control-allow-headers'], /Content-Type/);
        assert.match(pre.headers['access-control-allow-methods'], /POST/);
      } else {
        assert.equal(pre.status, 403, origin);
      }
    }
    // Tools without an Origin get answers but no CORS headers.
    const plain = await call('GET', '/api/me', { headers: auth(ana.token) });
    assert.equal(plain.status, 200);
    assert.equal(plain.headers['access-control-allow-origin'], undefined);
  });

  test('sign-in and errors: every /api/ path wants a valid bearer token; failures are JSON with detail', async () => {
    // [method, path, headers, status, detail]
    const TABLE = [
      ['GET', '/api/me', {}, 401, 'Not authenticated'],
      ['GET', '/api/me', { Authorization: 'Bearer ' }, 401, 'Not authenticated'],
      ['GET', '/api/me', { Authorization: `Basic ${ana.token}` }, 401, 'Not authenticated'],
      ['GET', '/api/me', { Authorization: `Bearer ${ana.token}x` }, 401, 'Not authenticated'],
      ['GET', '/api/memory/status', {}, 401, 'Not authenticated'],
      ['DELETE', '/api/me', {}, 401, 'Not authenticated'],
      ['GET', '/api/nothing/here', auth(ana.token), 404, 'Not found'],
      ['GET', '/elsewhere', {}, 404, 'Not found'],
      ['DELETE', '/api/me', auth(ana.token), 405, 'Method not allowed'],
      ['GET', '/__control/requests', { Origin: 'tembrolin://app' }, 404, 'Not found'],
    ];
    for (const [method, pathname, headers, status, detail] of TABLE) {
      const res = await call(method, pathname, { headers });
      assert.deepEqual([res.status, res.json], [status, { detail }], `${method} ${pathname} ${JSON.stringify(headers)}`);
      assert.match(res.headers['content-type'], /^application\/json/);
      if (status === 401) assert.equal(res.headers['www-authenticate'], 'Bearer');
    }
    const bad = await call('POST', '/__control/users', { body: '{"username":' });
    assert.deepEqual([bad.status, bad.json], [400, { detail: 'Request body is not valid JSON' }]);
    const header = await call('GET', '/api/me', { headers: { authorization: `bearer   ${ana.token}` } });
    assert.equal(header.status, 200, 'the scheme is case-insensitive');
  });

  test('/api/me and /api/me/usage answer for the token\'s own account; a revoked token is refused', async () => {
    const bo = await service.addUser({ username: 'bo' });
    const me = await call('GET', '/api/me', { headers: auth(ana.token) });
    assert.deepEqual(me.json, { id: ana.account.id, username: 'ana', preferred_name: 'Ana', email: 'Ana@Example.com', google: false, apple: false });
    assert.equal((await call('GET', '/api/me', { headers: auth(bo.token) })).json.username, 'bo');

    const fresh = await call('GET', '/api/me/usage', { headers: auth(bo.token) });
    assert.deepEqual(fresh.json, { percent: 0, level: 'ok', resets_on: nextMonthStart(new Date()) });
    await service.setUsage('bo', { percent: 97.5 });
    assert.deepEqual((await call('GET', '/api/me/usage', { headers: auth(bo.token) })).json,
      { percent: 97.5, level: 'err', resets_on: nextMonthStart(new Date()) });
    assert.equal((await call('GET', '/api/me/usage', { headers: auth(ana.token) })).json.percent, 0, 'per account');

    const second = await service.addToken('bo');
    await service.revokeToken(bo.token);
    assert.equal((await call('GET', '/api/me/usage', { headers: auth(bo.token) })).status, 401);
    assert.equal((await call('GET', '/api/me/usage', { headers: auth(second.token) })).status, 200, 'other sessions stay');
  });

  test('account settings: each form\'s refusals, then what it changes', async () => {
    const cy = await service.addUser({ username: 'cy', email: 'cy@example.com' });
    const gil = await service.addUser({ username: 'gil', email: 'gil@example.com', google: true });
    const nomail = await service.addUser({ username: 'nomail' });
    await service.setPassword('cy', 'Old-pass1');
    const post = (token, pathname, body) => call('POST', pathname, { headers: auth(token), body });
    // [who, path, body, status, detail]
    const REFUSED = [
      [cy, '/api/me/music-app', { music_app: 'winamp' }, 400, 'music_app must be one of spotify, apple_music, youtube_music, other.'],
      [cy, '/api/me/preferred-name', { preferred_name: 'x'.repeat(61) }, 400, 'Use at most 60 characters.'],
      [cy, '/api/me/preferred-name', { preferred_name: 7 }, 400, 'preferred_name must be text.'],
      [cy, '/api/me/email', { email: 'not-an-address', password: 'Old-pass1' }, 400, 'Enter a valid email address.'],
      [cy, '/api/me/email', { email: 'new@example.com', password: 'wrong' }, 403, 'That password isn’t right.'],
      [cy, '/api/me/email', { email: 'GIL@example.com', password: 'Old-pass1' }, 409, 'That email is already in use.'],
      [nomail, '/api/me/username', { username: 'nomail2', password: '' }, 400, 'Add an email first.'],
      [cy, '/api/me/username', { username: 'Cy', password: 'Old-pass1' }, 400, 'Use 3 to 20 characters: lowercase letters, numbers, dots or underscores.'],
      [cy, '/api/me/username', { username: 'cy', password: 'Old-pass1' }, 400, 'Use 3 to 20 characters: lowercase letters, numbers, dots or underscores.'],
      [cy, '/api/me/username', { username: 'a'.repeat(21), password: 'Old-pass1' }, 400, 'Use 3 to 20 characters: lowercase letters, numbers, dots or underscores.'],
      [cy, '/api/me/username', { username: 'cy.new', password: 'wrong' }, 403, 'That password isn’t right.'],
      [cy, '/api/me/username', { username: 'cy.new', confirm_email: 'cy@example.com' }, 400, 'Confirm with your password.'],
      [cy, '/api/me/username', { username: 'gil', password: 'Old-pass1' }, 409, 'That username is taken.'],
      [gil, '/api/me/username', { username: 'gil.new', confirm_email: 'other@example.com' }, 403, 'That isn’t the email of this account.'],
      [cy, '/api/me/password', { current: 'wrong', new: 'New-pass1!' }, 403, 'Your current password isn’t right.'],
      ...['short-A', 'alllower-1!', 'ALLUPPER-1!', 'NoSymbol12'].map((weak) =>
        [cy, '/api/me/password', { current: 'Old-pass1', new: weak }, 400, 'At least 8 characters, with a lowercase letter, an uppercase letter and a symbol.']),
    ];
    for (const [who, pathname, body, status, detail] of REFUSED) {
      const res = await post(who.token, pathname, body);
      assert.deepEqual([res.status, res.json], [status, { detail }], `${pathname} ${JSON.stringify(body)}`);
    }
    const me = (token) => call('GET', '/api/me', { headers: auth(token) });
    assert.deepEqual((await me(cy.token)).json, { ...cy.account }, 'refusals change nothing');

    assert.deepEqual((await call('GET', '/api/me/music-app', { headers: auth(cy.token) })).json, { music_app: 'spotify' });
    assert.deepEqual((await post(cy.token, '/api/me/music-app', { music_app: 'other' })).json, { music_app: 'other' });
    assert.deepEqual((await call('GET', '/api/me/devices', { headers: auth(cy.token) })).json, { devices: [] });
    await service.setDevices('cy', [{ label: 'Desk' }]);
    assert.deepEqual((await call('GET', '/api/me/devices', { headers: auth(cy.token) })).json, { devices: [{ label: 'Desk' }] });

    assert.equal((await post(cy.token, '/api/me/preferred-name', { preferred_name: '  Cyan  ' })).json.preferred_name, 'Cyan');
    assert.equal((await post(cy.token, '/api/me/email', { email: ' Cy2@Example.com ', password: 'Old-pass1' })).json.email, 'cy2@example.com');

    const renamed = await post(cy.token, '/api/me/username', { username: 'cy.new', password: 'Old-pass1' });
    assert.equal(renamed.status, 200);
    assert.equal(renamed.json.username, 'cy.new');
    assert.equal((await me(cy.token)).status, 401, 'the old token ends with the rename');
    assert.equal((await me(renamed.json.token)).json.username, 'cy.new');

    const other = await service.addToken('cy.new');
    const changed = await post(renamed.json.token, '/api/me/password', { current: 'Old-pass1', new: 'New-pass1!' });
    assert.deepEqual(Object.keys(changed.json), ['token']);
    for (const old of [renamed.json.token, other.token]) assert.equal((await me(old)).status, 401, 'every other session ends');
    assert.equal((await me(changed.json.token)).status, 200);

    const gilRenamed = await post(gil.token, '/api/me/username', { username: 'gil.new', confirm_email: ' GIL@example.com ' });
    assert.equal(gilRenamed.json.username, 'gil.new', 'a Google account confirms with its address');
  });

  test('usage level and reset day', () => {
    assert.deepEqual([0, 74.9, 75, 89.9, 90, 100].map(usageLevel), ['ok', 'ok', 'warn', 'warn', 'err', 'err']);
    assert.equal(nextMonthStart(new Date('2026-01-31T23:59:59Z')), '2026-02-01');
    assert.equal(nextMonthStart(new Date('2026-12-15T00:00:00Z')), '2027-01-01');
  });

  test('faults answer the next requests to their path and then stop', async () => {
    await service.addFault({ path: '/api/me', method: 'GET', status: 503, text: '<h1>down</h1>', times: 2 });
    const seen = [];
    for (let i = 0; i < 3; i++) {
      const res = await call('GET', '/api/me', { headers: { ...auth(ana.token), Origin: 'tembrolin://app' } });
      seen.push([res.status, res.headers['content-type'].split(';')[0], res.headers['access-control-allow-origin']]);
    }
    assert.deepEqual(seen, [
      [503, 'text/html', 'tembrolin://app'],
      [503, 'text/html', 'tembrolin://app'],
      [200, 'application/json', 'tembrolin://app'],
    ]);
  });
});

describe('sockets', { timeout: 60000 }, () => {
  let service;
  before(async () => {
    service = await createService({ log: () => {} });
    service.sockets.route('/ws/test', (ws, { url }) => {
      ws.send(JSON.stringify({ type: 'hello', query: url.search }));
      ws.on('message', (data) => ws.send(data.toString().toUpperCase()));
    });
    await service.listen(0);
  });
  after(async () => { await service?.close(); });

  // Resolves the first message, or rejects with the refusal's status.
  function open(pathname, headers = {}) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`wss://127.0.0.1:${service.port}${pathname}`, { ca: service.cert, headers });
      ws.once('message', (data) => resolve({ ws, first: JSON.parse(data.toString()) }));
      ws.once('unexpected-response', (_, res) => { reject(new Error(`HTTP ${res.statusCode}`)); ws.terminate(); });
      ws.once('error', reject);
    });
  }

  test('a socket path answers over TLS; unknown paths and foreign origins are refused', async () => {
    const { ws, first } = await open('/ws/test?token=abc', { Origin: 'tembrolin://app' });
    assert.deepEqual(first, { type: 'hello', query: '?token=abc' });
    const echoed = new Promise((resolve) => ws.once('message', (d) => resolve(d.toString())));
    ws.send('ping');
    assert.equal(await echoed, 'PING');
    ws.close();
    await assert.rejects(open('/ws/none', { Origin: 'tembrolin://app' }), /HTTP 404/);
    await assert.rejects(open('/ws/test', { Origin: 'https://example.com' }), /HTTP 403/);
    const plain = await open('/ws/test');
    plain.ws.close();
  });

  test('a client that trusts another certificate cannot connect', async () => {
    const other = await createService({ log: () => {} });
    await assert.rejects(new Promise((resolve, reject) => {
      const ws = new WebSocket(`wss://127.0.0.1:${service.port}/ws/test`, { ca: other.cert });
      ws.once('open', resolve);
      ws.once('error', reject);
    }), /self.signed|certificate/i);
    const res = await request(service.url, other.cert, 'GET', '/api/health').catch((e) => e);
    assert.ok(res instanceof Error && /self.signed|certificate/i.test(res.code + res.message));
  });
});
