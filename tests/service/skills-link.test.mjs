// The skills link "/ws/bridge" over real TLS: the token check, what it
// records and the hooks that send calls and automation actions and close it.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';

import { startService } from '../lib/service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });
beforeEach(async () => { await service.reset(); });

function link(token, label = 'Desk') {
  const url = `wss://127.0.0.1:${service.port}/ws/bridge?token=${encodeURIComponent(token)}&label=${encodeURIComponent(label)}`;
  const ws = new WebSocket(url, { ca: service.cert });
  const got = [];
  let notify = () => {};
  ws.on('message', (data) => { got.push(JSON.parse(data.toString())); notify(); });
  ws.on('error', () => {});
  const opened = new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const closed = new Promise((resolve) => ws.once('close', (code) => resolve(code)));
  const next = () => new Promise((resolve) => {
    if (got.length) return resolve(got.shift());
    notify = () => { notify = () => {}; resolve(got.shift()); };
  });
  return { ws, opened, closed, next };
}

async function received(match) {
  for (;;) {
    const events = await service.bridgeReceived();
    const found = events.filter(match);
    if (found.length) return found;
    await new Promise((resolve) => setImmediate(resolve));
  }
}

test('an unknown token is closed with 4001; a known one is recorded with its label', async () => {
  const refused = link('nobody');
  assert.equal(await refused.closed, 4001);
  const { token } = await service.addUser({ username: 'ana' });
  const ok = link(token, 'Ana’s desk');
  await ok.opened;
  const opens = await received((e) => e.event === 'open' && e.token === token);
  assert.equal(opens[0].label, 'Ana’s desk');
  ok.ws.send(JSON.stringify({ type: 'hello', caps: ['music'] }));
  ok.ws.send('not json');
  assert.deepEqual((await received((e) => e.frame?.type === 'hello'))[0].frame, { type: 'hello', caps: ['music'] });
  assert.deepEqual((await received((e) => 'text' in e))[0].text, 'not json');
  const devices = async () => (await service.request('GET', '/api/me/devices',
    { headers: { Authorization: `Bearer ${token}` } })).json.devices;
  assert.deepEqual(await devices(), [{ label: 'Ana’s desk' }]);
  ok.ws.close();
  await received((e) => e.event === 'close');
  assert.deepEqual(await devices(), []);
});

test('the hooks send calls and automation actions as given, and close with any code', async () => {
  const { token } = await service.addUser({ username: 'ben' });
  const a = link(token);
  await a.opened;
  const call = await service.bridgeCall({ path: '/music.duck', payload: null });
  assert.equal(call.sockets, 1);
  assert.deepEqual(await a.next(), { type: 'call', request_id: call.request_id, path: '/music.duck', payload: null });
  await service.bridgeCall({ path: '/x', request_id: 7 });
  assert.deepEqual(await a.next(), { type: 'call', request_id: 7, path: '/x' });
  await service.bridgeAutomation({ id: 42, action: { type: 'zib_says', text: 'hi' } });
  assert.deepEqual(await a.next(), { type: 'automation_run', id: 42, action: { type: 'zib_says', text: 'hi' } });
  await service.bridgeSend([{ type: 'anything' }]);
  assert.deepEqual(await a.next(), { type: 'anything' });
  assert.deepEqual(await service.bridgeClose(4001), { sockets: 1 });
  assert.equal(await a.closed, 4001);
  await received((e) => e.event === 'close' && e.code === 4001);

  const b = link(token);
  await b.opened;
  await service.bridgeClose(1006);
  assert.equal(await b.closed, 1006);
  await assert.rejects(service.bridgeClose(99), /HTTP 400/);
});
