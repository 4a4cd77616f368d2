// The conversation socket over real TLS against the started service: token
// checks, typed and voice turns with real speech, interrupts and the test
// hooks; plus the pure pieces (WAV reading, replies, deltas) by table.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

import { tokenOf } from '../../service/lib/conversation.mjs';
import { composeReply, replyDeltas, userTime } from '../../service/lib/reply.mjs';
import { createService } from '../../service/lib/service.mjs';
import { ESPEAK, ESPEAK_ARGS, espeakEnv, speak } from '../../service/lib/speech.mjs';
import { createWavReader } from '../../service/lib/wav.mjs';
import { request, startService } from '../lib/service.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// A conversation client keeping everything it receives, in order: parsed
// JSON frames, { text } for other text frames, { binary: Buffer }.
function converse(port, cert, token) {
  const ws = new WebSocket(`wss://127.0.0.1:${port}/ws?token=${encodeURIComponent(token)}`, { ca: cert });
  const got = [];
  const waiters = new Set();
  ws.on('message', (data, isBinary) => {
    if (isBinary) got.push({ binary: Buffer.from(data) });
    else {
      const text = data.toString();
      try { got.push(JSON.parse(text)); } catch { got.push({ text }); }
    }
    for (const w of waiters) w();
  });
  const opened = new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const closed = new Promise((resolve) => ws.once('close', (code, reason) => resolve({ code, reason: reason.toString() })));
  ws.on('error', () => {});
  return {
    ws,
    got,
    opened,
    closed,
    send: (frame) => ws.send(typeof frame === 'string' || Buffer.isBuffer(frame) ? frame : JSON.stringify(frame)),
    // Resolves the index of the first item from `from` on that matches.
    until(match, from = 0) {
      return new Promise((resolve) => {
        const check = () => {
          const i = got.findIndex((item, k) => k >= from && match(item));
          if (i >= 0) { waiters.delete(check); resolve(i); }
        };
        waiters.add(check);
        check();
      });
    },
  };
}

