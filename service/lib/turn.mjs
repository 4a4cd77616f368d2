// One reply turn on the conversation socket: the emotion, a pretend web
// search when there is one, then the text in small deltas while the speech
// streams beside it. The turn ends with "assistant_text_done" once both are
// out, so the page's turn covers the speech too.
import { replyDeltas } from './reply.mjs';
import { speak } from './speech.mjs';

// A search takes as long as this many deltas, within a bound.
const SEARCH_DELTAS = 10;
const SEARCH_MAX_MS = 2000;

// out: { json(object), binary(bytes) }.
// plan: { emotion, text, tool: bool, sources: [{url, title}] | null, speech: bool, deltaMs }.
// speech: options for speak() ({ program, onFailure }).
// → { finished: Promise, cancel() }; a cancelled turn sends nothing more.
export function startTurn(out, plan, speech = {}) {
  let cancelled = false;
  let voice = null;
  const waits = new Set();

  function sleep(ms) {
    return new Promise((resolve) => {
      if (cancelled) return resolve();
      const wait = { resolve, timer: setTimeout(() => { waits.delete(wait); resolve(); }, ms) };
      waits.add(wait);
    });
  }

  async function run() {
    out.json({ type: 'emotion', label: plan.emotion });
    if (plan.tool) {
      out.json({ type: 'tool_call', name: 'web_search', status: 'running' });
      await sleep(Math.min(plan.deltaMs * SEARCH_DELTAS, SEARCH_MAX_MS));
      if (cancelled) return;
      out.json({ type: 'tool_call', name: 'web_search', status: 'done' });
    }
    if (plan.sources) out.json({ type: 'web_sources', sources: plan.sources, search_entry_point: '' });
    if (plan.speech) {
      voice = speak(plan.text, {
        meta: (rate) => out.json({ type: 'tts_chunk_meta', sample_rate: rate }),
        chunk: (bytes) => out.binary(bytes),
        done: () => out.json({ type: 'tts_done' }),
      }, speech);
    }
    const deltas = replyDeltas(plan.text);
    for (let i = 0; i < deltas.length; i++) {
      if (i) await sleep(plan.deltaMs);
      if (cancelled) return;
      out.json({ type: 'assistant_text_delta', delta: deltas[i] });
    }
    if (voice) await voice.finished;
    if (cancelled) return;
    out.json({ type: 'assistant_text_done' });
  }

  const finished = run();
  return {
    finished,
    cancel() {
      cancelled = true;
      voice?.cancel();
      for (const wait of waits) {
        clearTimeout(wait.timer);
        wait.resolve();
      }
      waits.clear();
    },
  };
}
