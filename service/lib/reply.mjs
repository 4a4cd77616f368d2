// Zib's replies in the local service: a handful of rules, no model. Enough
// to greet, tell the time, pretend to look something up and otherwise say
// back what she heard, with an emotion label picked by keywords.

const GREETING = /^\s*(hi|hello|hey|hiya|howdy|yo|good (?:morning|afternoon|evening))\b/i;
const HOW_ARE_YOU = /\b(how are you|how're you|how are things|how's it going|how do you feel)\b/i;
const TIME = /\b(what time|what's the time|the time is it|time is it|tell me the time|current time)\b/i;
const SEARCH = /\b(?:look(?:\s+(?:it|that|this))?\s+up|search(?:\s+the\s+web)?(?:\s+for)?|google|find\s+out(?:\s+about)?)\b[\s:,]*(.*)$/i;
const PAT = /\*\s*pats your head\s*\*/i;
const THANKS = /\b(thanks|thank you|thx)\b/i;

// [label, pattern], first match wins.
const MOODS = [
  ['worried', /\b(sad|tired|lonely|scared|afraid|worried|anxious|sick|hurts?|stressed|awful)\b/i],
  ['proud', /\b(i did it|passed|finished|i won|got the job|proud)\b/i],
  ['excited', /\b(awesome|amazing|great news|yay|can't wait|excited|wow)\b|!!/i],
  ['playful', /\b(joke|play|game|fun|silly|lol|haha)\b/i],
  ['shy', /\b(love you|cute|you're sweet|pretty)\b/i],
  ['gentle', /\b(sorry|help me|hug|comfort)\b/i],
  ['thoughtful', /\b(why|what if|wonder|think|meaning)\b|\?\s*$/i],
];

export function moodOf(text) {
  for (const [label, pattern] of MOODS) if (pattern.test(text)) return label;
  return 'neutral';
}

function clip(text, max) {
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat.length > max ? `${flat.slice(0, max - 1).trimEnd()}…` : flat;
}

// The user's clock: the page's last reported time carried forward, in its
// zone and locale; the service's own clock when the page said nothing usable.
export function userTime(context, now) {
  let at = now;
  const sent = typeof context?.local_time === 'string' ? Date.parse(context.local_time) : NaN;
  if (Number.isFinite(sent) && Number.isFinite(context.received_at)) at = sent + (now - context.received_at);
  const tz = typeof context?.tz === 'string' && context.tz ? context.tz : undefined;
  const options = { hour: 'numeric', minute: '2-digit', timeZone: tz };
  if (typeof context?.hour12 === 'boolean') options.hour12 = context.hour12;
  const locale = typeof context?.locale === 'string' && context.locale ? context.locale : 'en-US';
  for (const [loc, opts] of [[locale, options], ['en-US', options], ['en-US', { hour: 'numeric', minute: '2-digit' }]]) {
    try {
      return { text: new Intl.DateTimeFormat(loc, opts).format(at), tz: opts.timeZone };
    } catch {
      // an unknown zone or locale tag: try the next, plainer one
    }
  }
  return { text: new Date(at).toISOString().slice(11, 16), tz: 'UTC' };
}

// What Zib answers to `text`. Options: { context: the device context,
// now: epoch ms, voiceSeconds: set when the text stands in for a voice
// message we could not transcribe }.
// → { text, emotion, search: the query to look up or null }
export function composeReply(input, { context = null, now = Date.now(), voiceSeconds = null } = {}) {
  const text = String(input ?? '').trim();
  if (voiceSeconds !== null) {
    return {
      text: `I heard about ${voiceSeconds.toFixed(1)} seconds of you talking, but I can't make out words here yet. Could you type it for me?`,
      emotion: 'shy',
      search: null,
    };
  }
  const search = SEARCH.exec(text);
  if (search) {
    const query = clip(search[1].replace(/^(for|about)\s+/i, '').replace(/[?.!]+$/, '') || text, 80);
    return {
      text: `I looked for "${query}". I can't read web pages from here, so here are a few places where you can see what turns up.`,
      emotion: 'thoughtful',
      search: query,
    };
  }
  if (TIME.test(text)) {
    const time = userTime(context, now);
    const where = time.tz ? ` in ${time.tz.split('/').pop().replace(/_/g, ' ')}` : '';
    return { text: `It's ${time.text}${where}. Time flies when we're chatting!`, emotion: 'happy', search: null };
  }
  if (PAT.test(text)) return { text: 'Hehe, that tickles! Thank you.', emotion: 'shy', search: null };
  if (HOW_ARE_YOU.test(text)) {
    return { text: "I'm doing well, thanks for asking! Talking with you always cheers me up. How about you?", emotion: 'happy', search: null };
  }
  const greeting = GREETING.exec(text);
  if (greeting) {
    const word = greeting[1].charAt(0).toUpperCase() + greeting[1].slice(1).toLowerCase();
    return { text: `${word}! I'm Zib. It's nice to hear from you. What's on your mind?`, emotion: 'happy', search: null };
  }
  if (THANKS.test(text)) return { text: "You're welcome! I'm glad I could help.", emotion: 'proud', search: null };

  const emotion = moodOf(text);
  const said = clip(text, 120);
  if (!said) return { text: "I'm here whenever you want to talk.", emotion: 'gentle', search: null };
  if (emotion === 'worried' || emotion === 'gentle') {
    return { text: `You said "${said}". That sounds like a lot, and I'm right here with you.`, emotion, search: null };
  }
  return { text: `You said "${said}". I'm only a small local stand-in, so I can't think it through properly, but I'm listening.`, emotion, search: null };
}

// Places to look a query up, for the sources card.
export function sourcesFor(query) {
  const q = encodeURIComponent(query);
  return [
    { url: `https://duckduckgo.com/?q=${q}`, title: `Search the web for "${query}"` },
    { url: `https://en.wikipedia.org/w/index.php?search=${q}`, title: `"${query}" on Wikipedia` },
    { url: `https://www.openstreetmap.org/search?query=${q}`, title: `"${query}" on the map` },
  ];
}

// The reply cut into deltas of one or two words each, white space kept, so
// that the deltas join to exactly the reply.
export function replyDeltas(text) {
  const words = text.match(/\s*\S+\s*/g) ?? (text ? [text] : []);
  const deltas = [];
  for (let i = 0, take = 1; i < words.length; i += take, take = take === 1 ? 2 : 1) {
    deltas.push(words.slice(i, i + take).join(''));
  }
  return deltas;
}
