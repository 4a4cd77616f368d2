// The service's records behind the dashboard's widgets: tasks and their
// categories, thoughts per language, the apps switch, the catalogue and the
// installed apps, and their test hooks.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startService } from '../lib/service.mjs';

let service;
let call;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

async function signedIn(username) {
  const { token } = await service.addUser({ username });
  return (method, path, body) => service.request(method, path, { headers: { Authorization: `Bearer ${token}` }, body });
}

beforeEach(async () => {
  await service.reset();
  call = await signedIn('ana');
});

describe('tasks', () => {
  test('added, ticked, moved and removed; each answer is the record as it stands', async () => {
    const cat = await call('POST', '/api/me/categories', { name: '  Home ' });
    assert.equal(cat.status, 201);
    assert.equal(cat.json.name, 'Home');
    const added = await call('POST', '/api/me/tasks', { text: ' Water the plants ', category: cat.json.id, date: '2026-05-01', time: '09:30' });
    assert.equal(added.status, 201);
    assert.deepEqual({ ...added.json, id: undefined, created_at: undefined }, {
      id: undefined, text: 'Water the plants', category: cat.json.id, date: '2026-05-01', time: '09:30', tz: '', due_utc: null,
      done: false, created_at: undefined,
    });
    const id = added.json.id;
    assert.equal((await call('PATCH', `/api/me/tasks/${id}`, { done: true })).json.done, true);
    const moved = await call('PATCH', `/api/me/tasks/${id}`, { date: '2026-05-02', time: null });
    assert.deepEqual([moved.json.date, moved.json.time, moved.json.done], ['2026-05-02', null, true]);
    assert.equal((await call('DELETE', `/api/me/tasks/${id}`)).status, 200);
    assert.deepEqual((await call('GET', '/api/me/tasks')).json, { categories: [cat.json], tasks: [] });
    assert.equal((await call('DELETE', `/api/me/tasks/${id}`)).status, 404);
  });

  test('refused: blank text, a time without a date, bad dates and times, an unknown category', async () => {
    for (const body of [
      { text: '   ' }, { text: 'x', time: '10:00' }, { text: 'x', date: '2026-5-1' }, { text: 'x', date: '2026-05-01', time: '24:00' },
      { text: 'x', category: 'nope' },
    ]) {
      const res = await call('POST', '/api/me/tasks', body);
      assert.equal(res.status, 422, JSON.stringify(body));
      assert.equal(typeof res.json.detail, 'string');
    }
    assert.deepEqual((await call('GET', '/api/me/tasks')).json.tasks, []);
  });

  test('deleting a category keeps its tasks without one; another account sees none of it', async () => {
    const cat = (await call('POST', '/api/me/categories', { name: 'Work' })).json;
    const task = (await call('POST', '/api/me/tasks', { text: 'Notes', category: cat.id })).json;
    assert.equal((await call('DELETE', `/api/me/categories/${cat.id}`)).status, 200);
    const after = (await call('GET', '/api/me/tasks')).json;
    assert.deepEqual(after.categories, []);
    assert.equal(after.tasks.find((t) => t.id === task.id).category, null);
    const bo = await signedIn('bo');
    assert.deepEqual((await bo('GET', '/api/me/tasks')).json, { categories: [], tasks: [] });
  });

  test('the hook replaces an account\'s lists and reads them back', async () => {
    await service.setTasks('ana', { categories: [{ id: 'c1', name: 'Home' }], tasks: [{ id: 't1', text: 'Seeded', time: '08:00' }] });
    const { tasks } = (await call('GET', '/api/me/tasks')).json;
    assert.deepEqual([tasks[0].id, tasks[0].text, tasks[0].date, tasks[0].time, tasks[0].done], ['t1', 'Seeded', null, '08:00', false]);
    assert.deepEqual((await service.tasks('ana')).tasks.map((t) => t.id), ['t1']);
  });
});

