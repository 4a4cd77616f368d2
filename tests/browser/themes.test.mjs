// Themes: the one theme rule as the early head script, the settings step
// (OrvelTheme.apply) and the native window calls see it; the token values of
// orvel.css per theme; self-hosted fonts; a screenshot of each theme.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual, promisify } from 'node:util';

import { launchBrowser } from '../lib/browser.mjs';
import { built } from '../lib/build.mjs';
import { startHarness } from '../lib/harness.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const PAGES = ['dashboard.html', 'mate.html', 'settings.html'];
const SHOTS = path.join(repoRoot, 'build', 'screenshots', 'themes');

// name: [skin, palette, light or dark, native background]
const THEMES = {
  dawn: ['orvel', 'dawn', 'light', '#FAFAFD'],
  sky: ['orvel', 'sky', 'light', '#D8F0FF'],
  sun: ['orvel', 'sun', 'light', '#FFFBEA'],
  clay: ['orvel', 'clay', 'light', '#EFE9F4'],
  glass: ['orvel', 'glass', 'dark', '#0B0B1A'],
  night: ['orvel', 'night', 'dark', '#0A0614'],
  steampunk: ['classic', 'dawn', 'dark', '#121110'],
};
const NAMES = Object.keys(THEMES);

function expected(name) {
  const [skin, palette, mode, background] = THEMES[name];
  return { name, skin, palette, mode, background };
}

// The theme rule, one table for every place that applies it:
// [stored or recorded theme name, legacy skin, legacy palette] → theme.
const RULE = [
  ...NAMES.map((name) => [[name, null, null], name]),
  [['sky', 'classic', 'night'], 'sky'], // a valid name outranks both legacy keys
  [['neon', null, 'night'], 'night'],
  [['neon', null, 'clay'], 'dawn'], // clay never was a legacy palette
  [['neon', 'classic', 'sky'], 'steampunk'],
  [[null, 'classic', null], 'steampunk'],
  [[null, 'orvel', 'sun'], 'sun'],
  [[null, null, 'glass'], 'dawn'],
  [['Glass', null, 'Night'], 'dawn'], // names are matched exactly
  [['', '', ''], 'dawn'],
  [[null, null, null], 'dawn'],
];

