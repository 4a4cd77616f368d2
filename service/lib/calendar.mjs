// The calendar sync: each account's events by source, as its desktops post
// them. A post replaces the source's events that start within its window
// by the posted list; a delete removes the source's events. The test hooks
// /__control/users/NAME/calendar read and replace them.
import { HttpError } from './http.mjs';

const MAX_EVENTS = 5000;

function integer(value, name) {
  if (!Number.isSafeInteger(value)) throw new HttpError(422, `${name} must be a whole number`);
  return value;
}

function text(value, name) {
  if (typeof value !== 'string') throw new HttpError(422, `${name} must be text`);
  return value;
}

function calendarEvent(e, i) {
  if (!e || typeof e !== 'object' || Array.isArray(e)) throw new HttpError(422, `event ${i} must be an object`);
  const externalId = text(e.external_id, `event ${i}: external_id`);
  if (!externalId) throw new HttpError(422, `event ${i}: external_id is empty`);
  return {
    external_id: externalId,
    title: text(e.title ?? '', `event ${i}: title`),
    start: integer(e.start, `event ${i}: start`),
    end: integer(e.end, `event ${i}: end`),
    all_day: !!e.all_day,
    tz: text(e.tz ?? '', `event ${i}: tz`),
    location: text(e.location ?? '', `event ${i}: location`),
    link: text(e.link ?? '', `event ${i}: link`),
    calendar_name: text(e.calendar_name ?? '', `event ${i}: calendar_name`),
    attendees_count: integer(e.attendees_count ?? 0, `event ${i}: attendees_count`),
  };
}

function sourceName(value) {
  const name = typeof value === 'string' ? value.trim() : '';
  if (!name) throw new HttpError(422, 'source is required');
  return name;
}

export function createCalendar() {
  const byUser = new Map(); // user id → Map(source → { tz, window_start, window_end, events: Map(external_id → event), syncs })

  function sourcesOf(user) {
    if (!byUser.has(user.id)) byUser.set(user.id, new Map());
    return byUser.get(user.id);
  }

  function view(sources) {
    const out = {};
    for (const [name, kept] of sources) {
      out[name] = {
        tz: kept.tz,
        window_start: kept.window_start,
        window_end: kept.window_end,
        syncs: kept.syncs,
        events: [...kept.events.values()].sort((a, b) => a.start - b.start || a.end - b.end ||
          (a.external_id < b.external_id ? -1 : a.external_id > b.external_id ? 1 : 0)),
      };
    }
    return { sources: out };
  }

  function addRoutes(router) {
    router.post('/api/calendar/events/sync', ({ user, body = {} }) => {
      const source = sourceName(body.source);
      const tz = text(body.tz, 'tz');
      const start = integer(body.window_start, 'window_start');
      const end = integer(body.window_end, 'window_end');
      if (end < start) throw new HttpError(422, 'window_end is before window_start');
      if (!Array.isArray(body.events)) throw new HttpError(422, 'events must be a list');
      if (body.events.length > MAX_EVENTS) throw new HttpError(413, 'Too many events');
      const events = body.events.map(calendarEvent);
      const sources = sourcesOf(user);
      const kept = sources.get(source) ?? { events: new Map(), syncs: 0 };
      for (const [id, e] of kept.events) if (e.start >= start && e.start < end) kept.events.delete(id);
      for (const e of events) kept.events.set(e.external_id, e);
      Object.assign(kept, { tz, window_start: start, window_end: end, syncs: kept.syncs + 1 });
      sources.set(source, kept);
      return { ok: true, source, received: events.length, stored: kept.events.size };
    });

    router.delete('/api/calendar/events', ({ user, query }) => {
      const source = sourceName(query.get('source'));
      const sources = sourcesOf(user);
      const deleted = sources.get(source)?.events.size ?? 0;
      sources.delete(source);
      return { ok: true, source, deleted };
    });
  }

  function addControlRoutes(router, { userNamed }) {
    const open = { public: true };
    router.get('/__control/users/:name/calendar', ({ params }) => view(sourcesOf(userNamed(params.name))), open);
    // { sources: { NAME: { events, tz?, window_start?, window_end? } } }
    router.put('/__control/users/:name/calendar', ({ params, body = {} }) => {
      const user = userNamed(params.name);
      const sources = new Map();
      for (const [name, given] of Object.entries(body.sources ?? {})) {
        const events = new Map((given.events ?? []).map(calendarEvent).map((e) => [e.external_id, e]));
        sources.set(name, { tz: given.tz ?? '', window_start: given.window_start ?? null, window_end: given.window_end ?? null, events, syncs: 0 });
      }
      byUser.set(user.id, sources);
      return view(sources);
    }, open);
  }

  return { addRoutes, addControlRoutes, reset: () => byUser.clear() };
}
