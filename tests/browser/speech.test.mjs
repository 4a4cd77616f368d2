// Reply speech in the dashboard page, in Chromium against the harness: the
// playback schedule, the mouth envelopes, the speaking state and the gain,
// over a recording stand-in for the audio output whose clock the test moves;
// and once over Chromium's own audio output.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser } from '../lib/browser.mjs';
import { built } from '../lib/build.mjs';
import { startHarness } from '../lib/harness.mjs';
import { startService } from '../lib/service.mjs';

let browser;
let harness;
let service;

before(async () => {
  service = await startService();
  [browser, harness] = await Promise.all([launchBrowser(), startHarness({ args: ['--service-host', service.host] })]);
});
after(async () => {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop()]);
});

let context;
let errors;

beforeEach(async () => {
  await service.reset();
  context = await browser.newContext({ ignoreHTTPSErrors: true });
  await context.grantPermissions(['local-network-access']);
  errors = [];
});
afterEach(async () => {
  await context.close();
  assert.deepEqual(errors, [], 'no page threw');
});

// A stand-in for the page's audio output. It records what the page builds
// and plays; the test sets the audio clock (`currentTime`), the latencies
// and the state. createBuffer refuses the rates a real one refuses.
function fakeAudio() {
  const rec = { contexts: 0, resumes: 0, buffers: [], starts: [], stops: 0, gains: [], ctx: null, gain: null };
  window.__audio = rec;
  class Param {
    constructor(v) { this.v = v; }
    get value() { return this.v; }
    set value(v) {
      if (typeof v !== 'number' || !Number.isFinite(v)) throw new TypeError('The provided float value is non-finite.');
      this.v = v;
      rec.gains.push(v);
    }
  }
  class FakeContext {
    constructor() {
      rec.contexts++;
      rec.ctx = this;
      this.currentTime = 0;
      this.state = 'running';
      this.outputLatency = 0;
      this.baseLatency = 0;
      this.destination = { kind: 'destination' };
    }
    resume() { rec.resumes++; this.state = 'running'; return Promise.resolve(); }
    createGain() {
      const node = { gain: new Param(1), connected: null, connect(to) { node.connected = to; } };
      rec.gain = node;
      return node;
    }
    createBuffer(channels, length, rate) {
      if (!(rate >= 3000 && rate <= 768000)) throw new DOMException(`rate ${rate} out of range`, 'NotSupportedError');
      const data = new Float32Array(length);
      const buffer = { channels, length, sampleRate: rate, duration: length / rate, getChannelData: () => data };
      rec.buffers.push(buffer);
      return buffer;
    }
    createBufferSource() {
      const player = {
        buffer: null, target: null, onended: null,
        connect(to) { player.target = to; },
        start(at) { rec.starts.push({ at, length: player.buffer.length, rate: player.buffer.sampleRate, toGain: player.target === rec.gain }); },
        stop() { rec.stops++; },
      };
      return player;
    }
  }
  window.AudioContext = FakeContext;
  window.webkitAudioContext = FakeContext;
}

// Watches the page events of reply speech as every window receives them
// (without a timer: some tests hold the page's clock).
function watchEvents() {
  window.__events = [];
  document.addEventListener('DOMContentLoaded', () => {
    for (const name of ['vonu-mouth-env', 'vonu-speaking']) {
      window.__SHELL__.event.listen(name, (e) => window.__events.push([name, e.payload]));
    }
  });
}

// Helpers the tests call inside the page: 16-bit little-endian PCM.
function pcmHelpers() {
  // levels: [[count, amplitude], ...]; a square wave of that amplitude.
  window.__pcm = (levels, extraByte) => {
    const total = levels.reduce((n, [count]) => n + count, 0);
    const bytes = new ArrayBuffer(total * 2 + (extraByte ? 1 : 0));
    const view = new DataView(bytes);
    let at = 0;
    for (const [count, amp] of levels) {
      for (let i = 0; i < count; i++, at++) view.setInt16(at * 2, i % 2 ? -amp : amp, true);
    }
    if (extraByte) view.setUint8(total * 2, 0x7f);
    return bytes;
  };
  window.__play = (levels, extraByte) => window.Vonu.desk.live.playPCM(window.__pcm(levels, extraByte));
}

