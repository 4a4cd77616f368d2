// The conversation socket "/ws": typed and voice turns answered by Zib's
// rule-based replies with spoken audio. We cannot recognise speech here, so
// a voice turn's transcript is a scripted one or says honestly what it was.
// With the test hooks on, what each socket receives is kept for the tests,
// and scripts override the next replies (see conversation-hooks.mjs).
import { WebSocket } from 'ws';

import { createApprovals } from './approvals.mjs';
import { addConversationHooks } from './conversation-hooks.mjs';
import { composeReply, sourcesFor } from './reply.mjs';
import { ESPEAK } from './speech.mjs';
import { startTurn } from './turn.mjs';

export const PATH = '/ws';
const TOKEN_REJECTED = 4001;
const DELTA_MS = 45;
const MAX_AUDIO_S = 120;
const PARTIAL_S = 0.5;
const MIC_RATE = 16000;
const MAX_EVENTS = 2000;

// The "token" query value, URI-decoded; null when absent or malformed.
export function tokenOf(url) {
  for (const part of url.search.slice(1).split('&')) {
    const eq = part.indexOf('=');
    if ((eq < 0 ? part : part.slice(0, eq)) !== 'token') continue;
    try {
      return decodeURIComponent(eq < 0 ? '' : part.slice(eq + 1));
    } catch {
      return null;
    }
  }
  return null;
}