// The token values each orvel theme must end with: [dawn, sky, sun, clay, glass, night];
// a value naming another token stands for that token's value in the same theme.
const ORVEL = ['dawn', 'sky', 'sun', 'clay', 'glass', 'night'];
const TOKENS = {
  '--brand-primary': ['#FF4F8F', '#0067A8', '#E6A800', '#6744DC', '#A894FF', '#FF2E88'],
  '--brand-primary-hover': ['#FF6FA3', '#0079C4', '#F5B800', '#7654E8', '#B6A5FF', '#FF4A9A'],
  '--brand-primary-press': ['#E8337A', '#004E7C', '#C98F00', '#5733C8', '#927CFF', '#FF5AA3'],
  '--brand-secondary': ['#3DC3E6', '#005B96', '#E8337A', '#D16F56', '#087B75', '#00E5FF'],
  '--brand-secondary-hover': ['#17A9D1', '#004E7C', '#BF2262', '#B95A44', '#0A8B83', '#00C8F0'],
  '--brand-highlight': ['#FFD23F', '#58B8EA', '#FFD23F', '#3E866C', '#FFB547', '#FFEA00'],
  '--brand-text': ['#E8337A', '#005B96', '#8A6300', '#6744DC', '#8CEBE2', '#FF2E88'],
  '--fg-1': ['#15132A', '#15132A', '#15132A', '#2B2340', '#FFFFFF', '#FFFFFF'],
  '--fg-2': ['#4A4666', '#4A4666', '#4A4666', '#55496C', '#C4C2D0', '#C9BFE4'],
  '--fg-3': ['#666283', '#625E7D', '#666283', '#675A7D', '#AAA8BB', '#9C8FC2'],
  '--fg-on-brand': ['#05020C', '#FFFFFF', '#15132A', '#FFFFFF', '#171126', '#05020C'],
  '--fg-on-secondary': ['#05020C', '#FFFFFF', '#05020C', '#2B2340', '#FFFFFF', '#05020C'],
  '--fg-on-sky': ['#05020C', '#FFFFFF', '#05020C', '#2B2340', '#FFFFFF', '#05020C'],
  '--fg-on-dark': ['#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF'],
  '--fg-link': ['#BF2262', '#005B96', '#8A6300', '#6744DC', '#8CEBE2', '#00E5FF'],
  '--surface-page': ['#FAFAFD', '#D8F0FF', '#FFFBEA', '#EFE9F4', '#0B0B1A', '#0A0614'],
  '--surface-card': ['#FFFFFF', 'rgba(255,255,255,.72)', '#FFFFFF', '#EFE9F4', 'rgba(255,255,255,.08)', '#140D26'],
  '--surface-sunken': ['#F4F4F9', 'rgba(238,248,255,.82)', '#F4F4F9', '#E4DCEB', 'rgba(255,255,255,.065)', '#1B1232'],
  '--surface-primary-tint': ['#FFF1F6', '#E2F4FF', '#FFF6D1', '#E2D9FF', 'rgba(123,92,255,.18)', '#2A0B1F'],
  '--surface-secondary-tint': ['#ECFAFE', '#EEF8FF', '#FFF1F6', '#D7F1E5', 'rgba(25,211,197,.14)', '#061A26'],
  '--surface-dawn': ['#FFF1F6', '#E2F4FF', '#FFF6D1', '#FFE0D5', 'rgba(255,79,184,.13)', '#1E0A1E'],
  '--surface-sky': ['#ECFAFE', '#EEF8FF', '#FFF1F6', '#D7F1E5', 'rgba(25,211,197,.13)', '#07182A'],
  '--surface-night': ['#15132A', '#15132A', '#15132A', '#15132A', '#0B0B1A', '#05020C'],
  '--surface-night-2': ['#221F38', '#221F38', '#221F38', '#221F38', '#141426', '#140B26'],
  '--border-1': ['#E9E8F2', 'rgba(255,255,255,.82)', '#E9E8F2', '#D5CADD', 'rgba(255,255,255,.18)', '#2B1F47'],
  '--border-2': ['#D6D4E4', '#A5D3EE', '#D6D4E4', '#B9AAC7', 'rgba(255,255,255,.27)', '#3B2C5E'],
  '--border-strong': ['#15132A', '#0067A8', '#15132A', '#6744DC', '#8CEBE2', '#FF2E88'],
  '--focus-ring': ['#0E88AC', '#0067A8', '#BF2262', '#6744DC', '#65E9DE', '#00E5FF'],
  '--glass-bg': ['rgba(255,255,255,.72)', 'rgba(255,255,255,.70)', 'rgba(255,255,255,.72)', '#F7F1FA', 'rgba(255,255,255,.08)', 'rgba(20,13,38,.72)'],
  '--glass-border': ['rgba(255,255,255,.6)', 'rgba(255,255,255,.92)', 'rgba(255,255,255,.6)', 'rgba(255,255,255,.72)', 'rgba(255,255,255,.18)', 'rgba(255,46,136,.35)'],
  '--glass-blur': ['saturate(160%) blur(16px)', 'saturate(160%) blur(16px)', 'saturate(160%) blur(16px)', 'none', 'blur(24px) saturate(160%)', 'saturate(160%) blur(16px)'],
  '--night-line': ['rgba(255,255,255,.14)', 'rgba(255,255,255,.14)', 'rgba(255,255,255,.14)', 'rgba(255,255,255,.14)', 'rgba(255,255,255,.18)', 'rgba(255,255,255,.12)'],
  '--night-muted': ['rgba(255,255,255,.64)', 'rgba(255,255,255,.64)', 'rgba(255,255,255,.64)', 'rgba(255,255,255,.64)', 'rgba(255,255,255,.72)', 'rgba(255,255,255,.62)'],
  '--kana-fill': ['#FFFFFF', '#FFFFFF', 'rgba(21,19,42,.09)', 'rgba(103,68,220,.12)', 'rgba(255,255,255,.09)', 'transparent'],
  '--kana-stroke': ['0 transparent', '0 transparent', '0 transparent', '0 transparent', '0 transparent', '2px #00E5FF'],
  '--alt-bg-1': ['#FAFAFD', '#D8F0FF', '#FFF6D1', '#EFE9F4', '#0B0B1A', '#0A0614'],
  '--alt-bg-2': ['#FAFAFD', '#D8F0FF', '#FFFFFF', '#EFE9F4', '#0B0B1A', '#0A0614'],
  '--text-body': ['--fg-1', '--fg-1', '--fg-1', '--fg-1', '--fg-1', '--fg-1'],
  '--accent': ['--brand-primary', '--brand-primary', '--brand-primary', '--brand-primary', '--brand-primary', '--brand-primary'],
  '--surface-base': ['--surface-page', '--surface-page', '--surface-page', '--surface-page', '--surface-page', '--surface-page'],
  '--shadow-1': ['0 1px 2px rgba(21,19,42,.06), 0 2px 8px rgba(21,19,42,.05)', '0 2px 10px rgba(0,79,126,.10)', '0 1px 2px rgba(21,19,42,.06), 0 2px 8px rgba(21,19,42,.05)', '-6px -6px 14px rgba(255,255,255,.9), 8px 10px 20px rgba(120,100,150,.22), inset 1px 1px 0 rgba(255,255,255,.65)', '0 12px 32px rgba(0,0,0,.24), inset 0 1px 0 rgba(255,255,255,.12)', '0 1px 2px rgba(0,0,0,.5), 0 2px 8px rgba(0,0,0,.4)'],
  '--shadow-2': ['0 4px 16px rgba(21,19,42,.08), 0 1px 3px rgba(21,19,42,.06)', '0 8px 24px rgba(0,79,126,.13)', '0 4px 16px rgba(21,19,42,.08), 0 1px 3px rgba(21,19,42,.06)', '-7px -7px 16px rgba(255,255,255,.92), 10px 12px 24px rgba(120,100,150,.24), inset 1px 1px 0 rgba(255,255,255,.7)', '0 18px 44px rgba(0,0,0,.32), inset 0 1px 0 rgba(255,255,255,.14)', '0 4px 16px rgba(0,0,0,.5), 0 1px 3px rgba(0,0,0,.4)'],
  '--shadow-3': ['0 16px 40px rgba(21,19,42,.14), 0 4px 10px rgba(21,19,42,.06)', '0 18px 42px rgba(0,79,126,.18)', '0 16px 40px rgba(21,19,42,.14), 0 4px 10px rgba(21,19,42,.06)', '-8px -8px 18px rgba(255,255,255,.94), 12px 16px 30px rgba(105,84,135,.27), inset 1px 1px 0 rgba(255,255,255,.72)', '0 24px 60px rgba(0,0,0,.42), inset 0 1px 0 rgba(255,255,255,.16)', '0 16px 40px rgba(0,0,0,.6), 0 0 0 1px rgba(255,46,136,.18)'],
  '--btn-glow': ['none', 'none', 'none', 'none', '0 8px 22px rgba(46,92,190,.30)', '0 0 18px rgba(255,46,136,.55)'],
  '--glow-text-cyan': ['none', 'none', 'none', 'none', 'none', '0 0 14px rgba(0,229,255,.8), 0 0 40px rgba(0,229,255,.4)'],
  '--shadow-pop': ['4px 4px 0 #15132A', '4px 4px 0 #0067A8', '4px 4px 0 #15132A', '4px 4px 0 #6744DC', '4px 4px 0 #8CEBE2', '0 0 0 1px #FF2E88, 0 0 18px rgba(255,46,136,.45)'],
  '--shadow-pop-sm': ['3px 3px 0 #15132A', '3px 3px 0 #0067A8', '3px 3px 0 #15132A', '3px 3px 0 #6744DC', '3px 3px 0 #8CEBE2', '0 0 12px rgba(255,46,136,.45)'],
  '--shadow-pop-lg': ['6px 6px 0 #15132A', '6px 6px 0 #0067A8', '6px 6px 0 #15132A', '6px 6px 0 #6744DC', '6px 6px 0 #8CEBE2', '0 0 0 1px #FF2E88, 0 0 32px rgba(255,46,136,.6)'],
  '--shadow-pop-dawn': ['4px 4px 0 #FF4F8F', '4px 4px 0 #0067A8', '4px 4px 0 #8A6300', '--shadow-2', '--shadow-2', '0 0 0 1px #00E5FF, 0 0 18px rgba(0,229,255,.45)'],
  '--shadow-glow-dawn': ['0 8px 24px rgba(255,79,143,.35)', '0 8px 24px rgba(0,103,168,.25)', '0 8px 24px rgba(245,184,0,.35)', '0 8px 24px rgba(103,68,220,.24)', '0 10px 32px rgba(123,92,255,.30)', '0 0 28px rgba(255,46,136,.75), 0 0 4px rgba(255,46,136,.9)'],
  '--glow-text': ['none', 'none', 'none', 'none', 'none', '0 0 12px rgba(255,46,136,.85), 0 0 32px rgba(255,46,136,.5)'],
  '--ticker-glow': ['none', 'none', 'none', 'none', 'none', '0 0 0 2px #FF2E88, 0 0 36px rgba(255,46,136,.55)'],
  '--emotion-neutral': ['#666283', '#56758A', '#666283', '#675A7D', '#AAA8BB', '#A99CCB'],
  '--emotion-annoyed': ['#F0435A', '#A3362A', '#F0435A', '#A8384E', '#FF718A', '#FF4766'],
  '--emotion-excited': ['#E8337A', '#0067A8', '#E8337A', '#6744DC', '#A894FF', '#FF5AA3'],
  '--emotion-proud': ['#8A6300', '#765500', '#8A6300', '#765500', '#FFD07A', '#FFE680'],
  '--emotion-happy': ['#F5B800', '#087A8C', '#F5B800', '#7B5C12', '#8CEBE2', '#FFD000'],
  '--emotion-playful': ['#1FB77A', '#137A67', '#1FB77A', '#34735C', '#70D9A9', '#2BFFA3'],
  '--emotion-gentle': ['#1FB77A', '#287D76', '#1FB77A', '#3E7662', '#8CEBCB', '#2BFFA3'],
  '--emotion-sleepy': ['#17A9D1', '#376E9D', '#17A9D1', '#436D91', '#73B8FF', '#00C8F0'],
  '--emotion-thoughtful': ['#0E88AC', '#005B96', '#0E88AC', '#5E4CB0', '#8CEBE2', '#4DEBFF'],
  '--emotion-serious': ['#332F4E', '#294E6A', '#332F4E', '#483D60', '#C8C3FF', '#DDD6F0'],
  '--emotion-worried': ['#0D6B88', '#5368A8', '#0D6B88', '#5368A8', '#AEBEFF', '#9AF4FF'],
  '--emotion-teasing': ['#FF6FA3', '#5D5A9E', '#FF6FA3', '#8A477A', '#E6A4FF', '#FF4A9A'],
  '--emotion-shy': ['#FF94BA', '#5872A6', '#FF94BA', '#8A507A', '#FFA4D4', '#FF6FB0'],
  '--emotion-pouty': ['#FF4F8F', '#6A5C94', '#FF4F8F', '#9A435F', '#FF8FBF', '#FF2E88'],
  '--emotion-bored': ['#8C88A8', '#687D8C', '#8C88A8', '#71677E', '#AAA8BB', '#8A7BB0'],
  '--emotion-current': ['--emotion-neutral', '--emotion-neutral', '--emotion-neutral', '--emotion-neutral', '--emotion-neutral', '--emotion-neutral'],
  '--success-500': ['#1FB77A', '#1FB77A', '#1FB77A', '#1FB77A', '#2BFFA3', '#2BFFA3'],
  '--danger-100': ['#FFE1E5', '#FFE1E5', '#FFE1E5', '#FFE1E5', '#2E0812', '#2E0812'],
  '--pattern-dots': Array(4).fill('radial-gradient(#D6D4E4 1.2px, transparent 1.4px) 0 0/14px 14px')
    .concat(Array(2).fill('radial-gradient(rgba(177,76,255,.28) 1.2px, transparent 1.4px) 0 0/14px 14px')),
  '--dawn-sky': Array(4).fill('linear-gradient(120deg, #FF94BA 0%, #FFE27A 50%, #6DD6F1 100%)')
    .concat(Array(2).fill('linear-gradient(120deg, #FF2E88 0%, #B14CFF 50%, #00E5FF 100%)')),
};

