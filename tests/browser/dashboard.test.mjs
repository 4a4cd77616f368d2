// The dashboard page in Chromium against the harness (the real native core)
// and the local companion service: the shell (emotion, menu, bored timer)
// and every way of signing in.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { PNG } from 'pngjs';

import { launchBrowser } from '../lib/browser.mjs';
import { pauseClock } from '../lib/clock.mjs';
import { startHarness } from '../lib/harness.mjs';
import { commonestColour } from '../lib/pixels.mjs';
import { routeServiceTo, startService } from '../lib/service.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const shots = path.join(repoRoot, 'build', 'screenshots', 'dashboard');

let browser;
let harness;
let service;

// The page's service is a port where nothing listens: its requests are routed
// to the test's service, and its conversation socket, which a route cannot
// carry, stays unconnected instead of reaching a service another run keeps at
// the built address (whose 4001 for an unknown token signs the page out).
const NOWHERE = '127.0.0.1:9';
before(async () => {
  [browser, harness, service] = await Promise.all([
    launchBrowser(), startHarness({ args: ['--service-host', NOWHERE] }), startService()]);
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop()]);
});

async function control(method, pathname, body) {
  const res = await service.request(method, `/__control/${pathname}`, { body });
  assert.ok(res.status >= 200 && res.status < 300, `${pathname}: ${res.status} ${res.text}`);
  return res.json;
}

let context;
let errors;

beforeEach(async () => {
  await service.reset();
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 820 } });
  await context.grantPermissions(['local-network-access']);
  await routeServiceTo(context, service, `https://${NOWHERE}`);
  errors = [];
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

// The dashboard as the harness serves it, optionally signed in already.
async function openDashboard({ token, clock } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  if (clock) await page.clock.install();
  await page.addInitScript((token) => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.clear();
      if (token) localStorage.setItem('vonu.app.token', token);
    }
    window.__emitted = [];
    const watch = () => {
      if (!window.__SHELL__) return setTimeout(watch, 0);
      for (const name of ['vonu-emotion', 'signed-in', 'signed-out']) {
        window.__SHELL__.event.listen(name, (e) => window.__emitted.push([name, e.payload]));
      }
    };
    watch();
  }, token || null);
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await page.waitForFunction(() => window.Vonu && window.Vonu.desk && Object.keys(window.Vonu.settings).length > 0);
  return page;
}

const visible = (page, id) => page.evaluate((id) => {
  const el = document.getElementById(id);
  return !!el && el.offsetParent !== null;
}, id);
const text = (page, sel) => page.locator(sel).innerText();
const token = (page) => page.evaluate(() => localStorage.getItem('vonu.app.token'));
const signedInAs = async (page, name) => {
  await page.waitForFunction(() => document.getElementById('loginView').hidden);
  await page.waitForFunction((name) => document.getElementById('acctName').textContent === name, name);
};

