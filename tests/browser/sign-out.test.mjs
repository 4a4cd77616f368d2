// Signing out of the dashboard in Chromium against the harness (the real
// native core) and the local companion service: whichever way the session
// ends, the page is left as one where nobody ever signed in.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPageStack, stopPageStack } from '../lib/page-stack.mjs';


let browser;
let harness;
let service;

before(async () => {
  ({ browser, harness, service } = await startPageStack());
});
after(() => stopPageStack({ browser, harness, service }));

let context;
let errors;

async function newContext() {
  const made = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 820 } });
  await made.grantPermissions(['local-network-access']);
  return made;
}

beforeEach(async () => {
  await service.reset();
  context = await newContext();
  errors = [];
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

// The dashboard with its local storage seeded once per tab, so a reload is a
// restart with what the last run stored.
async function openDashboard(storage = {}, within = context) {
  const page = await within.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.clock.install();
  await page.addInitScript((storage) => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.clear();
      for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    }
    window.__signedOut = 0;
    const watch = () => {
      if (!window.__SHELL__) return setTimeout(watch, 0);
      window.__SHELL__.event.listen('signed-out', () => { window.__signedOut++; });
    };
    watch();
  }, storage);
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await loaded(page);
  return page;
}

const loaded = (page) => page.waitForFunction(() => window.Vonu && window.Vonu.desk && Object.keys(window.Vonu.settings).length > 0);
const connected = (page) => page.waitForFunction(() => document.getElementById('connText').textContent === 'Connected');
const signedOut = (page) => page.waitForFunction(() => window.__signedOut > 0 && !document.getElementById('loginView').hidden);

// Everything the signed-in state fills, as the page shows it.
const traces = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id).checkVisibility();
  return {
    chip: { shown: shown('acctBtn'), initial: $('acctAv').textContent, name: $('acctName').textContent },
    menu: {
      shown: shown('acctMenu'), expanded: $('acctBtn').getAttribute('aria-expanded'),
      initial: $('menuAv').textContent, name: $('menuName').textContent, line: $('menuSub').textContent,
      usage: $('menuUsage').innerHTML,
    },
    conversation: Array.from($('msgs').children).map((el) => el.className),
    send: [$('sendBtn').disabled, $('sendBtn').getAttribute('aria-label'), $('sendBtn').className],
    connection: [$('connDot').className, $('connText').textContent],
    where: [$('whereEmotion').textContent, document.documentElement.style.getPropertyValue('--emotion-current'),
      $('whereCard').getAttribute('data-speaking'), $('whereSpeaking').textContent],
    mic: $('micBtn').className,
    card: [shown('loginView'), $('loginErr').textContent],
  };
});

// Nothing of the account anywhere in the document, attributes included.
const mentions = (page, words) => page.evaluate((words) => {
  const html = document.documentElement.outerHTML.toLowerCase();
  return words.filter((w) => html.includes(w.toLowerCase()));
}, words);

// A context of its own: the test's pages share their local storage.
let pristine;
async function neverSignedIn() {
  if (!pristine) {
    const own = await newContext();
    try {
      const page = await openDashboard({}, own);
      await page.waitForFunction(() => !document.getElementById('loginView').hidden);
      pristine = await traces(page);
    } finally {
      await own.close();
    }
  }
  return pristine;
}

// A session with something in every place: the account and its usage, the
// menu open, an emotion, a reply streaming with a tool running.
async function busySession(username) {
  const { token } = await service.addUser({ username, email: `${username}@example.com` });
  await service.setUsage(username, { percent: 61 });
  const page = await openDashboard({ 'vonu.app.token': token });
  await connected(page);
  await page.waitForFunction((email) => document.getElementById('menuSub').textContent === email, `${username}@example.com`);
  await page.click('#acctBtn');
  await page.waitForFunction(() => document.getElementById('menuUsage').textContent.includes('61% used'));
  const { sockets } = await service.conversationSend([
    { type: 'emotion', label: 'happy' },
    { type: 'tool_call', name: 'web_search', status: 'running' },
    { type: 'assistant_text_delta', delta: `Hello ${username}` },
  ]);
  assert.equal(sockets, 1);
  await page.waitForFunction(() => document.querySelector('#msgs .caret') && document.querySelector('#msgs .pill.running'));
  const during = await traces(page);
  assert.deepEqual([during.chip, during.menu.shown, during.where[0]],
    [{ shown: true, initial: username[0].toUpperCase(), name: username }, true, 'feeling happy'], 'the session filled the page');
  return { page, token };
}

describe('signing out', { timeout: 60000 }, () => {
  test('a restart with a stored token the service no longer accepts shows the card and nothing of the account', async () => {
    const { token } = await service.addUser({ username: 'newcomer', email: 'newcomer@example.com' });
    await service.setUsage('newcomer', { percent: 12 });
    const page = await openDashboard({ 'vonu.app.token': token });
    await connected(page);
    await page.waitForFunction(() => document.getElementById('acctName').textContent === 'newcomer');
    assert.equal(await page.textContent('#acctAv'), 'N');

    await service.revokeToken(token);
    await page.reload();
    await loaded(page);
    await signedOut(page);
    // The refused socket's own sign-out, 1500 ms after its 4001, finds the session over.
    await page.clock.runFor(2000);
    await page.evaluate(() => window.__SHELL__.core.invoke('get_settings'));

    assert.deepEqual(await traces(page), await neverSignedIn());
    assert.deepEqual(await mentions(page, ['newcomer']), []);
    assert.equal(await page.isVisible('#acctBtn'), false, 'no chip that opens nothing');
    assert.equal(await page.evaluate(() => window.__signedOut), 1);
    assert.equal(await page.evaluate(() => Vonu.usage), null);
    // The user name stays stored for the next sign-in; only the token went.
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('vonu.app.token'), localStorage.getItem('vonu.app.user')]),
      [null, 'newcomer']);
  });

  // [road, how the session ends]
  const ROADS = [
    ['an HTTP 401 under /api/me/', async (page, token) => {
      await service.revokeToken(token);
      // Opening the menu again asks for the usage.
      await page.click('#acctBtn');
      await page.click('#acctBtn');
    }],
    ['the conversation socket closed with 4001', async (page) => {
      await service.conversationClose(4001);
      // The closed socket ends the streamed reply; the sign-out waits 1500 ms.
      await page.waitForFunction(() => !document.querySelector('#msgs .caret'));
      await page.clock.runFor(1500);
    }],
    ['the account menu', async (page) => {
      await page.click('#acctMenu [data-sign-out]');
    }],
  ];

  for (const [road, end] of ROADS) {
    test(`by ${road}: the page is as if nobody had signed in`, async () => {
      const username = 'ruby';
      const { page, token } = await busySession(username);
      await end(page, token);
      await signedOut(page);
      assert.deepEqual(await traces(page), await neverSignedIn(), road);
      assert.deepEqual(await mentions(page, [username, `${username}@example.com`, '61%']), [], road);

      // Neither what was still on its way for the old session nor the next
      // settings record brings anything back.
      await page.clock.runFor(2000);
      await page.evaluate(() => Vonu.setSetting({ volume: 0.5 }));
      assert.deepEqual(await traces(page), await neverSignedIn(), road);
      assert.equal(await page.evaluate(() => window.__signedOut), 1, road);
    });
  }
});