const squash = (v) => String(v).replace(/\s+/g, '').toLowerCase();

function rgba(hex) {
  const n = (i) => parseInt(hex.slice(i, i + 2), 16);
  return { r: n(1), g: n(3), b: n(5), a: 255 };
}

// A colour as the page's style reports it.
function cssRgb(hex) {
  const { r, g, b } = rgba(hex);
  return `rgb(${r}, ${g}, ${b})`;
}

// The shipped early script, taken from the dashboard page.
async function earlyScript() {
  const html = await readFile(path.join(repoRoot, 'src', 'dashboard.html'), 'utf8');
  return firstHeadScript(html).body;
}

function firstHeadScript(html) {
  const head = /<head[^>]*>([\s\S]*?)<\/head>/i.exec(html)[1];
  const m = /<script([^>]*)>([\s\S]*?)<\/script>/i.exec(head);
  return m && { attrs: m[1], body: m[2], before: head.slice(0, m.index) };
}

// An init script: the three stored keys as given (null removes), or storage
// that throws; the root attributes and stylesheet state at the first frame.
function storageScript([name, skin, palette], { broken = false } = {}) {
  return `(() => {
    ${broken ? `Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });`
    : `const set = (k, v) => v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v);
    set('orvel.theme_name', ${JSON.stringify(name)});
    set('orvel.skin', ${JSON.stringify(skin)});
    set('orvel.palette', ${JSON.stringify(palette)});`}
    requestAnimationFrame(() => {
      const root = document.documentElement;
      const fonts = document.getElementById('classic-fonts');
      const ds = document.getElementById('orvel-ds');
      window.__firstFrame = {
        attrs: ['data-theme-name', 'data-skin', 'data-palette', 'data-theme'].map((a) => root.getAttribute(a)),
        classicFonts: fonts ? fonts.getAttribute('href') : null,
        orvelDisabled: ds ? ds.disabled : 'missing',
        ground: root.style.backgroundColor,
        // Read now: once the native record arrives the page stores its name.
        storedName: (() => { try { return localStorage.getItem('orvel.theme_name'); } catch { return 'unreadable'; } })(),
      };
    });
  })();`;
}

