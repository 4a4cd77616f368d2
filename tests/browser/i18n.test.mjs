// The interface texts in Chromium: the shipped table and the keys the pages
// name, t(), and the markup binding on a small fixture page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from '../lib/browser.mjs';
import { startHarness } from '../lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SRC = path.join(here, '..', '..', 'src');
const SCRIPT = path.join(SRC, 'i18n.js');
const FIXTURE = path.join(here, 'fixtures', 'i18n-page.html');

// Every key of the interface, by namespace.
const KEYS_BY_NAMESPACE = {
  conn: 'offline connecting connected',
  tb: 'settings account customize',
  menu: 'account month settings hide show signout quit memory',
  where: 'quiet speaking listening desktop hidden left right feeling',
  conv: 'placeholder hold listening send stop today you vonu empty emptyHint emptyHintNoKeys',
  desk: [
    'title show showSub startup startupSub corner left right size move moveSub bubble bubbleSub gaze',
    'gazeSub pats patsSub saver saverSub glow glowSub glowSaver sizeSub',
  ].join(' '),
  use: 'title of used err warn resets none',
  act: 'session none noneSub done failed running',
  login: [
    'eyebrow userOrEmail noAccount create forgot greet pass btn empty wrong down google apple or',
    'waiting provOff expired mfaLabel mfaHint mfaEmpty mfaWrong mfaSlow emailLabel codeLabel sendCode',
    'verify resend resendIn changeEmail usePassword useCode codeSent emailBad codeFail pwEnded',
  ].join(' '),
  tab: 'skills general desktop talk account about',
  sk: [
    'title master masterSub status linked notLinked checking off signedOut what music musicSub',
    'musicApp musicAppSub musicOther calendar calendarSub files filesSub home homeSub apps appsSub',
    'note calSyncTitle calSync calSyncSub calGranted calGrantedNever calWaiting calDenied',
    'calDeniedHelp calOpen calSignIn calErr',
  ].join(' '),
  safe: 'title body btn',
  err: 'notConnected setting autostart server audioLong slowDown',
  set: 'title',
  gen: [
    'startup dashLogin dashLoginSub appearance theme uiLang uiLangSub thoughts thoughtsSub',
    'themePickerSub themeDawn themeDawnHint themeSky themeSkyHint themeSun themeSunHint themeClay',
    'themeClayHint themeGlass themeGlassHint themeNight themeNightHint themeSteampunk',
    'themeSteampunkHint',
  ].join(' '),
  talk: [
    'shortcut enabled enabledSub keys record recording cancel needMod saved mode hold toggle modeSub',
    'voice speak volume',
  ].join(' '),
  acct: [
    'title usage signout signoutSub quit quitSub signedOut signinHint email emailSub noEmail callMe',
    'callMeSub namePlaceholder saveName nameReserved saveEmail newEmail curPass newPass newPass2',
    'changePass newUser changeUser needEmail saved mismatch userSection userSub pwOrEmail passSection',
    'failed passRule secure secureSub secureGo',
  ].join(' '),
  about: 'version credit',
  src: 'title',
  ap: 'approve edit cancel save pending expired done cancelled error askZib sending',
  emo: [
    'neutral annoyed excited proud happy playful gentle sleepy thoughtful serious worried teasing shy',
    'pouty bored flustered tsundere concerned thinking',
  ].join(' '),
  w: 'reminders thoughts usage activity memory nowplaying',
  edit: 'hint hidden done reset size hide',
  rem: [
    'all newCat catName manage manageDone overdue today upcoming someday add addBtn none noneSub',
    'noCat date time cat delCat remove done tomorrow open notificationTitle notifications',
    'notificationsSub allow openSettings permission.granted permission.denied permission.undetermined',
    'notificationError line.soon line.now generic anytime soon editTime saveTime cancelTime timeZone',
    'dateRequired',
  ].join(' '),
  th: 'sub none noneSub k.feeling k.shift k.attachment k.realization k.insight k.memory k.hope k.worry',
  mic: 'title body allow noPrompt later denied deniedBody open row granted undetermined blocked start',
  think: 'zib moment lookup',
  tool: 'search reminder music weather calendar notes email home clock',
  np: 'checking idle playing paused none noneSub',
  apps: 'add title hint addOne added soon loading failed full dev close',
  upd: [
    'title idle check checking latest checkedNow available install downloading ready restart error',
    'auto autoSub toast',
  ].join(' '),
};
const KEYS = Object.entries(KEYS_BY_NAMESPACE)
  .flatMap(([ns, names]) => names.split(' ').map((name) => `${ns}.${name}`));

