// Invokes whose names and arguments hold lone UTF-16 surrogates, as text cut
// in UTF-16 units carries them, with what each must settle with. The strings
// reach the page as escapes in the source of the call, so the page sends real
// lone surrogates; native code reads each as U+FFFD.
import { built } from './build.mjs';

export const HEARD_EVENT = 'lone-surrogates-heard';

export const LONE_SURROGATE_CASES = [
  { name: 'an unknown command, a lone high surrogate in its name', cmd: 'no_such\ud800', args: {},
    answer: { error: 'Command no_such\ufffd not found' } },
  { name: 'an unknown command, a lone low surrogate in its name', cmd: '\udc00no_such', args: {},
    answer: { error: 'Command \ufffdno_such not found' } },
  { name: 'a shell command, a reversed pair in its name', cmd: 'app:version\ude00\ud83d', args: {},
    answer: { error: 'Command app:version\ufffd\ufffd not allowed by ACL' } },
  { name: 'a known command, lone surrogates in argument keys and texts', cmd: 'app:version',
    args: { t: 'a\ud83d', 'k\udfff': ['\udc00', '\ud83d\ude00'] }, answer: { value: built().version } },
  { name: 'a command run on a worker, a lone high surrogate in its path', cmd: 'bridge_exec',
    args: { path: '/no/such\ud83d', payload: { q: '\udbff' } }, answer: { value: { ok: false, error: 'Unknown request.' } } },
  { name: 'an event name with a lone high surrogate', cmd: 'event:emit', args: { event: 'lone\ud800', payload: null },
    answer: { error: 'invalid event name' } },
  { name: 'an event whose payload holds lone surrogates in keys and texts', cmd: 'event:emit',
    args: { event: HEARD_EVENT, payload: { 'k\udc00': 'a\ud83d', pair: '\ud83d\ude00', reversed: '\ude00\ud83d' } },
    answer: { value: null }, heard: { 'k\ufffd': 'a\ufffd', pair: '\ud83d\ude00', reversed: '\ufffd\ufffd' } },
];

// Whether a value holds a lone surrogate anywhere, keys included: the page
// checks its own copy, so the cases cannot pass with the surrogates lost.
export const HOLDS_LONE_SURROGATE_SOURCE = `(function holds(v) {
  if (typeof v === 'string') return !v.isWellFormed();
  if (v && typeof v === 'object') return Object.keys(v).some((k) => holds(k) || holds(v[k]));
  return false;
})`;

// A page expression that makes the call of `c` and settles to
// { sent: whether it held lone surrogates, answer: { value } or { error } }.
export function callSource(c) {
  const cmd = JSON.stringify(c.cmd);
  const args = JSON.stringify(c.args);
  return `(() => { const cmd = ${cmd}, args = ${args};
    const sent = ${HOLDS_LONE_SURROGATE_SOURCE}([cmd, args]);
    return window.__SHELL__.core.invoke(cmd, args)
      .then((value) => ({ sent, answer: { value } }), (error) => ({ sent, answer: { error: String(error) } })); })()`;
}

// A page expression that starts recording the payloads of HEARD_EVENT in
// `slot`, settling to true once it listens.
export function listenSource(slot) {
  return `(window.${slot} = [], window.__SHELL__.event.listen(${JSON.stringify(HEARD_EVENT)},
    (e) => window.${slot}.push(e.payload)).then(() => true))`;
}