test('thoughts come in the language asked for, at most the limit', async () => {
  await service.setThoughts('ana', {
    en: [{ text: 'one', kind: 'hope', at: '2026-01-02T10:00:00Z' }, { text: 'two', kind: 'worry', at: null }],
    es: [{ text: 'uno', kind: 'hope', at: null }],
  });
  assert.deepEqual((await call('GET', '/api/me/thoughts?limit=1&lang=en')).json.thoughts,
    [{ text: 'one', kind: 'hope', at: '2026-01-02T10:00:00Z' }]);
  assert.deepEqual((await call('GET', '/api/me/thoughts?limit=20&lang=es')).json.thoughts.map((t) => t.text), ['uno']);
  assert.deepEqual((await call('GET', '/api/me/thoughts?limit=20&lang=ja')).json.thoughts, []);
  assert.equal((await service.request('GET', '/api/me/thoughts')).status, 401);
});

describe('apps', () => {
  const catalog = [
    { id: 'timer', name: { en: 'Timer' }, version: '2', sizes: ['s', 'w2'], default_size: 'w2' },
    { id: 'notes', name: { en: 'Notes' }, version: '1', sizes: ['t'] },
  ];

  test('the switch is read without a session; off until the hook turns it on', async () => {
    assert.deepEqual((await service.request('GET', '/api/features')).json, { apps: false });
    await service.setFeatures({ apps: true });
    assert.deepEqual((await service.request('GET', '/api/features')).json, { apps: true });
  });

  test('added with the catalogue\'s size, sizes stored, removed; each answer is the installed list', async () => {
    await service.setCatalog(catalog);
    assert.deepEqual((await call('GET', '/api/apps/catalog')).json.apps, catalog);
    const added = await call('POST', '/api/me/apps', { id: 'timer' });
    assert.equal(added.status, 200);
    assert.deepEqual(added.json.installed.map((e) => [e.id, e.size, e.version]), [['timer', 'w2', '2']]);
    assert.ok(!Number.isNaN(Date.parse(added.json.installed[0].added_at)));
    await call('POST', '/api/me/apps', { id: 'notes' });
    const sized = await call('PUT', '/api/me/apps', { installed: [{ id: 'timer', size: 's' }, { id: 'gone', size: 'l' }] });
    assert.deepEqual(sized.json.installed.map((e) => [e.id, e.size]), [['timer', 's'], ['notes', 't']]);
    const removed = await call('DELETE', '/api/me/apps/timer');
    assert.deepEqual(removed.json.installed.map((e) => e.id), ['notes']);
    assert.equal((await call('POST', '/api/me/apps', { id: 'nope' })).status, 404);
  });

  test('a full list answers 409', async () => {
    const many = Array.from({ length: 9 }, (_, i) => ({ id: `a${i}`, name: { en: `A${i}` }, version: '1' }));
    await service.setCatalog(many);
    await service.setInstalled('ana', many.slice(0, 8).map((a) => ({ id: a.id, size: 's', added_at: '2026-01-01T00:00:00Z', version: '1' })));
    const res = await call('POST', '/api/me/apps', { id: 'a8' });
    assert.equal(res.status, 409);
    assert.equal((await call('GET', '/api/me/apps')).json.installed.length, 8);
  });
});

test('with TEMBROLIN_SERVICE_DEMO every account starts with reminders and thoughts in each language', async () => {
  const demo = await startService({ env: { TEMBROLIN_SERVICE_DEMO: '1', TEMBROLIN_SERVICE_SEED: 'demo:demo-token' } });
  try {
    const get = (path) => demo.request('GET', path, { headers: { Authorization: 'Bearer demo-token' } });
    const { tasks, categories } = (await get('/api/me/tasks')).json;
    assert.ok(tasks.some((t) => !t.done && t.time) && tasks.some((t) => t.done), 'timed open reminders and a done one');
    assert.ok(tasks.every((t) => !t.category || categories.some((c) => c.id === t.category)));
    for (const lang of ['en', 'es', 'ja']) assert.ok((await get(`/api/me/thoughts?lang=${lang}`)).json.thoughts.length > 0, lang);
  } finally {
    await demo.stop();
  }
});
