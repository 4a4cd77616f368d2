// The service's memory of an account: the map, days, creations, the
// access log, the pause switch, the export behind the password and
// deleting everything.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { startService } from '../lib/service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

const MEMORY = {
  nodes: [
    { id: 'a', name: 'Tea', type: 'preference', mass: 3, summary: 'Green', facts: [{ text: 'said so', day: '2026-03-01' }] },
    { id: 'b', name: 'Old', type: 'topic', mass: 1, archived: true },
    { id: 'c/d', name: 'Slash', type: 'place', mass: 1 },
  ],
  edges: [{ from_id: 'a', to_id: 'b' }, { from_id: 'a', to_id: 'c/d' }],
  days: [
    { day: '2026-03-01', summary: 'First', folded_at: '2026-03-02T01:00:00Z', page: 'p1' },
    { day: '2026-03-02', summary: '', notes: [{ id: 'n1', text: 'hi', ts: 1772400000 }], page: 'hi' },
  ],
  creations: [{ id: 'k', title: 'Poem', kind: 'poem', day: '2026-03-01', text: 'roses' }],
};

let call;
beforeEach(async () => {
  await service.reset();
  const { token } = await service.addUser({ username: 'ana' });
  await service.setMemory('ana', MEMORY);
  await service.setPassword('ana', 'open sesame');
  call = (method, path, body) => service.request(method, path, { headers: { Authorization: `Bearer ${token}` }, body });
});

test('reading: status counts, the map with and without faded ones, days newest first, details, and encoded ids', async () => {
  assert.deepEqual((await call('GET', '/api/memory/status')).json, { paused: false, counts: { nodes: 2, days: 2, creations: 1 } });
  assert.deepEqual((await call('GET', '/api/memory/map')).json.nodes.map((n) => n.id), ['a', 'c/d']);
  assert.deepEqual((await call('GET', '/api/memory/map?include_archived=true')).json.nodes.map((n) => n.id), ['a', 'b', 'c/d']);
  assert.deepEqual((await call('GET', '/api/memory/days')).json.days.map((d) => d.day), ['2026-03-02', '2026-03-01']);
  assert.deepEqual((await call('GET', '/api/memory/days/2026-03-02')).json.notes.map((n) => n.text), ['hi']);
  const node = (await call('GET', `/api/memory/nodes/${encodeURIComponent('c/d')}`)).json;
  assert.equal(node.name, 'Slash');
  assert.equal((await call('GET', '/api/memory/creations/k')).json.text, 'roses');
  assert.equal((await call('GET', '/api/memory/nodes/zz')).status, 404);
  const other = await service.addUser({ username: 'bo' });
  const asBo = await service.request('GET', '/api/memory/map', { headers: { Authorization: `Bearer ${other.token}` } });
  assert.deepEqual(asBo.json, { nodes: [], edges: [] }, 'another account sees none of it');
});

test('editing and forgetting: name, pin and fade, a blank name refused; forgetting a node takes its links', async () => {
  assert.equal((await call('PATCH', '/api/memory/nodes/a', { name: '  Matcha ', summary: 'Whisked' })).json.name, 'Matcha');
  assert.equal((await call('PATCH', '/api/memory/nodes/a', { pinned: true })).json.pinned, true);
  assert.equal((await call('PATCH', '/api/memory/nodes/a', { archived: true })).json.archived, true);
  assert.equal((await call('PATCH', '/api/memory/nodes/a', { name: '  ' })).status, 422);
  assert.equal((await call('DELETE', '/api/memory/nodes/a')).status, 200);
  const kept = await service.memory('ana');
  assert.deepEqual([kept.nodes.map((n) => n.id), kept.edges], [['b', 'c/d'], []]);
  assert.equal((await call('DELETE', '/api/memory/days/2026-03-01')).status, 200);
  assert.equal((await call('DELETE', '/api/memory/creations/k')).status, 200);
  assert.deepEqual((await call('GET', '/api/memory/status')).json.counts, { nodes: 1, days: 1, creations: 0 });
});

test('pause is logged; the export wants the password, its token works once; delete-all wants the password and DELETE', async () => {
  assert.deepEqual((await call('POST', '/api/memory/pause', { paused: true })).json, { paused: true });
  assert.equal((await call('POST', '/api/memory/pause', { paused: 'yes' })).status, 422);
  assert.equal((await call('POST', '/api/memory/export', { password: 'wrong' })).status, 403);
  assert.equal((await call('POST', '/api/memory/export', {})).status, 403);
  const { token } = (await call('POST', '/api/memory/export', { password: 'open sesame' })).json;
  const whole = await call('GET', `/api/memory/export/${token}`);
  assert.equal(whole.status, 200);
  assert.deepEqual(whole.json.nodes.map((n) => n.id), ['a', 'b', 'c/d']);
  assert.equal((await call('GET', `/api/memory/export/${token}`)).status, 404, 'one download per token');
  const log = (await call('GET', '/api/memory/access-log')).json.log.map((e) => [e.actor, e.action]);
  assert.deepEqual(log, [['you', 'downloaded everything'], ['you', 'paused memory']]);

  assert.equal((await call('POST', '/api/memory/delete-all', { password: 'wrong', confirm: 'DELETE' })).status, 403);
  assert.equal((await call('POST', '/api/memory/delete-all', { password: 'open sesame', confirm: 'delete' })).status, 422);
  assert.equal((await call('GET', '/api/memory/status')).json.counts.nodes, 2, 'nothing went');
  assert.equal((await call('POST', '/api/memory/delete-all', { password: 'open sesame', confirm: 'DELETE' })).status, 200);
  assert.deepEqual((await call('GET', '/api/memory/status')).json, { paused: true, counts: { nodes: 0, days: 0, creations: 0 } });
});

test('an account without a password can never export', async () => {
  const { token } = await service.addUser({ username: 'cy' });
  const res = await service.request('POST', '/api/memory/export', { headers: { Authorization: `Bearer ${token}` }, body: { password: '' } });
  assert.equal(res.status, 403);
});