// options: { store, log, record: keep what sockets receive, speechProgram }
export function createConversation({ store, log = (line) => console.error(line), record = false, speechProgram = ESPEAK }) {
  const sessions = new Set();
  let events = [];
  let script = {};
  let nextSocket = 1;
  let speechFailed = false;
  const approvals = createApprovals();

  const speech = {
    program: speechProgram,
    onFailure(message) {
      if (speechFailed) return;
      speechFailed = true;
      log(`[service] replies go without speech: ${message}`);
    },
  };

  function note(socket, entry) {
    if (!record) return;
    events.push({ at: Date.now(), socket, ...entry });
    if (events.length > MAX_EVENTS) events = events.slice(-MAX_EVENTS);
  }

  // The scripted error is used up by the turn it answers.
  function takeError() {
    const { error, ...rest } = script;
    if (!error) return null;
    script = rest;
    return { type: 'error', code: error.code, message: error.message ?? '' };
  }

  function createSession(ws, id) {
    let context = null;
    let turn = null;
    let voice = null;

    const out = {
      json(frame) {
        if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(frame));
      },
      binary(bytes) {
        if (ws.readyState === WebSocket.OPEN) ws.send(bytes, { binary: true });
      },
    };

    function stop() {
      turn?.cancel();
      turn = null;
    }

    function reply(text, voiceSeconds = null) {
      stop();
      const composed = composeReply(text, { context, now: Date.now(), voiceSeconds });
      const searching = composed.search !== null;
      const plan = {
        emotion: script.emotion ?? composed.emotion,
        text: script.reply ?? composed.text,
        tool: script.tools ?? searching,
        sources: (script.sources ?? searching) ? sourcesFor(composed.search ?? text) : null,
        speech: script.speech ?? true,
        deltaMs: script.delta_ms ?? DELTA_MS,
      };
      const mine = startTurn(out, plan, speech);
      turn = mine;
      mine.finished.then(
        () => { if (turn === mine) turn = null; },
        (e) => log(`[service] reply turn: ${e.stack || e}`),
      );
    }

    function onUserText(frame) {
      const text = typeof frame.text === 'string' ? frame.text : '';
      out.json({ type: 'stt_final', text });
      const error = takeError();
      if (!error) return reply(text);
      stop();
      out.json(error);
    }

    function partialText(v) {
      const words = script.transcript?.split(/\s+/).filter(Boolean);
      if (words?.length) return words.slice(0, Math.min(v.partials, words.length)).join(' ');
      return `(voice message, ${(v.partials * PARTIAL_S).toFixed(1)} s so far)`;
    }

    function onAudio(bytes) {
      if (!voice || voice.tooLong) return;
      voice.bytes += bytes.length;
      const perSecond = voice.rate * 2;
      if (voice.bytes > MAX_AUDIO_S * perSecond) {
        voice.tooLong = true;
        out.json({ type: 'error', code: 'audio_too_long', message: 'That recording is longer than two minutes.' });
        return;
      }
      const partials = Math.floor(voice.bytes / (perSecond * PARTIAL_S));
      if (partials > voice.partials) {
        voice.partials = partials;
        out.json({ type: 'stt_partial', text: partialText(voice) });
      }
    }

    function onAudioEnd() {
      const ended = voice;
      voice = null;
      if (!ended || ended.tooLong) return;
      if (!ended.bytes) return out.json({ type: 'stt_final', text: '' });
      const error = takeError();
      if (error) {
        stop();
        return out.json(error);
      }
      const seconds = ended.bytes / (ended.rate * 2);
      const transcript = script.transcript ?? null;
      out.json({ type: 'stt_final', text: transcript ?? `(a ${seconds.toFixed(1)} second voice message)` });
      if (transcript === '') return;
      reply(transcript ?? '', transcript === null ? seconds : null);
    }

    function onFrame(frame) {
      switch (frame.type) {
        case 'device_context':
          context = { ...frame, received_at: Date.now() };
          break;
        case 'user_text':
          onUserText(frame);
          break;
        case 'interrupt':
          stop();
          break;
        case 'user_audio_start': {
          const rate = Number.isInteger(frame.sample_rate) && frame.sample_rate > 0 ? frame.sample_rate : MIC_RATE;
          voice = { rate, bytes: 0, partials: 0, tooLong: false };
          break;
        }
        case 'user_audio_end':
          onAudioEnd();
          break;
        default:
          // "ping", approvals, automation results and anything unknown: only recorded
      }
    }

    function onMessage(data, isBinary) {
      if (isBinary) {
        note(id, { binary: data.length, base64: data.toString('base64') });
        return onAudio(data);
      }
      const raw = data.toString('utf8');
      let frame;
      try {
        frame = JSON.parse(raw);
      } catch {
        return note(id, { text: raw });
      }
      note(id, { frame });
      if (frame && typeof frame === 'object' && typeof frame.type === 'string') onFrame(frame);
    }

    function forget() {
      stop();
      voice = null;
    }

    return { ws, onMessage, forget };
  }

  function onConnection(ws, { url }) {
    const id = nextSocket++;
    const token = tokenOf(url);
    note(id, { event: 'open', token });
    let session = null;
    ws.on('error', () => {}); // a broken peer; its close follows
    ws.on('close', (code) => {
      note(id, { event: 'close', code });
      if (session) {
        session.forget();
        sessions.delete(session);
      }
    });
    if (!store.userForToken(token)) return ws.close(TOKEN_REJECTED, 'Token rejected');
    session = createSession(ws, id);
    sessions.add(session);
    ws.on('message', (data, isBinary) => session.onMessage(data, isBinary));
    for (const card of approvals.pending()) ws.send(JSON.stringify(card));
  }

  function attach(sockets) {
    sockets.route(PATH, onConnection);
  }

  function reset() {
    events = [];
    script = {};
    approvals.clear();
    for (const session of sessions) session.forget();
  }

  function close() {
    for (const session of sessions) session.forget();
  }

  function addControlRoutes(router) {
    addConversationHooks(router, {
      openSockets: () => [...sessions].map((s) => s.ws).filter((ws) => ws.readyState === WebSocket.OPEN),
      events: () => events.slice(),
      approvals,
      script: (overrides) => {
        script = { ...script, ...overrides };
        for (const key of Object.keys(script)) if (script[key] === null || script[key] === undefined) delete script[key];
        return script;
      },
    });
  }

  return { attach, reset, close, addControlRoutes };
}