describe('page shell', { timeout: 60000 }, () => {
  test('emoKey maps the 15 keys and 4 aliases, own properties only; setEmotion shows and sends the raw label', async () => {
    const page = await openDashboard();
    const TABLE = [
      ['flustered', 'shy'], ['tsundere', 'pouty'], ['concerned', 'worried'], ['thinking', 'thoughtful'],
      ['bored', 'bored'], ['neutral', 'neutral'], ['happy', 'happy'], ['shy', 'shy'],
      ['Happy', 'neutral'], ['confused', 'neutral'], ['', 'neutral'],
      ['constructor', 'neutral'], ['__proto__', 'neutral'], ['toString', 'neutral'], ['hasOwnProperty', 'neutral'],
    ];
    for (const [label, key] of TABLE) assert.equal(await page.evaluate((l) => Vonu.desk.emoKey(l), label), key, label);

    await page.evaluate(() => { window.__emitted = []; Vonu.desk.setEmotion('confused'); });
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--emotion-current')), 'var(--emotion-neutral)');
    assert.equal(await text(page, '#whereEmotion'), 'feeling confused');
    await page.evaluate(() => Vonu.desk.setEmotion('flustered'));
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--emotion-current')), 'var(--emotion-shy)');
    await page.evaluate(() => Vonu.desk.setEmotion(''));
    assert.equal(await page.evaluate(() => Vonu.desk.state().emotion), 'neutral');
    await page.waitForFunction(() => window.__emitted.filter((e) => e[0] === 'vonu-emotion').length === 3);
    assert.deepEqual(await page.evaluate(() => window.__emitted.filter((e) => e[0] === 'vonu-emotion').map((e) => e[1])),
      ['confused', 'flustered', 'neutral']);
  });

  test('bored after 15 quiet minutes while signed in, at the next 30-second tick; a head pat ends it', async () => {
    const ana = await service.addUser({ username: 'ana' });
    const page = await openDashboard({ token: ana.token, clock: true });
    await signedInAs(page, 'ana');
    const paused = await pauseClock(page);
    const POLL = { polling: 50 };
    // What the page knows, to say why it is not bored when it should be.
    const state = () => page.evaluate(() => ({ ...Vonu.desk.state(), now: Date.now(),
      speaking: Vonu.desk.live.speaking, listening: Vonu.desk.live.listening, token: !!Vonu.token(),
      emitted: window.__emitted.filter((e) => e[0] !== 'vonu-emotion') }));
    // The ticks count from the page's start, where the quiet began too; a pat
    // 10 s after a tick makes the 15 minutes end 20 s before the next one.
    const start = (await state()).lastInteraction;
    const patAt = start + 30000 * (Math.ceil((paused - start) / 30000) + 1) + 10000;
    await page.clock.runFor(patAt - paused);
    await page.evaluate(() => __SHELL__.event.emit('mate-pat', null));
    await page.waitForFunction((at) => Vonu.desk.state().lastInteraction === at, patAt, POLL);

    await page.clock.runFor(15 * 60 * 1000 + 1000);
    let seen = await state();
    assert.equal(seen.emotion, 'neutral', JSON.stringify(seen));
    await page.clock.runFor(19500);
    seen = await state();
    assert.equal(seen.emotion, 'bored', JSON.stringify(seen));
    await page.evaluate(() => __SHELL__.event.emit('mate-pat', null));
    await page.waitForFunction(() => Vonu.desk.state().emotion === 'neutral', null, POLL);

    // Signed out, the quiet never turns into boredom.
    await page.evaluate(() => Vonu.signOut());
    await page.waitForFunction(() => !document.getElementById('loginView').hidden, null, POLL);
    await page.clock.runFor(40 * 60 * 1000);
    assert.equal(await page.evaluate(() => Vonu.desk.state().emotion), 'neutral');
  });

  test('the account menu: toggles, focuses its first item, arrows wrap, Escape and outside clicks close it', async () => {
    const ana = await service.addUser({ username: 'ana', email: 'ana@example.com' });
    await service.setUsage('ana', { percent: 42 });
    const page = await openDashboard({ token: ana.token });
    await signedInAs(page, 'ana');
    const focused = () => page.evaluate(() => document.activeElement.textContent.trim());
    const expanded = () => page.getAttribute('#acctBtn', 'aria-expanded');

    await page.click('#acctBtn');
    assert.equal(await expanded(), 'true');
    assert.equal(await focused(), 'Settings…Ctrl+,');
    await page.waitForFunction(() => document.getElementById('menuUsage').textContent.includes('42% used'));
    assert.equal(await text(page, '#menuSub'), 'ana@example.com');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'Quit TembrolinCtrl+Q');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Settings…Ctrl+,');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), "Zib's memory");
    await page.keyboard.press('Escape');
    assert.equal(await expanded(), 'false');
    assert.equal(await visible(page, 'acctMenu'), false);

    await page.click('#acctBtn');
    await page.mouse.click(600, 400);
    assert.equal(await expanded(), 'false');
    await page.click('#acctBtn');
    await page.click('#acctBtn');
    assert.equal(await expanded(), 'false');
  });

  test('settings: glow off with the battery saver, the chip and menu follow the mascot', async () => {
    const page = await openDashboard();
    const apply = (patch) => page.evaluate((p) => Vonu.applySettings(Object.assign({}, Vonu.settings, p)), patch);
    const glow = () => page.evaluate(() => document.body.classList.contains('emotion-glow'));
    await apply({ emotion_glow: true, battery_saver: false, mate_enabled: true, corner: 'bottom-left', movable: false });
    assert.equal(await glow(), true);
    assert.equal(await text(page, '#whereChipText'), 'bottom left');
    await apply({ battery_saver: true });
    assert.equal(await glow(), false);
    await apply({ movable: true, custom_pos: [10, 20] });
    assert.equal(await text(page, '#whereChipText'), 'on your desktop');
    await apply({ mate_enabled: false });
    assert.equal(await page.getAttribute('#whereChip', 'class'), 'chip');
    assert.equal(await text(page, '#whereChipText'), 'hidden');
    assert.equal(await page.evaluate(() => document.getElementById('menuMateText').textContent), 'Show Zib on the desktop');
  });

  // Drawn in steps so the engine draws a few frames a second, the breathing
  // must still look like 4.2 s of ease-in-out there and back; the spots step
  // only on frames the edge draws anyway.
  test('the edge, sign-in and where glows breathe on the ease-in-out curve, in small steps, a few a cycle, on the edge\'s frames', async () => {
    const page = await openDashboard();
    // Sampled in each animation's own time, every 2 ms of a cycle.
    const sample = () => page.evaluate(() => {
      const read = {
        'edge-breathe': (el) => Number(getComputedStyle(el).opacity),
        'edge-breathe-fine': (el) => Number(getComputedStyle(el).opacity),
        breathe: (el) => Number(/^matrix\(([^,]+),/.exec(getComputedStyle(el).transform)[1]),
      };
      const out = {};
      for (const a of document.getAnimations()) {
        const el = a.effect.target;
        const key = `${a.animationName} on ${el.className || el.tagName}`;
        if (!read[a.animationName] || out[key] || !el.getClientRects().length) continue;
        a.pause();
        const { delay, duration } = a.effect.getTiming();
        const values = [];
        // A cycle later, as nothing shows before the page's time 0.
        for (let t = 0; t < 4200; t += 2) {
          a.currentTime = t + delay + duration;
          values.push(read[a.animationName](el));
        }
        out[key] = { duration, values };
      }
      return out;
    });
    // CSS ease-in-out, cubic-bezier(.42, 0, .58, 1), by bisection on the curve's parameter.
    const easeInOut = (x) => {
      let lo = 0;
      let hi = 1;
      const at = (u, p1, p2) => 3 * (1 - u) ** 2 * u * p1 + 3 * (1 - u) * u * u * p2 + u ** 3;
      for (let i = 0; i < 50; i++) {
        const u = (lo + hi) / 2;
        if (at(u, 0.42, 0.58) < x) lo = u; else hi = u;
      }
      return at((lo + hi) / 2, 0, 1);
    };
    const expected = {
      'edge-breathe': { from: 0.28, to: 0.46, step: 0.028, changes: 14 },
      'edge-breathe-fine': { from: 0.28, to: 0.46, step: 0.0145, changes: 26 },
      breathe: { from: 1, to: 1.035, step: 0.0055, changes: 14 },
    };
    const cases = [
      { theme: 'dawn', edge: 'edge-breathe' },
      { theme: 'steampunk', edge: 'edge-breathe-fine' },
    ];
    for (const { theme, edge } of cases) {
      await page.evaluate((theme) => Vonu.setSetting({ theme_name: theme, emotion_glow: true, battery_saver: false }), theme);
      await page.waitForFunction((name) => document.getAnimations().some((a) => a.animationName === name), edge);
      const traces = await sample();
      assert.deepEqual(Object.keys(traces).sort(), ['breathe on lglow', 'breathe on where-glow', `${edge} on I`], theme);
      const changedAt = {};
      for (const [key, { duration, values }] of Object.entries(traces)) {
        const want = expected[key.split(' ')[0]];
        assert.equal(duration, 4200, key);
        let worst = 0;
        let jump = 0;
        changedAt[key] = [];
        values.forEach((v, i) => {
          const x = (i * 2) / 4200;
          const curve = want.from + (want.to - want.from) * easeInOut(x < 0.5 ? 2 * x : 2 - 2 * x);
          worst = Math.max(worst, Math.abs(v - curve));
          if (i && v !== values[i - 1]) {
            changedAt[key].push(i);
            jump = Math.max(jump, Math.abs(v - values[i - 1]));
          }
        });
        const changes = changedAt[key].length;
        assert.ok(jump <= want.step, `${theme}, ${key}: a step of ${jump}`);
        assert.ok(worst <= want.step / 2 + 0.0005, `${theme}, ${key}: ${worst} off the curve`);
        assert.ok(changes <= want.changes && changes >= 2, `${theme}, ${key}: ${changes} changes a cycle`);
      }
      const edgeFrames = new Set(changedAt[`${edge} on I`]);
      for (const key of ['breathe on lglow', 'breathe on where-glow']) {
        assert.deepEqual(changedAt[key].filter((i) => !edgeFrames.has(i)), [], `${theme}, ${key}: steps between the edge's`);
      }
    }
    await page.evaluate(() => Vonu.setSetting({ theme_name: 'dawn' }));
  });

  // Steps at shared instants of the cycle only share frames if the cycles
  // agree: every glow keeps the page timeline's, however late it appeared.
  test('the breathing glows keep one clock through the glow switched on late, signing in and signing out', async () => {
    await service.addUser({ username: 'cy', email: 'cy@example.com' });
    await control('PUT', 'signin/users/cy', { password: 'hunter2' });
    const page = await openDashboard();
    // Every running breathing animation, and how far its cycle is off the timeline's.
    const onOneClock = (names) => page.waitForFunction((names) => {
      const running = document.getAnimations().filter((a) => /^(edge-)?breathe/.test(a.animationName) && a.playState === 'running');
      const on = running.map((a) => `${a.animationName} on ${a.effect.target.className || a.effect.target.tagName}`).sort();
      const off = running.map((a) => {
        const { delay, duration } = a.effect.getTiming();
        const phase = (((a.startTime + delay) % duration) + duration) % duration;
        return Math.min(phase, duration - phase);
      });
      return JSON.stringify(on) === JSON.stringify(names) && off.every((ms) => ms < 1);
    }, names, { timeout: 10000 });
    const later = (ms) => page.evaluate((ms) => new Promise((resolve) => {
      const until = document.timeline.currentTime + ms;
      const tick = () => (document.timeline.currentTime >= until ? resolve() : requestAnimationFrame(tick));
      tick();
    }), ms);
    const edges = ['edge-breathe on I', 'edge-breathe on I', 'edge-breathe on I', 'edge-breathe on I'];

    await page.evaluate(() => Vonu.setSetting({ theme_name: 'dawn', emotion_glow: false }));
    await onOneClock(['breathe on lglow']);
    await later(1300);
    await page.evaluate(() => Vonu.setSetting({ emotion_glow: true, battery_saver: false }));
    await onOneClock(['breathe on lglow', ...edges]);

    await later(900);
    await page.click('#modeLink');
    await page.fill('#loginUser', 'cy');
    await page.fill('#loginPass', 'hunter2');
    await page.click('#loginBtn');
    await page.waitForFunction(() => document.getElementById('loginView').hidden);
    await onOneClock(['breathe on where-glow', ...edges]);

    await later(700);
    await page.evaluate(() => Vonu.signOut());
    await page.waitForFunction(() => !document.getElementById('loginView').hidden);
    await onOneClock(['breathe on lglow', ...edges]);
  });

  // The first translation pass runs when the document has loaded, which can
  // come after the settings record and the account have been shown.
  test('texts the page has set stay through a later translation pass', async () => {
    const ana = await service.addUser({ username: 'ana', email: 'ana@example.com' });
    const texts = (page, ids) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent), ids);
    const inside = await openDashboard({ token: ana.token });
    await signedInAs(inside, 'ana');
    await inside.waitForFunction(() => document.getElementById('menuSub').textContent === 'ana@example.com');
    await inside.evaluate(() => Vonu.applySettings(Object.assign({}, Vonu.settings,
      { mate_enabled: false, corner: 'bottom-left' })));
    const out = await openDashboard();
    await out.click('#modeLink');
    const cases = [
      { page: inside, ids: ['whereChipText', 'menuMateText', 'acctName', 'menuName', 'menuSub'],
        shown: ['hidden', 'Show Zib on the desktop', 'ana', 'ana', 'ana@example.com'] },
      { page: out, ids: ['modeLink', 'loginBtn'], shown: ['Use an email code instead', 'Sign in'] },
    ];
    for (const { page, ids, shown } of cases) {
      assert.deepEqual(await texts(page, ids), shown);
      await page.evaluate(() => VonuI18n.apply());
      assert.deepEqual(await texts(page, ids), shown, 'after the pass');
    }
    await inside.evaluate(() => Vonu.applySettings(Object.assign({}, Vonu.settings, { mate_enabled: true })));
    await inside.evaluate(() => VonuI18n.apply());
    assert.deepEqual(await texts(inside, ['whereChipText', 'menuMateText']), ['bottom left', 'Hide Zib from the desktop']);
  });
});

