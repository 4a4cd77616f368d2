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