// The subset a face's unicode-range stands for, told by its first range, as
// the sheets write it ("U+0000-00FF") or as the engine gives it back ("U+0-FF").
function subsetOf(range) {
  const first = range.split(',')[0].trim().replace(/^U\+/i, '').split('-').map((h) => parseInt(h, 16)).join('-');
  return { '32': 'kana', '256-698': 'latin-ext', '0-255': 'latin' }[first];
}

const faceKey = (family, weight, range) => `${family}|${weight}|${subsetOf(range)}`;

// Every @font-face of the shipped sheets: family, weight and subset → its file and subset.
async function faceFiles() {
  const files = new Map();
  for (const sheet of ['fonts.css', 'classic-fonts.css', 'classic-fonts-mate.css']) {
    const css = await readFile(path.join(repoRoot, 'src', 'assets', 'ds2', sheet), 'utf8');
    for (const [block] of css.matchAll(/@font-face\s*{[^}]*}/g)) {
      const get = (prop) => new RegExp(`${prop}:\\s*([^;]+);`).exec(block)[1].trim();
      const href = `assets/ds2/${/url\("([^"]+)"\)/.exec(get('src'))[1]}`;
      files.set(faceKey(get('font-family').replace(/"/g, ''), get('font-weight'), get('unicode-range')),
        { href, subset: subsetOf(get('unicode-range')) });
    }
  }
  return files;
}

const attrsOf = (t) => [t.name, t.skin, t.palette, t.mode];

let browser;
let harness;
before(async () => {
  browser = await launchBrowser();
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
  await browser?.close();
});

// A page of window `label`, errors collected; `init` runs before the page's scripts.
// Holds every answer to get_settings, so the page paints with no native
// record: only the early script's stored theme can decide the first frame.
async function holdSettings(page) {
  await page.routeWebSocket(/\/__harness\//, (ws) => {
    const server = ws.connectToServer();
    const held = new Set();
    ws.onMessage((text) => {
      try { const m = JSON.parse(text); if (m.cmd === 'get_settings') held.add(m.id); } catch {}
      server.send(text);
    });
    server.onMessage((text) => {
      try { const m = JSON.parse(text); if (m.op === 'reply' && held.has(m.id)) return; } catch {}
      ws.send(text);
    });
  });
}