const LANGS = ['en', 'es', 'ja'];

// Texts that are meant to read the same in Japanese as in English.
const SAME_IN_JAPANESE = new Set(['conv.vonu', 'login.eyebrow', 'about.version']);

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A blank page with the script loaded, and whatever the page threw.
async function scriptPage() {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ path: SCRIPT });
  return { page, errors };
}

// The keys the pages name, with the file that names each: their markup's
// bindings, and every key of a table namespace their scripts spell out whole
// (one built from pieces at run time is not seen here).
async function keysThePagesName(namespaces) {
  const named = new Map();
  const files = await readdir(SRC);
  for (const file of files.filter((f) => f.endsWith('.html'))) {
    const html = await readFile(path.join(SRC, file), 'utf8');
    for (const m of html.matchAll(/data-i18n="([^"]*)"/g)) named.set(m[1], file);
    for (const m of html.matchAll(/data-i18n-attr="([^"]*)"/g)) {
      for (const piece of m[1].split(';')) named.set((piece.split(':')[1] ?? piece).trim(), file);
    }
  }
  for (const file of files.filter((f) => f.endsWith('.js') && f !== 'i18n.js')) {
    const js = await readFile(path.join(SRC, file), 'utf8');
    for (const m of js.matchAll(/(['"])([a-z]+(?:\.[A-Za-z0-9_]+)+)\1/g)) {
      if (namespaces.has(m[2].split('.')[0])) named.set(m[2], file);
    }
  }
  return named;
}

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe('the text table', () => {
  test('the table has 385 keys in 31 namespaces, and the list names each once', async () => {
    const { page, errors } = await scriptPage();
    const keys = await page.evaluate(() => Object.keys(window.VonuI18n.table.en));
    await page.close();
    assert.equal(keys.length, 385);
    assert.equal(new Set(keys.map((k) => k.split('.')[0])).size, 31);
    assert.equal(KEYS.length, 385);
    assert.equal(Object.keys(KEYS_BY_NAMESPACE).length, 31);
    assert.equal(new Set(KEYS).size, KEYS.length);
    assert.deepEqual(errors, []);
  });

  test('every key the pages name, in their markup or spelled out in their scripts, is in the table', async () => {
    const { page, errors } = await scriptPage();
    const keys = new Set(await page.evaluate(() => Object.keys(window.VonuI18n.table.en)));
    await page.close();
    const named = await keysThePagesName(new Set([...keys].map((k) => k.split('.')[0])));
    // The reading finds what the dashboard binds in markup and what its script names.
    assert.ok([...named.values()].includes('dashboard.html') && [...named.values()].includes('dashboard.js'),
      JSON.stringify([...named]));
    assert.deepEqual([...named].filter(([key]) => !keys.has(key)).map(([key, file]) => `${file}: ${key}`), []);
    assert.deepEqual(errors, []);
  });

  test('each language has exactly the key list, no empty text and the same placeholders per key', async () => {
    const { page, errors } = await scriptPage();
    const table = await page.evaluate(() => {
      const t = window.VonuI18n.table;
      return { en: { ...t.en }, es: { ...t.es }, ja: { ...t.ja } };
    });
    await page.close();
    assert.deepEqual(Object.keys(table).sort(), [...LANGS].sort());
    const expected = [...KEYS].sort();
    const problems = [];
    for (const lang of LANGS) {
      assert.deepEqual(Object.keys(table[lang]).sort(), expected, `keys of ${lang}`);
      for (const key of KEYS) {
        const text = table[lang][key];
        if (typeof text !== 'string' || text.trim() === '') { problems.push(`${lang} ${key}: empty`); continue; }
        if (text !== text.trim()) problems.push(`${lang} ${key}: blank at an end`);
        // Plain text: pages write these with textContent, so markup would show.
        if (/[<>]/.test(text)) problems.push(`${lang} ${key}: looks like markup`);
        if (placeholders(text).join() !== placeholders(table.en[key]).join()) {
          problems.push(`${lang} ${key}: placeholders ${placeholders(text)} vs ${placeholders(table.en[key])}`);
        }
      }
    }
    for (const key of KEYS) {
      // A Japanese text in plain ASCII is an English text that was never translated.
      if (!SAME_IN_JAPANESE.has(key) && !/[^\x00-\x7f]/.test(table.ja[key])) problems.push(`ja ${key}: untranslated`);
    }
    assert.deepEqual(problems, []);
    assert.deepEqual(errors, []);
  });
});

describe('VonuI18n.t and the language', () => {
  const markup = '<img src=x onerror="window.__pwned=1">';
  // [language, key, vars, expected]
  const CASES = [
    ['en', 'use.used', { p: 42 }, '42% used'],
    ['es', 'upd.available', { v: '0.7.3' }, 'Tembrolin 0.7.3 está disponible.'],
    ['es', 'upd.available', undefined, 'Tembrolin {v} está disponible.'],
    ['ja', 'rem.line.soon', { task: '歯医者', minutes: 15 }, 'あと15分で「歯医者」だよ。そっとお知らせ！'],
    ['en', 'rem.line.soon', { task: 'Call Mom' }, 'A little heads-up: Call Mom in  minutes.'],
    ['en', 'rem.line.soon', { task: null, minutes: 0 }, 'A little heads-up:  in 0 minutes.'],
    ['en', 'upd.available', {}, 'Tembrolin  is available.'],
    // Values go in as they are: not escaped, not expanded again.
    ['en', 'sk.linked', { name: markup }, `Linked to your account: ${markup}`],
    ['en', 'upd.available', { v: "$& $' {v}" }, "Tembrolin $& $' {v} is available."],
    // Straight and curly marks are kept apart.
    ['en', 'err.setting', undefined, "Couldn't save that setting."],
    ['en', 'err.slowDown', undefined, 'You’re going a little fast. Wait a moment and try again.'],
    ['en', 'rem.delCat', { c: 'Work' }, 'Delete the category “Work”? Its reminders stay, without a category.'],
    // Keys and the platform by their Linux names.
    ['en', 'talk.needMod', undefined, 'Use at least one of Super Alt Ctrl Shift with a key.'],
    ['es', 'talk.needMod', undefined, 'Usa al menos una de Super Alt Ctrl Shift con una tecla.'],
    ['ja', 'talk.needMod', undefined, 'Super Alt Ctrl Shift のいずれか1つ以上とキーを組み合わせてください。'],
    ['en', 'login.eyebrow', undefined, 'Tembrolin for Linux'],
    ['es', 'login.eyebrow', undefined, 'Tembrolin para Linux'],
    ['ja', 'login.eyebrow', undefined, 'Tembrolin for Linux'],
    ['en', 'about.version', { v: '0.7.2' }, 'Tembrolin for Linux 0.7.2'],
    ['es', 'about.version', { v: '0.7.2' }, 'Tembrolin para Linux 0.7.2'],
    ['ja', 'about.version', { v: '0.7.2' }, 'Tembrolin for Linux 0.7.2'],
    // A key the table lacks shows as itself, whatever the language.
    ['ja', 'rem.permission.restricted', undefined, 'rem.permission.restricted'],
    ['en', 'constructor', undefined, 'constructor'],
    ['es', 'toString', { v: 1 }, 'toString'],
    ['en', 'where.feeling', { e: 'happy', constructor: 'x' }, 'feeling happy'],
  ];

  test('t() fills, keeps and falls back as a table of cases', async () => {
    const { page, errors } = await scriptPage();
    const got = await page.evaluate((cases) => cases.map(([lang, key, vars]) => {
      window.VonuI18n.set(lang);
      return vars === null ? window.VonuI18n.t(key) : window.VonuI18n.t(key, vars);
    }), CASES.map(([lang, key, vars]) => [lang, key, vars === undefined ? null : vars]));
    CASES.forEach(([lang, key, vars, expected], i) => {
      assert.equal(got[i], expected, `${lang} ${key} ${JSON.stringify(vars)}`);
    });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.close();
    assert.deepEqual(errors, []);
  });

  test('a text missing or empty in a language falls back to English, then to the key', async () => {
    const { page, errors } = await scriptPage();
    const got = await page.evaluate(() => {
      const { table } = window.VonuI18n;
      delete table.es['conn.offline'];
      table.ja['conn.connected'] = '';
      table.ja['conn.connecting'] = '';
      table.en['conn.connecting'] = '';
      const read = (lang) => {
        window.VonuI18n.set(lang);
        return ['conn.offline', 'conn.connected', 'conn.connecting'].map((k) => window.VonuI18n.t(k));
      };
      return { es: read('es'), ja: read('ja') };
    });
    assert.deepEqual(got, {
      es: ['Offline', 'Conectado', 'Conectando'],
      ja: ['オフライン', 'Connected', 'conn.connecting'],
    });
    await page.close();
    assert.deepEqual(errors, []);
  });

  test('set() takes only a language of the table; lang, the root attribute and locale() follow', async () => {
    const { page, errors } = await scriptPage();
    const got = await page.evaluate(() => {
      const I = window.VonuI18n;
      const start = { lang: I.lang, locale: I.locale() };
      const steps = ['es', 'ja', 'fr', 'es', 'EN', undefined, 'ja', 'constructor'].map((lang) => {
        I.set(lang);
        return [String(lang), I.lang, document.documentElement.getAttribute('lang'), I.locale()];
      });
      I.set('es');
      const date = new Intl.DateTimeFormat(I.locale(), { month: 'long', day: 'numeric' }).format(new Date(2026, 10, 1));
      return { start, steps, date };
    });
    assert.deepEqual(got.start, { lang: 'en', locale: 'en-US' });
    assert.deepEqual(got.steps, [
      ['es', 'es', 'es', 'es-419'],
      ['ja', 'ja', 'ja', 'ja-JP'],
      ['fr', 'en', 'en', 'en-US'],
      ['es', 'es', 'es', 'es-419'],
      ['EN', 'en', 'en', 'en-US'],
      ['undefined', 'en', 'en', 'en-US'],
      ['ja', 'ja', 'ja', 'ja-JP'],
      ['constructor', 'en', 'en', 'en-US'],
    ]);
    assert.equal(got.date, '1 de noviembre');
    await page.close();
    assert.deepEqual(errors, []);
  });
});

describe('markup binding', () => {
  // The fixture page and the script, served under one made-up origin.
  // `extra`: more files by name, as [body, type].
  async function fixturePage(name = 'i18n-page.html', extra = {}) {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const files = { 'i18n-page.html': [FIXTURE, 'text/html'], 'i18n.js': [SCRIPT, 'text/javascript'] };
    await page.route('http://fixture.test/**', async (route) => {
      const key = new URL(route.request().url()).pathname.slice(1);
      if (extra[key]) return route.fulfill({ status: 200, contentType: extra[key][1], body: extra[key][0] });
      const file = files[key];
      if (!file) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, contentType: file[1], body: await readFile(file[0]) });
    });
    await page.goto(`http://fixture.test/${name}`);
    return { page, errors };
  }

  // What the page shows of the bound elements.
  const snapshot = (page) => page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const attrs = (id) => Object.fromEntries([...el(id).attributes]
      .filter((a) => a.name !== 'id' && !a.name.startsWith('data-i18n')).map((a) => [a.name, a.value]));
    return {
      lang: document.documentElement.getAttribute('lang'),
      title: el('title').textContent,
      empty: el('empty').textContent,
      replaced: el('replaced').innerHTML,
      both: attrs('both'),
      spaced: attrs('spaced'),
      three: attrs('three'),
      odd: attrs('odd'),
      unknown: el('unknown').textContent,
      quoted: attrs('quoted'),
      images: document.images.length,
      pwned: window.__pwned,
    };
  });

  test('once parsed, the page shows English; attribute pairs set what they name and skip the rest', async () => {
    const { page, errors } = await fixturePage();
    assert.deepEqual(await snapshot(page), {
      lang: 'xx',
      title: 'Settings',
      empty: 'Offline',
      replaced: 'Theme',
      both: { 'aria-label': 'Settings', title: 'Settings' },
      spaced: { placeholder: 'Message Zib', 'aria-label': 'Send' },
      three: { 'aria-label': 'Done', title: 'Cancel' },
      odd: { title: 'Edit' },
      // A key that shows as itself is written as text, markup and all.
      unknown: '<img src=x onerror="window.__pwned=1">',
      quoted: { title: 'x" onmouseover="window.__pwned=1' },
      images: 0,
      pwned: undefined,
    });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('switching the language re-translates every bound element at once', async () => {
    const { page, errors } = await fixturePage();
    await page.evaluate(() => window.VonuI18n.set('ja'));
    const ja = await snapshot(page);
    assert.deepEqual(ja, {
      lang: 'ja',
      title: '設定',
      empty: 'オフライン',
      replaced: 'テーマ',
      both: { 'aria-label': '設定', title: '設定' },
      spaced: { placeholder: 'Zibにメッセージ', 'aria-label': '送信' },
      three: { 'aria-label': '完了', title: 'キャンセル' },
      odd: { title: '編集' },
      unknown: '<img src=x onerror="window.__pwned=1">',
      quoted: { title: 'x" onmouseover="window.__pwned=1' },
      images: 0,
      pwned: undefined,
    });
    // Every bound element of the page, not just the ones above.
    const mismatched = await page.evaluate(() => {
      window.VonuI18n.set('es');
      const bad = [];
      for (const el of document.querySelectorAll('[data-i18n]')) {
        const want = window.VonuI18n.t(el.getAttribute('data-i18n'));
        if (el.textContent !== want) bad.push([el.id, el.textContent, want]);
      }
      return bad;
    });
    assert.deepEqual(mismatched, []);
    assert.equal(await page.getAttribute('#both', 'aria-label'), 'Ajustes');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('apply(root) translates markup built later, and nothing outside it', async () => {
    const { page, errors } = await fixturePage();
    const got = await page.evaluate(() => {
      window.VonuI18n.set('es');
      document.getElementById('stale').textContent = 'left alone';
      const later = document.getElementById('later');
      later.innerHTML = '<h2 data-i18n="w.reminders"></h2><button data-i18n-attr="aria-label:edit.hide"></button>';
      window.VonuI18n.apply(later);
      return {
        heading: later.querySelector('h2').textContent,
        button: later.querySelector('button').getAttribute('aria-label'),
        outside: document.getElementById('stale').textContent,
      };
    });
    assert.deepEqual(got, { heading: 'Recordatorios', button: 'Ocultar', outside: 'left alone' });
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The dashboard defers its scripts: the page is still translated once, at
  // DOMContentLoaded, so what the scripts behind this one build is included.
  test('deferred like the scripts after it, the page is translated at DOMContentLoaded, their parts too', async () => {
    const build = `var p = document.createElement('p'); p.id = 'built'; p.setAttribute('data-i18n', 'conn.offline');
      document.body.appendChild(p); window.__readyStateThen = document.readyState;`;
    const html = `<!doctype html><html lang="xx"><head><meta charset="utf-8"></head><body>
      <h1 id="title" data-i18n="set.title">stale</h1>
      <script src="i18n.js" defer></script><script src="build.js" defer></script></body></html>`;
    const { page, errors } = await fixturePage('deferred.html', {
      'deferred.html': [html, 'text/html'], 'build.js': [build, 'text/javascript'] });
    const got = await page.evaluate(() => ({
      readyStateThen: window.__readyStateThen,
      title: document.getElementById('title').textContent,
      built: document.getElementById('built').textContent,
    }));
    // Built by a script that ran deferred, before DOMContentLoaded; translated only by the apply at it.
    assert.deepEqual(got, { readyStateThen: 'interactive', title: 'Settings', built: 'Offline' });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

test('the program carries the same script for its pages', { timeout: 30000 }, async () => {
  const harness = await startHarness();
  try {
    for (const label of ['dashboard', 'settings']) {
      const res = await fetch(`${harness.url}/${label}/i18n.js`);
      assert.equal(res.status, 200, label);
      assert.equal(await res.text(), await readFile(SCRIPT, 'utf8'), label);
    }
  } finally {
    await harness.stop();
  }
});