describe('signing in', { timeout: 60000 }, () => {
  async function codeSentTo(email) {
    const { codes } = await control('GET', `signin/codes?email=${encodeURIComponent(email)}`);
    return codes.at(-1).code;
  }

  test('by e-mail code: the sixth digit signs in; the note masks the address', async () => {
    await service.addUser({ username: 'ana', email: 'ana@example.com' });
    const page = await openDashboard();
    assert.equal(await text(page, '#loginBtn'), 'Send me a code');
    await page.fill('#loginEmail', 'not-an-address');
    await page.click('#loginBtn');
    assert.equal(await text(page, '#loginErr'), 'Enter a valid email address.');

    await page.fill('#loginEmail', 'ana@example.com');
    await page.click('#loginBtn');
    await page.waitForFunction(() => !document.getElementById('emailStep2').hidden);
    assert.equal(await text(page, '#codeNote'), 'We sent a 6-digit code to an***@example.com. It can take a minute.');
    assert.equal(await text(page, '#resendLink'), 'Resend in 30s');
    const code = await codeSentTo('ana@example.com');
    // A pasted code with a blank and a hyphen keeps its six digits.
    await page.fill('#loginCode', `${code.slice(0, 2)} ${code.slice(2, 4)}-${code.slice(4)}`);
    await signedInAs(page, 'ana');
    assert.ok(await token(page));
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.user')), 'ana');
    assert.deepEqual(await page.evaluate(() => window.__emitted.filter((e) => e[0] === 'signed-in')), [['signed-in', null]]);
    const sent = (await service.requests()).find((r) => r.path === '/auth/email/start');
    assert.equal(sent.authorization, null);
  });

  test('by password with a second factor; a wrong code shows the service\'s words', async () => {
    await service.addUser({ username: 'bo', email: 'bo@example.com' });
    await control('PUT', 'signin/users/bo', { password: 'hunter2', mfa: '123456' });
    const page = await openDashboard();
    await page.click('#modeLink');
    assert.equal(await text(page, '#loginBtn'), 'Sign in');
    assert.equal(await visible(page, 'forgotLine'), true);
    await page.fill('#loginUser', 'bo@example.com');
    await page.fill('#loginPass', 'nope');
    await page.click('#loginBtn');
    await page.waitForFunction(() => document.getElementById('loginErr').textContent !== '');
    assert.equal(await text(page, '#loginErr'), 'That email, username or password isn’t right.');

    await page.fill('#loginPass', 'hunter2');
    await page.click('#loginBtn');
    await page.waitForFunction(() => !document.getElementById('mfaBox').hidden);
    assert.equal(await visible(page, 'modeLine'), false);
    await page.fill('#loginMfa', '000 000');
    await page.click('#loginBtn');
    await page.waitForFunction(() => document.getElementById('loginErr').textContent !== '');
    assert.equal(await text(page, '#loginErr'), 'That code isn’t right.');
    await page.fill('#loginMfa', '123 456');
    await page.click('#loginBtn');
    await signedInAs(page, 'bo');
    assert.equal(await page.inputValue('#loginPass'), '');
  });

  test('through a provider: the browser opens its page, the poll signs in; "mfa" leads to the second factor', async () => {
    await service.addUser({ username: 'cy', email: 'cy@example.com' });
    await control('PUT', 'signin/users/cy', { mfa: '654321' });
    await control('PUT', 'signin', { providers: { google: true, apple: false } });
    const page = await openDashboard();
    await page.waitForFunction(() => !document.getElementById('provBox').hidden);
    assert.equal(await visible(page, 'orLine'), true);
    assert.equal(await page.isVisible('[data-provider="apple"]'), false);
    await harness.clearLog();
    await page.click('[data-provider="google"]');
    await page.waitForFunction(() => document.getElementById('provNote').textContent === 'Finish signing in in your browser…');
    const opened = (await harness.log()).filter((e) => e.op === 'open_url');
    assert.equal(opened.length, 1);
    assert.ok(opened[0].url.startsWith(`${service.url}/auth/oauth/google/consent?id=`), opened[0].url);

    const { polls } = await control('GET', 'signin/polls');
    await control('POST', `signin/polls/${encodeURIComponent(polls[0].poll)}`, { username: 'cy' });
    await page.waitForFunction(() => !document.getElementById('mfaBox').hidden, null, { timeout: 10000 });
    assert.equal(await text(page, '#provNote'), '');
    await page.fill('#loginMfa', '654321');
    await page.click('#loginBtn');
    await signedInAs(page, 'cy');
  });

  test('a provider sign-in left unfinished stops after 5 minutes; a provider that is off says so', async () => {
    await control('PUT', 'signin', { providers: { google: true, apple: true } });
    const page = await openDashboard({ clock: true });
    await page.waitForFunction(() => !document.getElementById('provBox').hidden);
    await pauseClock(page);
    await page.click('[data-provider="apple"]');
    await page.waitForFunction(() => document.getElementById('provNote').textContent === 'Finish signing in in your browser…');
    await page.clock.runFor(300000);
    assert.equal(await text(page, '#provNote'), 'Finish signing in in your browser…');
    await page.clock.runFor(1500);
    await page.waitForFunction(() => document.getElementById('provNote').textContent === 'That sign-in took too long. Try again.');

    await service.addFault({ path: '/auth/oauth/google/start', status: 404, body: { detail: 'off' } });
    await page.click('[data-provider="google"]');
    await page.waitForFunction(() => document.getElementById('provNote').textContent === "Sign in with Google isn't available yet.");
  });

  test('status tables: each answer shows its line and leaves the card usable', async () => {
    await service.addUser({ username: 'di', email: 'di@example.com' });
    await control('PUT', 'signin/users/di', { password: 'pw', mfa: '111111' });
    const page = await openDashboard();
    const err = () => page.evaluate(() => document.getElementById('loginErr').textContent);
    const settle = () => page.waitForFunction(() => !document.getElementById('loginBtn').disabled);
    const submit = async () => { await page.click('#loginBtn'); await settle(); };

    // Code request: [status, body, error line]
    const START = [
      [429, { detail: 'Slow down.' }, 'Slow down.'],
      [429, {}, 'Too many tries. Wait a minute and try again.'],
      [500, {}, 'Couldn’t send the code. Try again in a moment.'],
      [200, { nothing: true }, 'Couldn’t send the code. Try again in a moment.'],
    ];
    await page.fill('#loginEmail', 'di@example.com');
    for (const [status, body, line] of START) {
      await service.addFault({ path: '/auth/email/start', status, body });
      await submit();
      assert.equal(await err(), line, `start ${status}`);
    }
    // Code check: [status, body, error line, back to step 1]
    const VERIFY = [
      [429, {}, 'Too many tries. Wait a minute and try again.', false],
      [400, {}, 'That code didn’t work. Try again.', false],
      [410, {}, 'That sign-in took too long. Try again.', true],
      [404, { detail: 'Gone.' }, 'Gone.', true],
    ];
    for (const [status, body, line, back] of VERIFY) {
      if (await visible(page, 'emailStep1')) await submit();
      await service.addFault({ path: '/auth/email/verify', status, body });
      await page.fill('#loginCode', '12345');
      await page.click('#loginBtn');
      assert.equal(await err(), 'Enter your code.');
      await page.fill('#loginCode', '123456');
      await settle();
      assert.equal(await err(), line, `verify ${status}`);
      assert.equal(await visible(page, 'emailStep1'), back, `verify ${status}`);
    }

    // A 404 to the code request: the password form, no message, no mode link.
    assert.equal(await visible(page, 'emailStep1'), true);
    await service.addFault({ path: '/auth/email/start', status: 404, body: {} });
    await submit();
    assert.equal(await visible(page, 'pwBox'), true);
    assert.equal(await visible(page, 'modeLine'), false);
    assert.equal(await err(), '');
    // Password: [status, body, error line]
    const LOGIN = [
      [401, { detail: 'Service words' }, 'That email, username or password isn’t right.'],
      [429, {}, 'Too many tries. Wait a minute and try again.'],
      [200, {}, 'That email, username or password isn’t right.'],
    ];
    await page.fill('#loginUser', 'di');
    await page.fill('#loginPass', 'pw');
    for (const [status, body, line] of LOGIN) {
      await service.addFault({ path: '/auth/login', status, body });
      await submit();
      assert.equal(await err(), line, `login ${status}`);
    }
    // Second factor: 429 never shows the service's words; 401 ends the step.
    await submit();
    assert.equal(await visible(page, 'mfaBox'), true);
    await page.fill('#loginMfa', '1');
    await service.addFault({ path: '/auth/login/2fa', status: 429, body: { detail: 'Service words' } });
    await submit();
    assert.equal(await err(), 'Too many tries. Wait a minute and try again.');
    await service.addFault({ path: '/auth/login/2fa', status: 401, body: {} });
    await submit();
    assert.equal(await err(), 'That sign-in took too long. Try again.');
    assert.equal(await visible(page, 'mfaBox'), false);
    // 410: password sign-in has ended; back to the code form with its link.
    await service.addFault({ path: '/auth/login', status: 410, body: {} });
    await submit();
    assert.equal(await err(), 'Password sign-in has ended. Use an email code.');
    assert.equal(await visible(page, 'emailBox'), true);
    assert.equal(await visible(page, 'modeLine'), true);
  });

  test('the countdown starts at 60 without resend_in; network failures say the server is down', async () => {
    const page = await openDashboard();
    await service.addFault({ path: '/auth/email/start', status: 200, body: { challenge_id: 'c1' } });
    await page.fill('#loginEmail', 'a@b.co');
    await page.click('#loginBtn');
    await page.waitForFunction(() => !document.getElementById('emailStep2').hidden);
    assert.equal(await text(page, '#resendLink'), 'Resend in 60s');
    assert.equal(await text(page, '#codeNote'), 'We sent a 6-digit code to a***@b.co. It can take a minute.');
    assert.equal(await page.evaluate(() => Vonu.desk.maskEmail('@x.io')), '@x.io');

    await page.route('**/auth/email/verify', (route) => route.abort());
    await page.fill('#loginCode', '123456');
    await page.waitForFunction(() => document.getElementById('loginErr').textContent !== '');
    assert.equal(await text(page, '#loginErr'), "Tembrolin's server isn't answering. Try again in a moment.");
  });

  test('stale answers: a password answer that arrives after a provider sign-in is dropped', async () => {
    await service.addUser({ username: 'ed' });
    await control('PUT', 'signin/users/ed', { password: 'pw' });
    const page = await openDashboard();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/auth/login', async (route) => { await held; await route.continue(); });
    await page.click('#modeLink');
    await page.fill('#loginUser', 'ed');
    await page.fill('#loginPass', 'pw');
    await page.click('#loginBtn');

    await page.click('[data-provider="google"]');
    await page.waitForFunction(() => document.getElementById('provNote').textContent !== '');
    const { polls } = await control('GET', 'signin/polls');
    await control('POST', `signin/polls/${encodeURIComponent(polls[0].poll)}`, { username: 'ed' });
    await page.waitForFunction(() => document.getElementById('loginView').hidden, null, { timeout: 10000 });
    const fromProvider = await token(page);
    release();
    await page.waitForFunction(() => !document.getElementById('loginBtn').disabled);
    assert.equal(await token(page), fromProvider);
    assert.equal(await page.evaluate(() => window.__emitted.filter((e) => e[0] === 'signed-in').length), 1);
  });

  test('signing out shows the card again; the account answer for an old session is dropped', async () => {
    const ana = await service.addUser({ username: 'ana' });
    const bo = await service.addUser({ username: 'bo' });
    const page = await openDashboard({ token: ana.token });
    await signedInAs(page, 'ana');
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/me', async (route) => { await held; await route.continue(); });
    const pending = page.evaluate(() => Vonu.desk.loadMe());
    await page.evaluate(() => Vonu.signOut());
    await page.waitForFunction(() => !document.getElementById('loginView').hidden);
    await page.evaluate((t) => { localStorage.setItem('vonu.app.token', t); localStorage.setItem('vonu.app.user', 'bo'); }, bo.token);
    release();
    await pending;
    assert.equal(await page.evaluate(() => Vonu.desk.state().me), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('vonu.app.user')), 'bo');
  });
});