async function openPage(context, label, file, errors, init, { withoutRecord = false } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(`${label}/${file}: ${e.message}`));
  if (withoutRecord) await holdSettings(page);
  if (init) await page.addInitScript(init);
  await page.goto(`${harness.url}/${label}/${file}`);
  return page;
}

// The harness answers in call order, so once a later call is back, the log
// holds everything sent before it.
async function nativeLog(page) {
  await page.evaluate(() => window.__SHELL__.core.invoke('app:version'));
  return harness.log();
}

// Once the page's own answer to a change (a call it makes) is in the log.
async function untilLogged(page, entry) {
  while (!(await nativeLog(page)).some((e) => isDeepStrictEqual(e, entry)));
}

describe('the theme rule', { timeout: 120000 }, () => {
  test('the themes expected here are the build\'s, in its order', () => {
    assert.deepEqual(NAMES, built().app.themeNames);
  });

  test('every page carries the same early script first in its head, before any stylesheet', async () => {
    const reference = await earlyScript();
    for (const file of PAGES) {
      const html = await readFile(path.join(repoRoot, 'src', file), 'utf8');
      const first = firstHeadScript(html);
      assert.ok(first, `${file} has a head script`);
      assert.equal(first.body, reference, `${file}: the early script is the dashboard's`);
      assert.doesNotMatch(first.before, /<link|<style/i, `${file}: nothing styles the page before it`);
      for (const attr of ['data-theme-name="dawn"', 'data-skin="orvel"', 'data-palette="dawn"', 'data-theme="light"']) {
        assert.match(/<html[^>]*>/i.exec(html)[0], new RegExp(attr), `${file}: markup default ${attr}`);
      }
      assert.match(html, /<link rel="stylesheet" href="assets\/ds2\/fonts\.css">\s*<link rel="stylesheet" id="orvel-ds" href="assets\/ds2\/orvel\.css">\s*<script>[^<]*'classic'[^<]*orvel-ds[^<]*disabled = true;<\/script>/,
        `${file}: fonts.css, then orvel.css and its switch`);
    }
  });

  test('the early script paints the stored theme on the first frame', async () => {
    const context = await browser.newContext();
    const errors = [];
    try {
      const cases = [
        ...RULE.map(([stored, name]) => ({ stored, name, label: 'dashboard', file: 'dashboard.html', fonts: 'assets/ds2/classic-fonts.css' })),
        // The mascot page asks for its one classic family only.
        { stored: ['steampunk', null, null], name: 'steampunk', label: 'mate', file: 'mate.html', fonts: 'assets/ds2/classic-fonts-mate.css' },
        { stored: [null, 'classic', null], name: 'steampunk', label: 'mate', file: 'mate.html', fonts: 'assets/ds2/classic-fonts-mate.css' },
        { stored: ['glass', null, null], name: 'glass', label: 'mate', file: 'mate.html', fonts: null },
      ];
      for (const { stored, name, label, file, fonts } of cases) {
        const page = await openPage(context, label, file, errors, storageScript(stored), { withoutRecord: true });
        await page.waitForFunction(() => window.__firstFrame);
        const t = expected(name);
        const classic = t.skin === 'classic';
        const { storedName, ...frame } = await page.evaluate(() => window.__firstFrame);
        assert.deepEqual(frame, {
          attrs: attrsOf(t),
          classicFonts: classic ? fonts : null,
          orvelDisabled: classic,
          // The window's colour under the page's layers too, but never under the mascot.
          ground: label === 'mate' ? '' : cssRgb(t.background),
        }, `${file} with stored ${JSON.stringify(stored)}`);
        // The early script only reads: the record writes the stored name.
        assert.equal(storedName, stored[0], 'storage untouched');
        await page.close();
      }
      // Storage that throws leaves the markup's dawn.
      const page = await openPage(context, 'dashboard', 'dashboard.html', errors, storageScript(['night', null, null], { broken: true }),
        { withoutRecord: true });
      await page.waitForFunction(() => window.__firstFrame);
      assert.deepEqual((await page.evaluate(() => window.__firstFrame)).attrs, ['dawn', 'orvel', 'dawn', 'light']);
      assert.equal(await page.evaluate(() => typeof window.OrvelTheme.apply), 'function');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  // A face still loading when the page is first styled is stood in for by the
  // system families of its stack, which WebKit matches one by one: so each page
  // asks at once for the Latin faces its first screen draws with, and no others.
  test('each page asks at once for exactly the Latin faces its first screen draws with, per skin', async () => {
    const files = await faceFiles();
    const context = await browser.newContext({ viewport: { width: 720, height: 640 } });
    const errors = [];
    try {
      for (const file of PAGES) {
        for (const name of ['dawn', 'steampunk']) {
          const label = file.replace('.html', '');
          const page = await openPage(context, label, file, errors, storageScript([name, null, null]), { withoutRecord: true });
          await page.waitForFunction(() => window.__firstFrame);
          await page.waitForLoadState('load');
          const { preloaded, loaded } = await page.evaluate(async () => {
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            await document.fonts.ready;
            return {
              preloaded: [...document.querySelectorAll('link[rel="preload"][as="font"]')].map((l) => ({
                href: l.getAttribute('href'), type: l.type, crossOrigin: l.crossOrigin })),
              loaded: [...document.fonts].filter((f) => f.status === 'loaded')
                .map((f) => ({ family: f.family.replace(/"/g, ''), weight: String(f.weight), range: f.unicodeRange })),
            };
          });
          const drawn = loaded.map((f) => files.get(faceKey(f.family, f.weight, f.range)))
            .filter((f) => f && f.subset === 'latin').map((f) => f.href);
          const where = `${file}, ${name}`;
          assert.deepEqual(preloaded.map((l) => l.href).sort(), [...new Set(drawn)].sort(), where);
          for (const l of preloaded) assert.deepEqual([l.type, l.crossOrigin], ['font/woff2', 'anonymous'], `${where}: ${l.href}`);
          await page.close();
        }
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('OrvelTheme.apply sets the root, the stored name and the two stylesheets from a record', async () => {
    const context = await browser.newContext();
    const errors = [];
    try {
      const page = await openPage(context, 'dashboard', 'dashboard.html', errors);
      // Every case follows the one before, so each switch is also seen leaving the theme before it.
      for (const [[name, skin, palette], want] of [...RULE, ...RULE.slice().reverse()]) {
        const record = { theme_name: name, skin, palette, theme: 'dark', appearance: 'light' };
        const got = await page.evaluate((record) => {
          const answer = window.OrvelTheme.apply(record);
          const root = document.documentElement;
          const fonts = document.querySelectorAll('#classic-fonts');
          // Off either way: the link itself, or its loaded sheet.
          const off = (link) => link.disabled || Boolean(link.sheet && link.sheet.disabled);
          return {
            answer,
            attrs: ['data-theme-name', 'data-skin', 'data-palette', 'data-theme'].map((a) => root.getAttribute(a)),
            stored: localStorage.getItem('orvel.theme_name'),
            orvelDisabled: off(document.getElementById('orvel-ds')),
            classicFonts: fonts.length ? { count: fonts.length, disabled: off(fonts[0]), href: fonts[0].getAttribute('href') } : null,
            surface: getComputedStyle(root).getPropertyValue('--surface-page').trim(),
          };
        }, record);
        const t = expected(want);
        const classic = t.skin === 'classic';
        const label = JSON.stringify(record);
        assert.deepEqual(got.answer, t, label);
        assert.deepEqual(got.attrs, attrsOf(t), label);
        assert.equal(got.stored, want, label);
        assert.equal(got.orvelDisabled, classic, label);
        if (classic) assert.deepEqual(got.classicFonts, { count: 1, disabled: false, href: 'assets/ds2/classic-fonts.css' }, label);
        else if (got.classicFonts) assert.equal(got.classicFonts.disabled, true, `${label}: classic fonts off`);
        // The tokens follow at once, nothing reloaded: orvel.css is on and keyed to the new palette, or off.
        assert.equal(got.surface, classic ? '' : t.background, `${label}: --surface-page`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('native window calls: theme, ground colour and material per window; the mascot sets only its theme', async () => {
    const context = await browser.newContext();
    const errors = [];
    const windows = [
      { label: 'dashboard', file: 'dashboard.html', material: 'underWindowBackground' },
      { label: 'settings', file: 'dashboard.html', material: 'sidebar' },
      { label: 'mate', file: 'mate.html', material: null },
    ];
    try {
      for (const { label, file, material } of windows) {
        const page = await openPage(context, label, file, errors);
        await page.evaluate(() => window.__SHELL__.core.invoke('app:version'));
        for (const [[name, skin, palette], want] of RULE) {
          await harness.clearLog();
          await page.evaluate((r) => { window.OrvelTheme.apply(r); }, { theme_name: name, skin, palette });
          const t = expected(want);
          const calls = [{ op: 'set_theme', label, theme: t.mode }];
          if (label !== 'mate') calls.push({ op: 'set_background_color', label, color: rgba(t.background) });
          if (material) calls.push({ op: 'set_effects', label, effects: [material] });
          assert.deepEqual(await nativeLog(page), calls, `${label} ← ${JSON.stringify([name, skin, palette])}`);
          assert.equal(await page.evaluate(() => document.documentElement.style.backgroundColor),
            label === 'mate' ? '' : cssRgb(t.background), `${label}: the page's own ground`);
        }
        await page.close();
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('with Reduce transparency on, the window effects are cleared instead; off again, the material returns', async () => {
    const context = await browser.newContext();
    const errors = [];
    try {
      for (const [label, material] of [['settings', 'sidebar'], ['dashboard', 'underWindowBackground']]) {
        const page = await openPage(context, label, 'dashboard.html', errors);
        const cdp = await context.newCDPSession(page);
        const reduce = (value) => cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-transparency', value }] });
        // The page's own work first: its native record, then its answer to the media change.
        await page.waitForFunction(() => window.Vonu && window.Vonu.settings && window.Vonu.settings.theme_name);
        await nativeLog(page);
        await harness.clearLog();
        await reduce('reduce');
        assert.equal(await page.evaluate(() => matchMedia('(prefers-reduced-transparency: reduce)').matches), true, 'emulation works');
        await untilLogged(page, { op: 'set_effects', label, effects: [] });
        await harness.clearLog();
        await page.evaluate(() => { window.OrvelTheme.apply({ theme_name: 'glass' }); });
        assert.deepEqual(await nativeLog(page), [
          { op: 'set_theme', label, theme: 'dark' },
          { op: 'set_background_color', label, color: rgba('#0B0B1A') },
          { op: 'set_effects', label, effects: [] },
        ]);
        await reduce('no-preference');
        await untilLogged(page, { op: 'set_effects', label, effects: [material] });
        await harness.clearLog();
        await page.evaluate(() => { window.OrvelTheme.applyWindow(window.OrvelTheme.forRecord({ theme_name: 'glass' })); });
        assert.deepEqual(await nativeLog(page), [
          { op: 'set_theme', label, theme: 'dark' },
          { op: 'set_background_color', label, color: rgba('#0B0B1A') },
          { op: 'set_effects', label, effects: [material] },
        ]);
        await page.close();
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('design system and fonts', { timeout: 180000 }, () => {
  let fixture;
  before(async () => {
    const html = await readFile(path.join(repoRoot, 'tests', 'browser', 'fixtures', 'theme-sample.html'), 'utf8');
    fixture = html.replace('<!-- EARLY THEME SCRIPT -->', `<script>${await earlyScript()}</script>`);
    assert.notEqual(fixture, html, 'the fixture has its placeholder');
  });

  // The sample page at the harness's origin with the build's app values but
  // no bridge, its assets from the embedded table; every request and failure
  // is recorded.
  async function openSample(context, name, errors, requests) {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('request', (r) => requests.push(r.url()));
    page.on('requestfailed', (r) => errors.push(`failed: ${r.url()}`));
    page.on('response', (r) => { if (r.status() >= 400) errors.push(`HTTP ${r.status()}: ${r.url()}`); });
    await page.route(`${harness.url}/dashboard/theme-sample.html`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: fixture }));
    await page.addInitScript(([n, app]) => {
      localStorage.setItem('orvel.theme_name', n);
      window.__SHELL__ = { app };
    }, [name, built().app]);
    await page.goto(`${harness.url}/dashboard/theme-sample.html`);
    await page.evaluate(() => document.fonts.ready);
    return page;
  }

  test('each orvel theme ends with its token values', async () => {
    const context = await browser.newContext();
    const errors = [];
    try {
      for (const [i, name] of ORVEL.entries()) {
        const page = await openSample(context, name, errors, []);
        const got = await page.evaluate((names) => {
          const style = getComputedStyle(document.documentElement);
          return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
        }, Object.keys(TOKENS));
        const want = (token) => {
          const v = TOKENS[token][i];
          return v.startsWith('--') ? want(v) : v;
        };
        const wrong = Object.keys(TOKENS).filter((t) => squash(got[t]) !== squash(want(t)))
          .map((t) => `${t}: ${got[t]} (want ${want(t)})`);
        assert.deepEqual(wrong, [], name);
        // The page ground is the window's native background.
        const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        const { r, g, b } = rgba(expected(name).background);
        assert.equal(bg, `rgb(${r}, ${g}, ${b})`, `${name}: page ground`);
        await page.close();
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('every theme renders in self-hosted faces, Japanese included, with no request leaving the program', async () => {
    const context = await browser.newContext({ viewport: { width: 720, height: 640 }, deviceScaleFactor: 1 });
    await mkdir(SHOTS, { recursive: true });
    try {
      for (const name of NAMES) {
        const errors = [];
        const requests = [];
        const page = await openSample(context, name, errors, requests);
        const loaded = await page.evaluate(() => [...document.fonts]
          .filter((f) => f.status === 'loaded')
          .map((f) => ({ family: f.family.replace(/"/g, ''), weight: String(f.weight), range: f.unicodeRange })));
        const faces = [...new Set(loaded.map((f) => `${f.family} ${f.weight} ${subsetOf(f.range)}`))].sort();
        const want = name === 'steampunk'
          ? ['IBM Plex Mono 500 latin', 'Zen Kaku Gothic New 400 kana', 'Zen Kaku Gothic New 400 latin',
            'Zen Kaku Gothic New 400 latin-ext', 'Zen Kaku Gothic New 700 latin',
            'Zen Old Mincho 500 kana', 'Zen Old Mincho 500 latin', 'Zen Old Mincho 600 latin']
          : ['DM Mono 500 latin', 'Dela Gothic One 400 kana', 'Dela Gothic One 400 latin',
            'M PLUS 2 400 900 kana', 'M PLUS 2 400 900 latin', 'M PLUS 2 400 900 latin-ext'];
        for (const face of want) assert.ok(faces.includes(face), `${name}: ${face} loaded (got ${faces.join(', ')})`);
        assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.icon'), '::before').fontFamily), 'lucide');
        const origin = new URL(harness.url).origin;
        assert.deepEqual(requests.filter((u) => new URL(u).origin !== origin), [], `${name}: third-party requests`);
        assert.deepEqual(errors, [], name);
        await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage: true });
        await page.close();
      }
    } finally {
      await context.close();
    }
  });

  test('every font file a stylesheet names is served as WOFF2, and the copies match the npm packages', async () => {
    const ds2 = path.join(repoRoot, 'src', 'assets', 'ds2');
    const sheets = ['fonts.css', 'classic-fonts.css', 'classic-fonts-mate.css', 'fonts/lucide/lucide.css'];
    const urls = [];
    for (const sheet of sheets) {
      const css = await readFile(path.join(ds2, sheet), 'utf8');
      const dir = path.posix.dirname(`assets/ds2/${sheet}`);
      for (const m of css.matchAll(/url\("([^"]+)"\)/g)) urls.push(path.posix.join(dir, m[1]));
      for (const m of css.matchAll(/font-display:\s*(\w+)/g)) {
        assert.equal(m[1], sheet.includes('lucide') ? 'block' : 'swap', `${sheet}: font-display`);
      }
    }
    // Every shipped font file is named by a stylesheet, and nothing else is.
    const shipped = (await readdir(path.join(ds2, 'fonts'), { recursive: true }))
      .filter((f) => f.endsWith('.woff2')).map((f) => `assets/ds2/fonts/${f.split(path.sep).join('/')}`);
    assert.deepEqual([...new Set(urls.filter((u) => u.endsWith('.woff2')))].sort(), shipped.sort());
    assert.equal(shipped.length, 10 + 19 + 1, 'orvel faces, classic faces and the icon font');
    for (const u of urls) {
      const res = await fetch(`${harness.url}/dashboard/${u}`);
      const type = res.headers.get('content-type');
      const want = u.endsWith('.css') ? 'text/css; charset=utf-8' : 'font/woff2';
      assert.deepEqual([res.status, type], [200, want], u);
      if (want === 'font/woff2') assert.equal(Buffer.from(await res.arrayBuffer()).subarray(0, 4).toString('latin1'), 'wOF2', u);
    }
    const { stderr } = await promisify(execFile)(process.execPath, [path.join(repoRoot, 'scripts', 'copy-fonts.mjs'), '--check'])
      .catch((e) => assert.fail(`copy-fonts --check: ${e.stderr}`));
    assert.equal(stderr, '');
  });
});