const SPEAK_ON = { speak: true, volume: 0.9 };

async function openDashboard({ clock, fake = true, token } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  if (clock) {
    await page.clock.install({ time: clock });
    await page.clock.pauseAt(clock);
  }
  if (fake) await page.addInitScript(fakeAudio);
  await page.addInitScript(watchEvents);
  await page.addInitScript(pcmHelpers);
  await page.addInitScript((token) => {
    localStorage.clear();
    if (token) localStorage.setItem('vonu.app.token', token);
  }, token || null);
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await page.waitForFunction(() => window.Vonu && window.Vonu.desk && Object.keys(window.Vonu.settings).length > 0);
  page.warnings = warnings;
  return page;
}

const settings = (page, patch) => page.evaluate((p) => {
  const record = Object.assign({}, Vonu.settings, p);
  for (const key of Object.keys(p)) if (p[key] === undefined) delete record[key];
  Vonu.applySettings(record);
}, patch);
const audio = (page) => page.evaluate(() => {
  const a = window.__audio;
  return { contexts: a.contexts, resumes: a.resumes, starts: a.starts, stops: a.stops, gains: a.gains,
    gain: a.gain && a.gain.gain.value, buffers: a.buffers.map((b) => ({ length: b.length, rate: b.sampleRate })) };
});
const setClock = (page, fields) => page.evaluate((f) => Object.assign(window.__audio.ctx, f), fields);
const envs = (page) => page.evaluate(() => window.__events.filter((e) => e[0] === 'vonu-mouth-env').map((e) => e[1]));
const speakingEvents = (page) => page.evaluate(() => window.__events.filter((e) => e[0] === 'vonu-speaking').map((e) => e[1]));
const waitEnvs = (page, n) => page.waitForFunction((n) => window.__events.filter((e) => e[0] === 'vonu-mouth-env').length >= n, n);
const play = (page, levels, extraByte) => page.evaluate(([l, x]) => window.__play(l, x), [levels, extraByte]);