describe('screenshots', { timeout: 60000 }, () => {
  // Once no transition or animation that ends is still running.
  const still = (page) => page.waitForFunction(() => !document.getAnimations()
    .some((a) => a.playState === 'running' && Number.isFinite(a.effect.getComputedTiming().endTime)));
  // The elements of `selectors` that are not in view and on top at their middle.
  const unseen = (page, selectors) => page.evaluate((list) => list.filter((sel) => {
    const el = document.querySelector(sel);
    const r = el?.getBoundingClientRect();
    if (!r || !r.width || !r.height || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return true;
    return !el.contains(document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }), selectors);
  const background = (page, sel) => page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, sel);
  const box = (page, sel) => page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map(Math.round);
  }, sel);
  const commonest = async (file, within) => commonestColour(PNG.sync.read(await readFile(file)), within);

  test('signed out and signed in, in the dawn and steampunk themes', async () => {
    const ana = await service.addUser({ username: 'ana', email: 'ana@example.com' });
    await service.setUsage('ana', { percent: 38 });
    const backdrops = {};
    try {
      for (const theme of ['dawn', 'steampunk']) {
        const out = await openDashboard();
        await out.evaluate((theme) => Vonu.setSetting({ theme_name: theme }), theme);
        await out.waitForFunction(() => !document.getElementById('provBox').hidden);
        await still(out);
        const outShot = path.join(shots, `signed-out-${theme}.png`);
        await out.screenshot({ path: outShot });
        // The sign-in card in the theme's colours, nothing of an account.
        assert.equal(await out.evaluate(() => document.documentElement.getAttribute('data-theme-name')), theme);
        assert.deepEqual(await unseen(out, ['#provBox [data-provider="google"]', '#provBox [data-provider="apple"]',
          '#loginEmail', '#loginBtn', '#modeLink']), [], theme);
        assert.ok(await out.evaluate(() => document.getElementById('acctBtn').offsetParent === null), 'the account chip shows');
        backdrops[theme] = await background(out, '#loginView');
        assert.equal(await commonest(outShot, [0, 60, 1280, 820]), backdrops[theme], `${theme}: the backdrop in the picture`);
        await out.close();

        const inside = await openDashboard({ token: ana.token });
        await signedInAs(inside, 'ana');
        await inside.click('#acctBtn');
        await inside.waitForFunction(() => document.getElementById('menuUsage').textContent.includes('38%'));
        await still(inside);
        const inShot = path.join(shots, `signed-in-${theme}.png`);
        await inside.screenshot({ path: inShot });
        // The account menu open over the page, with her account in it.
        assert.deepEqual(await inside.evaluate(() => ['menuName', 'menuSub'].map((id) => document.getElementById(id).textContent)),
          ['ana', 'ana@example.com']);
        assert.match(await inside.evaluate(() => document.getElementById('menuUsage').textContent), /^38% used/);
        assert.deepEqual(await unseen(inside, ['#acctMenu', '#menuName', '#menuUsage', '#menuMate', '#convoCard', '#input']), [],
          theme);
        assert.equal(await commonest(inShot, await box(inside, '#acctMenu')), await background(inside, '#acctMenu'),
          `${theme}: the menu in the picture`);
        await inside.close();
      }
      assert.notEqual(backdrops.dawn, backdrops.steampunk, 'the themes look alike');
    } finally {
      const page = await openDashboard();
      await page.evaluate(() => Vonu.setSetting({ theme_name: 'dawn' }));
    }
  });
});
