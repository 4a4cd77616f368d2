// Test hooks of the conversation socket, under /__control/conversation/:
// send frames to the open sockets, announce a reminder, send approval cards
// and their results, close them, read what they received and script the next
// replies.
import { HttpError } from './http.mjs';

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const MAX_DELAY_MS = 60000;

const SCRIPT_KEYS = {
  reply: (v) => typeof v === 'string',
  delta_ms: (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= MAX_DELAY_MS,
  speech: (v) => typeof v === 'boolean',
  tools: (v) => typeof v === 'boolean',
  sources: (v) => typeof v === 'boolean',
  transcript: (v) => typeof v === 'string',
  emotion: (v) => typeof v === 'string',
  error: (v) => !!v && typeof v === 'object' && typeof v.code === 'string' && !!v.code &&
    (v.message === undefined || typeof v.message === 'string'),
};

function bad(message) {
  return new HttpError(400, message);
}

// Each element as what goes on the wire: a string (text frame) or bytes.
export function wireFrames(frames) {
  if (!Array.isArray(frames)) throw bad('frames must be a list');
  return frames.map((frame, i) => {
    if (!frame || typeof frame !== 'object' || Array.isArray(frame)) throw bad(`frame ${i} must be an object`);
    if ('$binary_base64' in frame) {
      const text = frame.$binary_base64;
      if (typeof text !== 'string' || !BASE64.test(text)) throw bad(`frame ${i}: $binary_base64 must be base64`);
      return Buffer.from(text, 'base64');
    }
    if ('$text' in frame) {
      if (typeof frame.$text !== 'string') throw bad(`frame ${i}: $text must be a text`);
      return frame.$text;
    }
    return JSON.stringify(frame);
  });
}

function reminderFrame({ task, stage, minutes_before: minutes, line }) {
  if (!task || typeof task !== 'object' || Array.isArray(task)) throw bad('task must be an object');
  if (typeof task.id !== 'string' || !task.id) throw bad('task.id must be a text');
  if (stage !== undefined && stage !== 'soon' && stage !== 'now') throw bad('stage must be "soon" or "now"');
  if (minutes !== undefined && !(typeof minutes === 'number' && Number.isFinite(minutes) && minutes >= 0)) {
    throw bad('minutes_before must be a number of minutes');
  }
  if (line !== undefined && typeof line !== 'string') throw bad('line must be a text');
  const chosen = stage ?? (minutes > 0 ? 'soon' : 'now');
  return {
    ...task,
    type: 'reminder_due',
    stage: chosen,
    minutes_before: minutes ?? (chosen === 'soon' ? 15 : 0),
    ...(line === undefined ? {} : { line }),
  };
}

// { code, reason? } → { sockets }: closes the sockets `openSockets()` gives;
// 1006 drops the connection without a close frame.
export function closeSockets(openSockets, { code: asked, reason = '' } = {}) {
  const code = closeCode(asked);
  if (typeof reason !== 'string' || Buffer.byteLength(reason) > 123) throw bad('reason must be a short text');
  const targets = openSockets();
  for (const ws of targets) {
    if (code === 1006) ws.terminate();
    else ws.close(code, reason);
  }
  return { sockets: targets.length };
}

// Codes a close frame may carry, and 1006 for dropping the connection.
function closeCode(code) {
  if (code === undefined) return 1000;
  const valid = Number.isInteger(code) &&
    ((code >= 1000 && code <= 1014 && ![1004, 1005].includes(code)) || (code >= 3000 && code <= 4999));
  if (!valid) throw bad('code must be 1006 or a code a close frame may carry');
  return code;
}

export function checkScript(overrides) {
  if (!overrides || typeof overrides !== 'object' || Array.isArray(overrides)) throw bad('the script must be an object');
  for (const [key, value] of Object.entries(overrides)) {
    if (!(key in SCRIPT_KEYS)) throw bad(`unknown script key ${key}`);
    if (value !== null && !SCRIPT_KEYS[key](value)) throw bad(`bad value for ${key}`);
  }
  return overrides;
}

// openSockets() → the open conversation sockets; events() → the received
// log; script(overrides) → the script after merging (null clears a key);
// approvals: the pending approval cards (approvals.mjs).
export function addConversationHooks(router, { openSockets, events, script, approvals }) {
  const open = { public: true };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // { frames: [...], delay_ms? } → { sockets }, once every frame is sent.
  router.post('/__control/conversation/send', async ({ body = {} }) => {
    const frames = wireFrames(body.frames);
    const delay = body.delay_ms ?? 0;
    if (!SCRIPT_KEYS.delta_ms(delay)) throw bad('delay_ms must be a number of milliseconds');
    const targets = openSockets();
    for (let i = 0; i < frames.length; i++) {
      if (i && delay) await sleep(delay);
      for (const ws of targets) {
        if (ws.readyState === ws.OPEN) ws.send(frames[i], { binary: Buffer.isBuffer(frames[i]) });
      }
    }
    return { sockets: targets.length };
  }, open);

  // { task, stage?, minutes_before?, line? } → { sockets, frame }: the
  // service's announcement of a due reminder, the task's fields first.
  router.post('/__control/conversation/reminder_due', ({ body = {} }) => {
    const frame = reminderFrame(body);
    const targets = openSockets();
    for (const ws of targets) ws.send(JSON.stringify(frame));
    return { sockets: targets.length, frame };
  }, open);

  const sendAll = (frame) => {
    const targets = openSockets();
    for (const ws of targets) ws.send(JSON.stringify(frame));
    return { sockets: targets.length, frame };
  };

  // { id, title?, fields?, expires_at? } → { sockets, frame }: a card that
  // waits for the user and is sent again to every socket that opens until
  // its result goes out.
  router.post('/__control/conversation/approval_card', ({ body }) => sendAll(approvals.card(body)), open);

  // { id, status, result?, error?, action?, url? } → { sockets, frame }: the
  // outcome that settles the card.
  router.post('/__control/conversation/approval_result', ({ body }) => sendAll(approvals.result(body)), open);

  router.post('/__control/conversation/close', ({ body = {} }) => closeSockets(openSockets, body), open);

  router.get('/__control/conversation/received', () => ({ events: events() }), open);

  router.post('/__control/conversation/script', ({ body }) => ({ script: script(checkScript(body)) }), open);
}