describe('mouth envelope', { timeout: 60000 }, () => {
  test('frames of 33 ms at 24 kHz with the running peak: the values of a stepped chunk', async () => {
    const page = await openDashboard();
    await settings(page, SPEAK_ON);
    // 4800 samples: six frames of 792 and one of 48, each at its own level.
    // Level 983 is rms 0.03: right after load the peak is 0.0796, value 0.68.
    const levels = [[792, 983], [792, 400], [792, 1200], [792, 0], [792, 900], [792, 700], [48, 1600]];
    await play(page, levels);
    await waitEnvs(page, 1);
    const [env] = await envs(page);
    assert.equal(env.frameMs, 33);
    assert.deepEqual(env.values, [0.68, 0.03, 0.855, 0, 0.623, 0.441, 1]);
    const a = await audio(page);
    assert.deepEqual(a.buffers, [{ length: 4800, rate: 24000 }]);
    assert.equal(a.starts.length, 1);
    assert.equal(a.starts[0].toGain, true, 'the player goes through the gain node');
  });

  test('table: rate, silence, loudness, odd and empty frames', async () => {
    const CASES = [
      // [name, sample_rate announced, chunks [[levels], extraByte], values per played chunk, buffer lengths]
      ['rms 0.3 opens fully from the first frame', null,
        [[[[792, 9830], [792, 9830], [100, 9830]]]], [[1, 1, 1]], [1684]],
      ['16 kHz: frames of 528', 16000,
        [[[[528, 983], [528, 0], [10, 983]]]], [[0.68, 0, 0.687]], [1066]],
      ['silence gives zeros; the peak sinks to 0.04 and no lower', null,
        [[[[792 * 400, 0]]], [[[792, 655]]]], [new Array(400).fill(0), [0.827]], [316800, 792]],
      ['an odd byte is dropped', null, [[[[3, 983]], true]], [[0.68]], [3]],
      ['a single byte and an empty frame play nothing', null, [[[], true], [[]]], [], []],
    ];
    for (const [name, rate, chunks, values, lengths] of CASES) {
      const page = await openDashboard();
      await settings(page, SPEAK_ON);
      if (rate) await page.evaluate((r) => Vonu.desk.live.ttsMeta({ type: 'tts_chunk_meta', sample_rate: r }), rate);
      for (const [levels, extra] of chunks) await play(page, levels, extra);
      await page.evaluate(() => Vonu.desk.live.audio());
      if (values.length) await waitEnvs(page, values.length);
      assert.deepEqual((await envs(page)).map((e) => e.values), values, name);
      const a = await audio(page);
      assert.deepEqual(a.buffers.map((b) => b.length), lengths, name);
      if (rate) assert.ok(a.buffers.every((b) => b.rate === rate), name);
      // A last chunk shows that nothing else was sent before it.
      await play(page, [[792, 983]]);
      await waitEnvs(page, values.length + 1);
      assert.equal((await envs(page)).length, values.length + 1, name);
      assert.deepEqual(await speakingEvents(page), [true], name);
      await page.close();
    }
  });

  test('the envelope is stamped with when the chunk is heard, latency included', async () => {
    const T = Date.UTC(2025, 0, 6, 9, 0, 0);
    const page = await openDashboard({ clock: T });
    await settings(page, SPEAK_ON);
    await page.evaluate(() => Vonu.desk.live.audio());
    // [outputLatency, baseLatency, latency used in ms]
    const LATENCY = [[0.02, 0.01, 20], [0, 0.01, 10], [undefined, undefined, 0]];
    let n = 0;
    for (const [output, base, ms] of LATENCY) {
      await page.evaluate(() => Vonu.desk.live.stopAudio());
      await setClock(page, { currentTime: 100 + n * 10, outputLatency: output, baseLatency: base });
      await play(page, [[480, 983]]);
      await waitEnvs(page, ++n);
      const env = (await envs(page))[n - 1];
      // Idle output: the chunk starts 0.35 s from now.
      assert.ok(Math.abs(env.start - (T + 350 + ms)) < 1e-6, `latency ${ms}: ${env.start - T}`);
    }
  });
});