const isType = (type) => (item) => item.type === type;
// The log entries of the sockets opened since the log was cleared (a socket
// of an earlier test may still report its close).
const ownEvents = (events) => {
  const opened = new Set(events.filter((e) => e.event === 'open').map((e) => e.socket));
  return events.filter((e) => opened.has(e.socket));
};
async function eventsUntil(service, count) {
  for (;;) {
    const events = ownEvents(await service.conversationReceived());
    if (events.length >= count) return events;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
const deltasOf = (items) => items.filter(isType('assistant_text_delta')).map((f) => f.delta).join('');
const binariesOf = (items) => items.filter((i) => i.binary).map((i) => i.binary);
const audioStart = { type: 'user_audio_start', sample_rate: 16000, lang: 'auto' };
const silence = (seconds) => Buffer.alloc(Math.round(seconds * 16000) * 2);

// What espeak-ng makes of `text` with the service's settings: { rate, pcm }.
async function synthesise(text) {
  const child = spawn(ESPEAK, ESPEAK_ARGS, { stdio: ['pipe', 'pipe', 'inherit'], env: espeakEnv() });
  const read = createWavReader();
  let rate = null;
  const parts = [];
  child.stdout.on('data', (bytes) => {
    const got = read(bytes);
    if (got.format) rate = got.format.sampleRate;
    if (got.samples) parts.push(Buffer.from(got.samples));
  });
  child.stdin.end(text);
  assert.equal(await new Promise((resolve) => child.on('close', resolve)), 0);
  return { rate, pcm: Buffer.concat(parts) };
}

describe('the conversation socket', { timeout: 60000 }, () => {
  let service;
  let clients = [];
  const open = async (token = 'ana-token') => {
    const c = converse(service.port, service.cert, token);
    clients.push(c);
    await c.opened;
    return c;
  };

  before(async () => { service = await startService(); });
  after(async () => { await service?.stop(); });
  beforeEach(async () => {
    await service.reset();
    await service.addUser({ username: 'ana', token: 'ana-token' });
  });
  afterEach(() => {
    for (const c of clients) c.ws.terminate();
    clients = [];
  });

  test('tokens: unknown and revoked ones are accepted and closed with 4001; a URI-encoded one works', async () => {
    await service.addToken('ana', 'gone');
    await service.revokeToken('gone');
    for (const token of ['nobody', 'gone', '']) {
      const c = await open(token);
      assert.equal((await c.closed).code, 4001, token);
    }
    const odd = 'a b+c/d?e&f=g%h';
    await service.addToken('ana', odd);
    const c = await open(odd);
    c.send({ type: 'user_text', text: 'hello', lang: 'auto' });
    await c.until(isType('stt_final'));
    // Four opens, three closes and the typed frame.
    const events = await eventsUntil(service, 8);
    const opens = events.filter((e) => e.event === 'open').map((e) => e.token);
    assert.deepEqual(opens, ['nobody', 'gone', '', odd]);
    assert.deepEqual(events.filter((e) => e.event === 'close').map((e) => e.code), [4001, 4001, 4001]);
    assert.deepEqual(events.filter((e) => e.frame).map((e) => e.frame.type), ['user_text']);
  });

  test('a typed turn: echo, emotion, deltas that make the reply, espeak-ng speech in even chunks, then done', async () => {
    const reply = 'Hi there, friend. Nice to see you!';
    await service.conversationScript({ reply, delta_ms: 5 });
    const c = await open();
    c.send({ type: 'user_text', text: 'hello', lang: 'auto' });
    const done = await c.until(isType('assistant_text_done'));
    const turn = c.got.slice(0, done + 1);
    assert.deepEqual(turn.slice(0, 2), [{ type: 'stt_final', text: 'hello' }, { type: 'emotion', label: 'happy' }]);
    assert.equal(deltasOf(turn), reply);
    assert.ok(turn.filter(isType('assistant_text_delta')).length > 3, 'streamed in pieces');

    const meta = turn.findIndex(isType('tts_chunk_meta'));
    const ttsDone = turn.findIndex(isType('tts_done'));
    const firstAudio = turn.findIndex((i) => i.binary);
    const lastAudio = turn.findLastIndex((i) => i.binary);
    assert.ok(meta >= 0 && meta < firstAudio && lastAudio < ttsDone && ttsDone === done - 1, JSON.stringify(turn.map((i) => i.type ?? 'binary')));
    assert.equal(turn.filter(isType('tts_chunk_meta')).length, 1);

    const chunks = binariesOf(turn);
    const rate = turn[meta].sample_rate;
    const expected = await synthesise(reply);
    assert.equal(rate, expected.rate, 'the rate of the synthesised audio');
    assert.ok(chunks.every((b) => b.length > 0 && b.length % 2 === 0));
    assert.ok(chunks.slice(0, -1).every((b) => b.length === Math.round(rate * 0.2) * 2), 'chunks of 0.2 s');
    assert.ok(Buffer.concat(chunks).equals(expected.pcm), 'exactly the synthesised samples');
  });

  test('a plain "hello" without any script gets Zib\'s spoken greeting', async () => {
    const c = await open();
    c.send({ type: 'user_text', text: 'hello', lang: 'auto' });
    const done = await c.until(isType('assistant_text_done'));
    const turn = c.got.slice(0, done + 1);
    assert.match(deltasOf(turn), /^Hello! I'm Zib\./);
    assert.ok(binariesOf(turn).length > 3);
    assert.ok(turn.some(isType('tts_done')));
  });

  test('asking to look something up runs the search tool and sends https sources before the reply', async () => {
    await service.conversationScript({ delta_ms: 1, speech: false });
    const c = await open();
    c.send({ type: 'user_text', text: 'Could you look up sea otters?', lang: 'auto' });
    const done = await c.until(isType('assistant_text_done'));
    const types = c.got.slice(0, done + 1).map((i) => i.type);
    assert.deepEqual(types.slice(0, 5), ['stt_final', 'emotion', 'tool_call', 'tool_call', 'web_sources']);
    assert.deepEqual(c.got.filter(isType('tool_call')).map((f) => [f.name, f.status]), [['web_search', 'running'], ['web_search', 'done']]);
    const sources = c.got.find(isType('web_sources'));
    assert.equal(sources.search_entry_point, '');
    assert.ok(sources.sources.length >= 1 && sources.sources.every((s) => s.url.startsWith('https://') && s.url.includes('sea%20otters') && s.title));
    assert.match(deltasOf(c.got), /"sea otters"/);
    assert.ok(!c.got.some(isType('tts_chunk_meta')), 'speech scripted off');
  });

  test('scripted tools, sources and emotion override the rules, until cleared', async () => {
    // [script, user text, frames expected between the echo and the first delta]
    const CASES = [
      [{ tools: true, sources: true, emotion: 'proud' }, 'hello', ['emotion:proud', 'tool_call', 'tool_call', 'web_sources']],
      [{ tools: false, sources: false, emotion: null }, 'look up otters', ['emotion:thoughtful']],
      [{ tools: null, sources: true }, 'hello', ['emotion:happy', 'web_sources']],
      [{ sources: null }, 'hello', ['emotion:happy']],
    ];
    const c = await open();
    await service.conversationScript({ delta_ms: 1, speech: false, reply: 'Ok.' });
    for (const [script, text, expected] of CASES) {
      await service.conversationScript(script);
      const from = c.got.length;
      c.send({ type: 'user_text', text, lang: 'auto' });
      const done = await c.until(isType('assistant_text_done'), from);
      const turn = c.got.slice(from + 1, done);
      const seen = turn.slice(0, turn.findIndex(isType('assistant_text_delta')));
      assert.deepEqual(seen.map((f) => (f.type === 'emotion' ? `emotion:${f.label}` : f.type)), expected, JSON.stringify(script));
      assert.equal(deltasOf(turn), 'Ok.');
    }
  });

  test('interrupt cancels the running turn\'s text and speech; the next turn is whole', async () => {
    const long = Array.from({ length: 60 }, (_, i) => `word${i}`).join(' ');
    await service.conversationScript({ reply: long, delta_ms: 30 });
    const c = await open();
    c.send({ type: 'user_text', text: 'talk a lot', lang: 'auto' });
    await c.until((i) => i.binary);
    await c.until(isType('assistant_text_delta'));
    c.send({ type: 'interrupt' });
    await service.conversationScript({ reply: 'Short one.', delta_ms: 5 });
    c.send({ type: 'user_text', text: 'again', lang: 'auto' });
    const second = await c.until((i) => i.type === 'stt_final' && i.text === 'again');
    const done = await c.until(isType('assistant_text_done'), second);
    const first = c.got.slice(0, second);
    assert.ok(!first.some(isType('assistant_text_done')) && !first.some(isType('tts_done')), 'the first turn never finished');
    assert.ok(long.startsWith(deltasOf(first)) && deltasOf(first).length < long.length);
    const rest = c.got.slice(second);
    assert.equal(deltasOf(rest), 'Short one.');
    assert.equal(c.got.filter(isType('assistant_text_done')).length, 1);
    assert.equal(c.got.filter(isType('tts_done')).length, 1);
    assert.ok(rest.findIndex(isType('tts_done')) < done - second);
  });

  test('malformed and unknown frames are ignored and recorded; the socket stays usable', async () => {
    await service.conversationScript({ reply: 'Still here.', delta_ms: 1, speech: false });
    const c = await open();
    for (const raw of ['{nope', '[1,2]', '"text"', 'null', '{"type":"bogus"}', '{"type":42}']) c.send(raw);
    c.send({ type: 'ping' });
    c.send({ type: 'user_text', text: 'hi', lang: 'auto' });
    const done = await c.until(isType('assistant_text_done'));
    assert.equal(c.got[0].type, 'stt_final');
    assert.equal(deltasOf(c.got.slice(0, done)), 'Still here.');
    const mine = ownEvents(await service.conversationReceived()).filter((e) => !e.event);
    assert.deepEqual(mine.map((e) => e.text ?? e.frame), [
      '{nope', [1, 2], 'text', null, { type: 'bogus' }, { type: 42 }, { type: 'ping' }, { type: 'user_text', text: 'hi', lang: 'auto' },
    ]);
  });

  test('the time comes from the page\'s device context: its zone, clock style and time', async () => {
    await service.conversationScript({ delta_ms: 1, speech: false });
    const c = await open();
    // Two hours behind the service's clock, in Tokyo, on a 24-hour clock.
    const then = new Date(Date.now() - 2 * 3600e3);
    c.send({ type: 'device_context', tz: 'Asia/Tokyo', local_time: then.toISOString(), locale: 'en-GB', hour12: false });
    c.send({ type: 'user_text', text: 'What time is it?', lang: 'auto' });
    await c.until(isType('assistant_text_done'));
    const said = deltasOf(c.got);
    const shown = new Intl.DateTimeFormat('en-GB', { hour: 'numeric', minute: '2-digit', hour12: false, timeZone: 'Asia/Tokyo' });
    // The minute may turn over between reply and check.
    const allowed = [0, 60e3].map((d) => shown.format(new Date(then.getTime() + d)));
    assert.ok(allowed.some((t) => said === `It's ${t} in Tokyo. Time flies when we're chatting!`), said);
  });

  describe('hooks', () => {
    test('send: JSON, raw text and binary frames to every open socket, in order', async () => {
      const a = await open();
      const b = await open();
      const rejected = converse(service.port, service.cert, 'nobody');
      clients.push(rejected);
      await rejected.closed;
      const bytes = Buffer.from([1, 2, 3, 250, 0, 7]);
      const answer = await service.conversationSend(
        [{ type: 'emotion', label: 'shy' }, { $binary_base64: bytes.toString('base64') }, { $text: '{not json' }],
        { delay_ms: 5 },
      );
      assert.deepEqual(answer, { sockets: 2 });
      for (const c of [a, b]) {
        await c.until((i) => i.text !== undefined);
        assert.deepEqual(c.got.slice(0, 1), [{ type: 'emotion', label: 'shy' }]);
        assert.ok(c.got[1].binary.equals(bytes));
        assert.deepEqual(c.got[2], { text: '{not json' });
      }
    });

    test('reminder_due: the task\'s fields with the stage, its minutes and a line when given, to every open socket', async () => {
      const a = await open();
      const b = await open();
      const task = { id: 't1', text: 'Call mum', date: '2026-03-10', time: '10:00', tz: 'Europe/Madrid', due_utc: null, done: false };
      const CASES = [
        [{}, { stage: 'now', minutes_before: 0 }],
        [{ stage: 'soon' }, { stage: 'soon', minutes_before: 15 }],
        [{ minutes_before: 10 }, { stage: 'soon', minutes_before: 10 }],
        [{ stage: 'now', line: 'Mum is waiting!' }, { stage: 'now', minutes_before: 0, line: 'Mum is waiting!' }],
        // A task's own type or stage never wins over the announcement's.
        [{ stage: 'soon', task: { ...task, type: 'emotion', stage: 'now' } }, { stage: 'soon', minutes_before: 15 }],
      ];
      for (const [i, [fields, expected]] of CASES.entries()) {
        const sent = fields.task ?? task;
        const answer = await service.reminderDue(sent, { ...fields, task: undefined });
        const frame = { ...sent, ...expected, type: 'reminder_due' };
        assert.deepEqual(answer, { sockets: 2, frame }, JSON.stringify(fields));
        for (const c of [a, b]) {
          await c.until(() => c.got.length > i);
          assert.deepEqual(c.got[i], frame, JSON.stringify(fields));
        }
      }
    });

    test('approval cards go to every open socket and again to each socket that opens, until their result', async () => {
      const a = await open();
      const card = { id: 'c1', title: 'Send mail', fields: { to: 'bo@example.com' }, expires_at: 1900000000 };
      const frame = { type: 'approval_card', ...card };
      assert.deepEqual(await service.approvalCard({ ...card, type: 'ignored' }), { sockets: 1, frame });
      await a.until(isType('approval_card'));
      assert.deepEqual(a.got, [frame]);
      // The decision is only recorded; the result is the test's to send.
      a.send({ type: 'approval', id: 'c1', decision: 'approve' });
      const b = await open();
      await b.until(isType('approval_card'));
      assert.deepEqual(b.got, [frame]);
      const decided = (await eventsUntil(service, 3)).filter((e) => e.frame?.type === 'approval');
      assert.deepEqual(decided.map((e) => e.frame), [{ type: 'approval', id: 'c1', decision: 'approve' }]);

      const result = { id: 'c1', status: 'done', result: 'sent', action: 'open_mailto', url: 'mailto:bo@example.com' };
      assert.deepEqual(await service.approvalResult(result), { sockets: 2, frame: { type: 'approval_result', ...result } });
      await b.until(isType('approval_result'));
      // Anything sent on opening comes before the echo of a first message.
      await service.conversationScript({ speech: false });
      const c = await open();
      c.send({ type: 'user_text', text: 'hi' });
      await c.until(isType('stt_final'));
      assert.equal(c.got[0].type, 'stt_final', 'a settled card is not sent again');

      for (const [body, message] of [[{ title: 'x' }, /id must be/], [{ id: 'c2' }, /status must be/]]) {
        const call = body.title ? service.approvalCard(body) : service.approvalResult(body);
        await assert.rejects(call, message);
      }
    });

    test('close: 4001 with its reason, and 1006 as an abnormal drop', async () => {
      for (const [code, reason, seen] of [[4001, 'token rejected', 4001], [1006, undefined, 1006], [1000, undefined, 1000]]) {
        const a = await open();
        const b = await open();
        assert.deepEqual(await service.conversationClose(code, reason), { sockets: 2 }, String(code));
        for (const c of [a, b]) {
          const closed = await c.closed;
          assert.equal(closed.code, seen, String(code));
          if (reason) assert.equal(closed.reason, reason);
        }
      }
      const closes = (await eventsUntil(service, 12)).filter((e) => e.event === 'close').map((e) => e.code);
      assert.deepEqual(closes.sort(), [1000, 1000, 1006, 1006, 4001, 4001]);
    });

    test('received: opens, frames, raw text, binary and closes, per socket, in order', async () => {
      const a = await open();
      const before = Date.now();
      a.send({ type: 'ping' });
      a.send({ type: 'device_context', tz: 'UTC', local_time: new Date().toISOString(), locale: 'en-US', hour12: true });
      a.send('{half');
      a.send(Buffer.from([9, 8, 7]));
      a.ws.close(1000);
      await a.closed;
      const b = await open();
      b.send({ type: 'ping' });
      const events = await eventsUntil(service, 8);
      const shape = events.map(({ at, socket, ...rest }) => {
        assert.ok(at >= before - 1000 && at <= Date.now());
        if (rest.frame?.type === 'device_context') rest.frame = 'device_context';
        return [socket, rest];
      });
      const [sa, sb] = [shape[0][0], shape[6][0]];
      assert.notEqual(sa, sb);
      assert.deepEqual(shape, [
        [sa, { event: 'open', token: 'ana-token' }],
        [sa, { frame: { type: 'ping' } }],
        [sa, { frame: 'device_context' }],
        [sa, { text: '{half' }],
        [sa, { binary: 3, base64: Buffer.from([9, 8, 7]).toString('base64') }],
        [sa, { event: 'close', code: 1000 }],
        [sb, { event: 'open', token: 'ana-token' }],
        [sb, { frame: { type: 'ping' } }],
      ]);
      await service.reset();
      assert.deepEqual(await service.conversationReceived(), []);
    });

    test('script error: the next turn gets that error and no reply; the one after is normal', async () => {
      await service.conversationScript({ reply: 'Fine again.', delta_ms: 1, speech: false, error: { code: 'rate_limited', message: 'Slow down.' } });
      const c = await open();
      c.send({ type: 'user_text', text: 'one', lang: 'auto' });
      c.send({ type: 'user_text', text: 'two', lang: 'auto' });
      const done = await c.until(isType('assistant_text_done'));
      assert.deepEqual(c.got.slice(0, 3), [
        { type: 'stt_final', text: 'one' },
        { type: 'error', code: 'rate_limited', message: 'Slow down.' },
        { type: 'stt_final', text: 'two' },
      ]);
      assert.equal(deltasOf(c.got.slice(0, done)), 'Fine again.');
    });

    test('bad hook bodies are refused with 400 and change nothing', async () => {
      const CASES = [
        ['conversation/send', { frames: 'no' }],
        ['conversation/send', { frames: [42] }],
        ['conversation/send', { frames: [[]] }],
        ['conversation/send', { frames: [{ $binary_base64: 'not base64!' }] }],
        ['conversation/send', { frames: [{ $text: 5 }] }],
        ['conversation/send', { frames: [], delay_ms: -1 }],
        ['conversation/close', { code: 1005 }],
        ['conversation/close', { code: 999 }],
        ['conversation/close', { code: '4001' }],
        ['conversation/close', { code: 4001, reason: 'x'.repeat(124) }],
        ['conversation/reminder_due', {}],
        ['conversation/reminder_due', { task: { text: 'no id' } }],
        ['conversation/reminder_due', { task: { id: 't' }, stage: 'later' }],
        ['conversation/reminder_due', { task: { id: 't' }, minutes_before: -5 }],
        ['conversation/reminder_due', { task: { id: 't' }, line: 7 }],
        ['conversation/script', { replies: 'typo' }],
        ['conversation/script', { delta_ms: -5 }],
        ['conversation/script', { speech: 'yes' }],
        ['conversation/script', { error: { message: 'no code' } }],
        ['conversation/script', [1]],
      ];
      const c = await open();
      for (const [hook, body] of CASES) {
        const res = await service.request('POST', `/__control/${hook}`, { body });
        assert.equal(res.status, 400, `${hook} ${JSON.stringify(body)}`);
      }
      assert.equal(c.ws.readyState, WebSocket.OPEN);
      assert.deepEqual((await service.conversationScript({})).script, {});
    });
  });

  describe('voice turns', () => {
    const chunks = (c, seconds, size = 0.1) => {
      for (let t = 0; t < seconds - 1e-9; t += size) c.send(silence(size));
    };

    test('partials every half second, the scripted transcript, then a reply to it', async () => {
      await service.conversationScript({ transcript: 'hello there Zib', delta_ms: 1, speech: false });
      const c = await open();
      c.send(audioStart);
      chunks(c, 1.6);
      c.send({ type: 'user_audio_end' });
      const done = await c.until(isType('assistant_text_done'));
      const turn = c.got.slice(0, done + 1);
      assert.deepEqual(turn.slice(0, 4), [
        { type: 'stt_partial', text: 'hello' },
        { type: 'stt_partial', text: 'hello there' },
        { type: 'stt_partial', text: 'hello there Zib' },
        { type: 'stt_final', text: 'hello there Zib' },
      ]);
      assert.match(deltasOf(turn), /^Hello! I'm Zib/);
    });

    test('without a script the transcript says honestly what came, and so does the reply', async () => {
      await service.conversationScript({ delta_ms: 1, speech: false });
      const c = await open();
      c.send(silence(0.3)); // outside a turn: not counted
      c.send(audioStart);
      chunks(c, 1.2);
      c.send({ type: 'user_audio_end' });
      const done = await c.until(isType('assistant_text_done'));
      const turn = c.got.slice(0, done + 1);
      assert.deepEqual(turn.filter(isType('stt_partial')).map((f) => f.text), ['(voice message, 0.5 s so far)', '(voice message, 1.0 s so far)']);
      assert.deepEqual(turn.find(isType('stt_final')), { type: 'stt_final', text: '(a 1.2 second voice message)' });
      assert.match(deltasOf(turn), /about 1\.2 seconds/);
    });

    test('an empty turn gets an empty final transcript and no reply', async () => {
      await service.conversationScript({ transcript: 'ignored', delta_ms: 1, speech: false });
      const c = await open();
      c.send(audioStart);
      c.send({ type: 'user_audio_end' });
      c.send({ type: 'user_audio_end' }); // no turn running: nothing
      c.send({ type: 'user_text', text: 'typed', lang: 'auto' });
      await c.until(isType('assistant_text_done'));
      assert.deepEqual(c.got.slice(0, 3).map((f) => [f.type, f.text]), [['stt_final', ''], ['stt_final', 'typed'], ['emotion', undefined]]);
    });

    test('more than two minutes of audio is refused once with audio_too_long; the turn is dropped', async () => {
      await service.conversationScript({ transcript: 'too much', delta_ms: 1, speech: false });
      const c = await open();
      c.send(audioStart);
      chunks(c, 121, 1);
      c.send({ type: 'user_audio_end' });
      c.send({ type: 'user_text', text: 'after', lang: 'auto' });
      const after = await c.until((f) => f.type === 'stt_final');
      const turn = c.got.slice(0, after);
      assert.deepEqual(turn.filter((f) => f.type === 'error'), [{ type: 'error', code: 'audio_too_long', message: 'That recording is longer than two minutes.' }]);
      assert.equal(turn.filter(isType('stt_partial')).length, 120, 'one per frame of a second');
      assert.equal(turn.at(-1).type, 'error');
      assert.equal(c.got[after].text, 'after');
    });
  });
});

describe('reply speech', { timeout: 30000 }, () => {
  test('is the same samples for a user whose sound server folders are not made yet, the first time too', async () => {
    const text = 'Hi there, friend. Nice to see you!';
    let clock = 0;
    const spoken = async (env) => {
      const chunks = [];
      // A clock that runs fast: no chunk waits its turn.
      const voice = speak(text, { meta() {}, chunk: (b) => chunks.push(b), done() {} }, { env, now: () => (clock += 1e6) });
      await voice.finished;
      return Buffer.concat(chunks);
    };
    const home = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-home-'));
    try {
      const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') };
      delete env.XDG_RUNTIME_DIR;
      const { pcm } = await synthesise(text);
      assert.ok(pcm.length > 10000);
      assert.ok((await spoken(env)).equals(pcm), 'the first time');
      assert.ok((await spoken(env)).equals(pcm), 'the second time');
      assert.deepEqual(await readdir(home), [], 'nothing written to the home folder');
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });
});

describe('reply speech that cannot be made', { timeout: 30000 }, () => {
  // [program] each fails differently: missing, failing, not writing a WAV.
  const PROGRAMS = [path.join(repoRoot, 'no-such-synthesiser'), '/bin/false', '/bin/cat'];

  for (const program of PROGRAMS) {
    test(`${path.basename(program)}: the text still comes, without speech, and the failure is logged once`, async () => {
      const lines = [];
      const service = await createService({ log: (line) => lines.push(line), speechProgram: program });
      service.store.issueToken(service.store.addUser({ username: 'ana' }), 'tok');
      await service.listen(0);
      try {
        const c = converse(service.port, service.cert, 'tok');
        await c.opened;
        for (const text of ['hello', 'how are you?']) {
          const from = c.got.length;
          c.send({ type: 'user_text', text, lang: 'auto' });
          const done = await c.until(isType('assistant_text_done'), from);
          const turn = c.got.slice(from, done + 1);
          assert.ok(deltasOf(turn).length > 10);
          assert.ok(!turn.some((i) => i.binary || i.type === 'tts_chunk_meta' || i.type === 'tts_done'), JSON.stringify(turn));
        }
        c.ws.close();
        assert.equal(lines.length, 1, lines.join('\n'));
        assert.match(lines[0], /replies go without speech: espeak-ng/);
      } finally {
        await service.close();
      }
    });
  }
});

describe('a synthesiser still speaking when the turn is interrupted', { timeout: 30000 }, () => {
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  test('is killed, and nothing more of that turn is sent', async () => {
    const dir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-synth-'));
    process.env.TEMBROLIN_TEST_SYNTH_PID = path.join(dir, 'pid');
    const program = path.join(repoRoot, 'tests', 'service', 'fixtures', 'endless-synth.mjs');
    const service = await createService({ control: true, log: () => {}, speechProgram: program });
    service.store.issueToken(service.store.addUser({ username: 'ana' }), 'tok');
    await service.listen(0);
    try {
      const c = converse(service.port, service.cert, 'tok');
      await c.opened;
      c.send({ type: 'user_text', text: 'hello', lang: 'auto' });
      await c.until(() => binariesOf(c.got).length >= 3);
      const meta = c.got.find(isType('tts_chunk_meta'));
      assert.equal(meta.sample_rate, 16000, 'the rate the synthesiser wrote');
      assert.ok(binariesOf(c.got).every((b) => b.length === 6400));
      const pid = Number(await readFile(process.env.TEMBROLIN_TEST_SYNTH_PID, 'utf8'));
      assert.ok(alive(pid));

      c.send({ type: 'interrupt' });
      while (alive(pid)) await settle(10);
      const res = await request(service.url, service.cert, 'POST', '/__control/conversation/send', { body: { frames: [{ type: 'marker' }] } });
      assert.deepEqual(res.json, { sockets: 1 });
      const marker = await c.until(isType('marker'));
      await settle(400); // four of the synthesiser's periods
      assert.equal(c.got.length, marker + 1, 'nothing after the marker');
      assert.ok(!c.got.some((i) => i.type === 'tts_done' || i.type === 'assistant_text_done'));
      c.ws.close();
    } finally {
      delete process.env.TEMBROLIN_TEST_SYNTH_PID;
      await service.close();
      await rm(dir, { recursive: true, force: true });
    }
  });
});

describe('conversation pieces', () => {
  // A WAV header: fmt fields, extra chunks before data, the declared data size.
  function wav({ tag = 1, channels = 1, rate = 22050, bits = 16, extra = [], dataSize }) {
    const fmt = Buffer.alloc(16);
    fmt.writeUInt16LE(tag, 0);
    fmt.writeUInt16LE(channels, 2);
    fmt.writeUInt32LE(rate, 4);
    fmt.writeUInt32LE(rate * channels * bits / 8, 8);
    fmt.writeUInt16LE(channels * bits / 8, 12);
    fmt.writeUInt16LE(bits, 14);
    const chunk = (id, body) => {
      const head = Buffer.alloc(8);
      head.write(id, 0, 'ascii');
      head.writeUInt32LE(body.length, 4);
      return Buffer.concat([head, body, body.length & 1 ? Buffer.alloc(1) : Buffer.alloc(0)]);
    };
    const dataHead = Buffer.alloc(8);
    dataHead.write('data', 0, 'ascii');
    dataHead.writeUInt32LE(dataSize, 4);
    return Buffer.concat([Buffer.from('RIFF\xff\xff\xff\x7fWAVE', 'latin1'), chunk('fmt ', fmt), ...extra.map(([id, b]) => chunk(id, b)), dataHead]);
  }
  const samples = Buffer.from(Array.from({ length: 40 }, (_, i) => i));

  test('the WAV reader finds the rate and the data however the stream is cut', () => {
    // [name, stream, expected sample rate, expected sample bytes]
    const CASES = [
      ['streamed, size unknown', Buffer.concat([wav({ rate: 22050, dataSize: 0x7ffff000 }), samples]), 22050, samples],
      ['a chunk of odd size before data', Buffer.concat([wav({ rate: 16000, extra: [['LIST', Buffer.from('abc')]], dataSize: 40 }), samples]), 16000, samples],
      ['trailing bytes after the declared data', Buffer.concat([wav({ rate: 48000, dataSize: 10 }), samples]), 48000, samples.subarray(0, 10)],
    ];
    for (const [name, stream, rate, expected] of CASES) {
      for (const cut of [1, 3, 7, 45, stream.length]) {
        const read = createWavReader();
        let format = null;
        const got = [];
        for (let at = 0; at < stream.length; at += cut) {
          const r = read(stream.subarray(at, at + cut));
          if (r.format) { assert.equal(format, null, 'format once'); format = r.format; }
          if (r.samples) got.push(Buffer.from(r.samples));
        }
        assert.equal(format?.sampleRate, rate, `${name} / ${cut}`);
        assert.ok(Buffer.concat(got).equals(expected), `${name} / ${cut}`);
      }
    }
  });

  test('the WAV reader refuses what is not 16-bit mono PCM', () => {
    const CASES = [
      [wav({ bits: 8, dataSize: 4 }), /16-bit mono PCM/],
      [wav({ channels: 2, dataSize: 4 }), /16-bit mono PCM/],
      [wav({ tag: 3, bits: 32, dataSize: 4 }), /16-bit mono PCM/],
      [Buffer.from('Hello, this is plain text.'), /not a WAV/],
    ];
    for (const [stream, message] of CASES) assert.throws(() => createWavReader()(stream), message);
  });

  test('replies: the rules, their emotions and the search query', () => {
    // [user text, reply pattern, emotion, search query or null]
    const CASES = [
      ['hello', /^Hello! I'm Zib\./, 'happy', null],
      ['Good morning Zib', /^Good morning! /, 'happy', null],
      ['hey, how are you?', /^I'm doing well/, 'happy', null],
      ['*pats your head*', /tickles/, 'shy', null],
      ['search for best ramen in Osaka', /^I looked for "best ramen in Osaka"/, 'thoughtful', 'best ramen in Osaka'],
      ['can you look it up: tide times?', /"tide times"/, 'thoughtful', 'tide times'],
      ['thank you!', /^You're welcome/, 'proud', null],
      ['I feel so tired and sad today', /^You said "I feel so tired and sad today"\. That sounds like a lot/, 'worried', null],
      ['I finished my thesis', /^You said "I finished my thesis"/, 'proud', null],
      ['tell me a joke', /^You said "tell me a joke"/, 'playful', null],
      ['Why is the sky blue', /^You said "Why is the sky blue"/, 'thoughtful', null],
      ['the bus was late', /^You said "the bus was late"\. I'm only a small local stand-in/, 'neutral', null],
    ];
    for (const [text, pattern, emotion, search] of CASES) {
      const r = composeReply(text);
      assert.match(r.text, pattern, text);
      assert.deepEqual([r.emotion, r.search], [emotion, search], text);
    }
    const long = composeReply('a'.repeat(300)).text;
    assert.ok(long.length < 250 && long.includes('…'), 'long words are clipped');
    assert.match(composeReply('(a 2.5 second voice message)', { voiceSeconds: 2.5 }).text, /about 2\.5 seconds/);
  });

  test('the user\'s time: carried forward from what the page said, in its zone and style', () => {
    const sent = Date.parse('2026-03-01T12:00:00.000Z');
    const context = { tz: 'America/New_York', local_time: '2026-03-01T12:00:00.000Z', locale: 'en-US', hour12: true, received_at: sent + 5000 };
    // Ten minutes after the page spoke, by the service's clock.
    const later = userTime(context, sent + 5000 + 600e3);
    assert.match(later.text, /^7:10\sAM$/u);
    assert.equal(later.tz, 'America/New_York');
    assert.equal(userTime({ ...context, hour12: false, locale: 'de-DE' }, sent + 5000).text, '7:00');
    assert.equal(userTime({ ...context, tz: 'Not/AZone', locale: 'xx-!!' }, sent + 5000).text.length > 0, true);
    assert.equal(userTime(null, sent).tz, undefined);
  });

  test('deltas join to exactly the reply, a word or two each', () => {
    for (const text of ['Hello! I\'m Zib.', '  spaced   out\ttext \n', 'one', '']) {
      const deltas = replyDeltas(text);
      assert.equal(deltas.join(''), text);
      assert.ok(deltas.every((d) => d.trim().split(/\s+/).length <= 2));
    }
    assert.deepEqual(replyDeltas('a b c d e'), ['a ', 'b c ', 'd ', 'e']);
  });

  test('the token query is URI-decoded; malformed or missing is none', () => {
    const CASES = [
      ['?token=abc', 'abc'],
      ['?x=1&token=a%20b%2Bc', 'a b+c'],
      ['?token=a+b', 'a+b'],
      ['?token=', ''],
      ['?token', ''],
      ['?token=%E0%A4%A', null],
      ['?tokens=abc', null],
      ['', null],
    ];
    for (const [search, token] of CASES) assert.equal(tokenOf(new URL(`https://127.0.0.1/ws${search}`)), token, search);
  });
});