describe('playback', { timeout: 60000 }, () => {
  test('chunks join back to back; after a pause the next one gets the 0.35 s lead-in', async () => {
    const page = await openDashboard();
    await settings(page, SPEAK_ON);
    await page.evaluate(() => Vonu.desk.live.audio());
    // The audio clock has only just started: nothing counts as a pause yet.
    await setClock(page, { currentTime: 0.2 });
    await play(page, [[2400, 983]]);
    await setClock(page, { currentTime: 10 });
    await play(page, [[4800, 983]]);
    await setClock(page, { currentTime: 10.01 });
    await play(page, [[4800, 983]]);
    // The queue ends at 10.75; two seconds after that, a new chunk.
    await setClock(page, { currentTime: 12.75 });
    await play(page, [[2400, 983]]);
    await setClock(page, { currentTime: 12.8 });
    await play(page, [[2400, 983]]);
    const starts = (await audio(page)).starts.map((s) => Math.round(s.at * 1e6) / 1e6);
    assert.deepEqual(starts, [0.24, 10.35, 10.55, 13.1, 13.2]);

    // A stop forgets the queue and stops every player.
    await page.evaluate(() => Vonu.desk.live.stopAudio());
    assert.equal((await audio(page)).stops, 5);
    await setClock(page, { currentTime: 20 });
    await play(page, [[2400, 983]]);
    assert.equal((await audio(page)).starts.at(-1).at, 20 + 0.35);
  });

  test('speaking: on with the first chunk, off 250 ms after the queue drains; a chunk in the wait cancels the end', async () => {
    const T = Date.UTC(2025, 0, 6, 9, 0, 0);
    const page = await openDashboard({ clock: T });
    await settings(page, SPEAK_ON);
    const card = () => page.evaluate(() => [document.getElementById('whereCard').getAttribute('data-speaking'),
      document.getElementById('whereSpeaking').textContent]);
    assert.deepEqual(await card(), ['false', 'quiet']);
    await page.evaluate(() => Vonu.desk.live.audio());
    await setClock(page, { currentTime: 50 });
    // 1.2 s of queued audio: 0.35 s lead-in and 0.85 s of samples.
    await play(page, [[20400, 983]]);
    assert.equal(await page.evaluate(() => Vonu.desk.live.speaking), true);
    assert.deepEqual(await card(), ['true', 'speaking']);
    await page.evaluate(() => Vonu.desk.live.scheduleSpeakEnd());
    await page.clock.runFor(1449);
    assert.equal(await page.evaluate(() => Vonu.desk.live.speaking), true);
    await page.clock.runFor(2);
    assert.equal(await page.evaluate(() => Vonu.desk.live.speaking), false);
    assert.deepEqual(await card(), ['false', 'quiet']);
    await page.waitForFunction(() => window.__events.filter((e) => e[0] === 'vonu-speaking').length === 2);

    // A chunk during the wait: speaking goes on until the next end.
    await setClock(page, { currentTime: 60 });
    await play(page, [[4800, 983]]);
    await page.evaluate(() => Vonu.desk.live.scheduleSpeakEnd());
    await page.clock.runFor(300);
    await play(page, [[4800, 983]]);
    await play(page, [[4800, 983]]);
    await page.clock.runFor(5000);
    assert.equal(await page.evaluate(() => Vonu.desk.live.speaking), true);
    await page.evaluate(() => { Vonu.desk.live.stopAudio(); Vonu.desk.live.stopAudio(); Vonu.desk.live.setSpeaking(false); });
    await page.waitForFunction(() => window.__events.filter((e) => e[0] === 'vonu-speaking').length === 4);
    await page.clock.runFor(1000);
    assert.deepEqual(await speakingEvents(page), [true, false, true, false], 'broadcast on change only');
    assert.equal((await envs(page)).length, 4);
  });

  test('a speak end without any output waits only for the next turn of the loop', async () => {
    const page = await openDashboard({ clock: Date.UTC(2025, 0, 6) });
    await page.evaluate(() => { Vonu.desk.live.setSpeaking(true); Vonu.desk.live.scheduleSpeakEnd(); });
    await page.clock.runFor(0);
    assert.equal(await page.evaluate(() => Vonu.desk.live.speaking), false);
    assert.equal((await audio(page)).contexts, 0, 'no output was created for it');
  });

  test('one output for the page: created on first use at the settings\' gain, resumed when suspended and on a pointer press', async () => {
    const page = await openDashboard();
    await settings(page, { speak: true, volume: 0.5 });
    assert.equal((await audio(page)).contexts, 0, 'nothing before first use');
    await page.evaluate(() => { Vonu.desk.live.audio(); Vonu.desk.live.audio(); });
    let a = await audio(page);
    assert.equal(a.contexts, 1);
    assert.equal(a.gain, 0.5);
    assert.equal(a.resumes, 0, 'a running output is left alone');

    await setClock(page, { state: 'suspended' });
    await play(page, [[480, 983]]);
    assert.equal((await audio(page)).resumes, 1);
    await setClock(page, { state: 'suspended' });
    await page.mouse.click(5, 400);
    assert.equal((await audio(page)).resumes, 2);
    await page.mouse.click(5, 400);
    a = await audio(page);
    assert.equal(a.resumes, 2);
    assert.equal(a.contexts, 1);
  });

  test('gain: the volume while speaking, the default without one, 0 when speech is off, and then chunks are dropped', async () => {
    const { volume } = built().app.settingsDefaults;
    const page = await openDashboard();
    await settings(page, SPEAK_ON);
    await page.evaluate(() => Vonu.desk.live.audio());
    // [settings patch, gain]
    const GAIN = [
      [{ speak: true, volume: 0.5 }, 0.5],
      [{ speak: true, volume: undefined }, volume],
      [{ speak: true, volume: null }, volume],
      [{ speak: true, volume: 0 }, 0],
      [{ speak: true, volume: 1 }, 1],
      [{ speak: false, volume: 0.7 }, 0],
    ];
    for (const [patch, gain] of GAIN) {
      await settings(page, patch);
      assert.equal((await audio(page)).gain, gain, JSON.stringify(patch));
    }
    await play(page, [[4800, 983]]);
    await page.evaluate(() => Vonu.desk.live.ttsMeta({ sample_rate: 16000 }));
    await play(page, [[4800, 983]]);
    assert.equal((await audio(page)).buffers.length, 0);
    assert.equal(await page.evaluate(() => Vonu.desk.live.speaking), false);

    await settings(page, { speak: true, volume: 0.6 });
    assert.equal((await audio(page)).gain, 0.6);
    await play(page, [[4800, 983]]);
    assert.deepEqual((await audio(page)).buffers, [{ length: 4800, rate: 16000 }]);
    await waitEnvs(page, 1);
    assert.equal((await envs(page)).length, 1, 'the dropped chunks sent no envelope');
    assert.deepEqual(await speakingEvents(page), [true]);
  });

  test('sample rates: 24 kHz when none or 0 is announced; unusable rates are refused once and the last rate stays', async () => {
    const page = await openDashboard();
    await settings(page, SPEAK_ON);
    const meta = (frame) => page.evaluate((f) => Vonu.desk.live.ttsMeta(f), frame);
    const rateOfNext = async () => {
      await play(page, [[100, 983]]);
      return (await audio(page)).buffers.at(-1).rate;
    };
    assert.equal(await rateOfNext(), 24000, 'before any announcement');
    await meta({ type: 'tts_chunk_meta', sample_rate: 16000 });
    assert.equal(await rateOfNext(), 16000);
    assert.equal(await rateOfNext(), 16000, 'the rate stays for later chunks');
    await meta({ type: 'tts_chunk_meta' });
    assert.equal(await rateOfNext(), 24000, 'absent');
    await meta({ type: 'tts_chunk_meta', sample_rate: 48000 });
    await meta({ type: 'tts_chunk_meta', sample_rate: 0 });
    assert.equal(await rateOfNext(), 24000, '0');

    await meta({ type: 'tts_chunk_meta', sample_rate: 22050 });
    const BAD = [-16000, 2999, 768001, 1e12, '16000', true, [16000], { hz: 1 }];
    for (const rate of BAD) {
      page.warnings.length = 0;
      await meta({ type: 'tts_chunk_meta', sample_rate: rate });
      assert.equal(await rateOfNext(), 22050, JSON.stringify(rate));
      assert.equal(await rateOfNext(), 22050, JSON.stringify(rate));
      assert.equal(page.warnings.length, 1, `one warning for ${JSON.stringify(rate)}: ${page.warnings}`);
    }
    // The ends of the usable range are taken.
    for (const rate of [3000, 768000]) {
      await meta({ type: 'tts_chunk_meta', sample_rate: rate });
      assert.equal(await rateOfNext(), rate);
    }
    assert.equal(await page.locator('#toasts .toast').count(), 0, 'no toast');
  });
});

describe('over the real audio output', { timeout: 60000 }, () => {
  test('Chromium\'s own Web Audio: a suspended output wakes on a pointer press; chunks play and bad rates throw nothing', async () => {
    const page = await openDashboard({ fake: false });
    await settings(page, SPEAK_ON);
    await page.evaluate(() => Vonu.desk.live.audio());
    await page.mouse.click(5, 400);
    await page.waitForFunction(() => Vonu.desk.live.audio().ctx.state === 'running');
    await page.evaluate(() => Vonu.desk.live.ttsMeta({ sample_rate: 1000 }));
    await play(page, [[4800, 983]]);
    await waitEnvs(page, 1);
    const [env] = await envs(page);
    assert.equal(env.values.length, 7);
    assert.equal(await page.evaluate(() => Vonu.desk.live.speaking), true);
    assert.equal(await page.evaluate(() => Vonu.desk.live.audio().gain.gain.value), Math.fround(0.9));
    await page.evaluate(() => Vonu.desk.live.scheduleSpeakEnd());
    await page.waitForFunction(() => !Vonu.desk.live.speaking, null, { timeout: 5000 });
    assert.equal(await page.locator('#toasts .toast').count(), 0);
  });
});

describe('over the conversation socket', { timeout: 60000 }, () => {
  const control = async (pathname, body) => {
    const res = await service.request('POST', `/__control/conversation/${pathname}`, { body });
    assert.equal(res.status, 200, `${pathname}: ${res.text}`);
    return res.json;
  };
  // Square-wave PCM as the service sends it: base64 of 16-bit LE samples.
  const binary = (count, amp) => {
    const bytes = Buffer.alloc(count * 2);
    for (let i = 0; i < count; i++) bytes.writeInt16LE(i % 2 ? -amp : amp, i * 2);
    return { $binary_base64: bytes.toString('base64') };
  };

  async function signedIn() {
    const { token } = await service.addUser({ username: 'ana' });
    const page = await openDashboard({ token });
    await settings(page, SPEAK_ON);
    await page.waitForFunction(() => document.getElementById('connText').textContent === 'Connected');
    return page;
  }

  test('a typed message: the spoken reply is played at its announced rate, with envelopes and the speaking state', async () => {
    const page = await signedIn();
    await service.request('POST', '/__control/conversation/script', { body: { reply: 'Hello there, nice to see you.' } });
    await page.fill('#input', 'hi Zib');
    await page.press('#input', 'Enter');
    await page.waitForFunction(() => window.__events.some((e) => e[0] === 'vonu-speaking' && e[1] === false), null, { timeout: 20000 });

    const a = await audio(page);
    const { events } = (await service.request('GET', '/__control/conversation/received')).json;
    assert.ok(events.some((e) => e.frame?.type === 'user_text' && e.frame.text === 'hi Zib'));
    const rates = new Set(a.buffers.map((b) => b.rate));
    assert.equal(rates.size, 1);
    const [rate] = rates;
    assert.ok(a.buffers.length >= 2, `chunks played: ${a.buffers.length}`);
    const all = await envs(page);
    assert.equal(all.length, a.buffers.length, 'one envelope per chunk');
    const frame = Math.round(rate * 0.033);
    all.forEach((env, i) => assert.equal(env.values.length, Math.ceil(a.buffers[i].length / frame)));
    assert.ok(all.flatMap((e) => e.values).some((v) => v > 0.3), 'the mouth opens while she speaks');
    // The chunks of one reply follow each other without a gap.
    for (let i = 1; i < a.starts.length; i++) {
      assert.ok(Math.abs(a.starts[i].at - (a.starts[i - 1].at + a.buffers[i - 1].length / rate)) < 1e-9, `chunk ${i}`);
    }
    assert.deepEqual(await speakingEvents(page), [true, false]);
  });

  test('frames as the service sends them: a bad rate between two chunks is refused once, without a toast', async () => {
    const page = await signedIn();
    await control('send', { frames: [
      { type: 'tts_chunk_meta', sample_rate: 16000 }, binary(1600, 983),
      { type: 'tts_chunk_meta', sample_rate: 1 }, binary(1600, 983), binary(1600, 983),
      { type: 'tts_done' },
    ] });
    await page.waitForFunction(() => window.__events.some((e) => e[0] === 'vonu-speaking' && e[1] === false), null, { timeout: 10000 });
    assert.deepEqual((await audio(page)).buffers, [1, 2, 3].map(() => ({ length: 1600, rate: 16000 })));
    assert.deepEqual((await envs(page)).map((e) => e.values.length), [4, 4, 4]);
    assert.equal(page.warnings.filter((w) => w.includes('sample rate')).length, 1);
    assert.equal(await page.locator('#toasts .toast').count(), 0);
  });
});
