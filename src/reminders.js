/* Reminder delivery: announces each timed task 15 minutes before and at its
   due time, from the service's "reminder_due" frames or from local timers,
   once per stage per account whatever reloads happen. Publishes
   `VonuReminders`; loaded after common.js and before widgets.js. */
(function () {
  'use strict';

  var V = window.Vonu;

  var MINUTE_MS = 60000;
  var DAY_MS = 86400000;
  var WEEK_MS = 7 * DAY_MS;
  var SOON_MS = 15 * MINUTE_MS;
  var SOCKET_HEAD_START_MS = 2000;
  var REPLAN_MS = 30000;
  var MAX_PENDING = 100;
  var MAX_RECEIPTS = 2000;
  var LINE_UNITS = 75;
  var STORE_PREFIX = 'tmb.reminders.delivered.v1.';

  var DATE = /^\d{4}-\d{2}-\d{2}$/;
  var TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

  var tasks = [];
  var timers = [];
  var account = null;
  var connected = false;
  var connectedAt = 0;
  var delivered = {};
  var pending = [];

  /* ---- wall clock in a zone ---- */

  var formats = Object.create(null);

  // Throws for a zone the time-zone database does not hold.
  function formatFor(tz) {
    var zone = tz ? String(tz) : '';
    if (!formats[zone]) {
      var options = { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };
      if (zone) options.timeZone = zone;
      formats[zone] = new Intl.DateTimeFormat('en-CA', options);
    }
    return formats[zone];
  }

  function partsOf(ms, tz) {
    var out = {};
    formatFor(tz).formatToParts(new Date(ms)).forEach(function (p) { out[p.type] = p.value; });
    // Some engines still write midnight as 24 under a 23-hour cycle.
    if (out.hour === '24') out.hour = '00';
    return out;
  }

  function dateOf(parts) { return parts.year + '-' + parts.month + '-' + parts.day; }
  function clockOf(parts) { return parts.hour + ':' + parts.minute; }
  function asUtc(parts) {
    return Date.UTC(Number(parts.year), Number(parts.month) - 1, Number(parts.day), Number(parts.hour), Number(parts.minute));
  }

  // Earliest instant whose wall clock in the zone reads date and time: the
  // first of a doubled time, none for a time the clocks skip.
  function due(task) {
    if (!task || typeof task !== 'object') return NaN;
    var utc = task.due_utc;
    if (typeof utc === 'number' && isFinite(utc) && utc > 0) return utc * 1000;
    var date = task.date;
    var time = task.time;
    if (typeof date !== 'string' || !DATE.test(date) || typeof time !== 'string' || !TIME.test(time)) return NaN;
    var wall = Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10)),
      Number(time.slice(0, 2)), Number(time.slice(3, 5)));
    var best = NaN;
    try {
      [-DAY_MS, 0, DAY_MS].forEach(function (shift) {
        var sample = wall + shift;
        var offset = asUtc(partsOf(sample, task.tz)) - sample;
        var candidate = wall - offset;
        var seen = partsOf(candidate, task.tz);
        if (dateOf(seen) === date && clockOf(seen) === time && !(candidate >= best)) best = candidate;
      });
    } catch (e) {
      return NaN;
    }
    return best;
  }

  function localTime(task) {
    var at = due(task);
    if (isNaN(at)) return task && task.time != null ? String(task.time) : '';
    var i18n = window.VonuI18n;
    var locale = i18n && typeof i18n.locale === 'function' ? i18n.locale() : undefined;
    return new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' }).format(new Date(at));
  }

  /* ---- receipts ---- */

  function missing(value) { return value === null || value === undefined || value === ''; }

  function receiptKey(task, stage) {
    var at = due(task);
    var when = isNaN(at)
      ? (missing(task.date) ? '' : String(task.date)) + 'T' + (missing(task.time) ? '09:00' : String(task.time))
      : String(at);
    return when + '/' + task.id + '-' + stage;
  }

  function storeKey() { return STORE_PREFIX + account.id; }

  function readReceipts() {
    var parsed = null;
    try { parsed = JSON.parse(V.load(storeKey())); } catch (e) { parsed = null; }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    return parsed;
  }

  function saveReceipts() {
    V.store(storeKey(), JSON.stringify(delivered));
  }

  function prune() {
    var now = Date.now();
    var kept = [];
    Object.keys(delivered).forEach(function (key) {
      var at = delivered[key];
      if (typeof at !== 'number' || !isFinite(at) || at < now - WEEK_MS || at > now) delete delivered[key];
      else kept.push(key);
    });
    if (kept.length <= MAX_RECEIPTS) return;
    kept.sort(function (a, b) { return delivered[b] - delivered[a]; });
    kept.slice(MAX_RECEIPTS).forEach(function (key) { delete delivered[key]; });
  }

  function has(key) { return Object.prototype.hasOwnProperty.call(delivered, key); }

  /* ---- delivery ---- */

  function stageOf(task) {
    if (task.stage === 'soon' || task.stage === 'now') return task.stage;
    return Number(task.minutes_before) > 0 ? 'soon' : 'now';
  }

  // Cut in UTF-16 units, never between the halves of a pair.
  function cut(text, units) {
    if (text.length <= units) return text;
    var end = units;
    var last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end--;
    return text.slice(0, end);
  }

  function lineOf(task, stage) {
    if (typeof task.line === 'string' && /\S/.test(task.line)) return task.line;
    var text = missing(task.text) ? '' : String(task.text);
    var minutes = Number(task.minutes_before);
    return V.t('rem.line.' + stage, {
      task: cut(text || V.t('rem.generic'), LINE_UNITS),
      minutes: isFinite(minutes) && minutes !== 0 ? minutes : 15
    });
  }

  function notificationsOff() {
    return V.settings && V.settings.reminder_notifications === false;
  }

  function deliver(task) {
    if (!task || typeof task !== 'object') return;
    var token = V.token();
    if (!account && token) {
      if (pending.length < MAX_PENDING) pending.push({ task: task, token: token });
      return;
    }
    if (!account || !token || notificationsOff() || missing(task.id)) return;
    var stage = stageOf(task);
    var key = receiptKey(task, stage);
    prune();
    if (has(key)) return;
    // Taken before anything asynchronous, so a second road finds it.
    delivered[key] = Date.now();
    saveReceipts();
    var line = lineOf(task, stage);
    V.emit('vonu-emotion', 'excited');
    V.emit('vonu-bubble', { text: line, done: true });
    V.invoke('show_reminder_notification', { title: V.t('rem.notificationTitle'), body: line })
      .then(null, function () { V.toast(V.t('rem.notificationError'), 'err'); });
  }

  /* ---- local timers ---- */

  function cancelTimers() {
    timers.forEach(clearTimeout);
    timers = [];
  }

  function createdAt(task) {
    var value = task.created_at;
    if (typeof value === 'number') return value * 1000;
    if (typeof value === 'string') return Date.parse(value);
    return NaN;
  }

  function todayIn(task, now) {
    try {
      return dateOf(partsOf(now, task.tz)) === task.date;
    } catch (e) {
      return false;
    }
  }

  function plan(task, stage, at, dueAt, now) {
    if (has(receiptKey(task, stage))) return;
    // The head start counts from the due instant, or from the connection if
    // later: counted from each re-plan instead, a stage already due would be
    // put off again by every re-plan.
    var fireAt = connected ? Math.max(at, connectedAt) + SOCKET_HEAD_START_MS : at;
    var wait = Math.max(0, fireAt - now);
    timers.push(setTimeout(function () {
      if (stage === 'soon' && Date.now() >= dueAt) return;
      var copy = {};
      Object.keys(task).forEach(function (k) { copy[k] = task[k]; });
      copy.stage = stage;
      copy.minutes_before = stage === 'soon' ? 15 : 0;
      deliver(copy);
    }, wait));
  }

  function schedule() {
    cancelTimers();
    if (!account || !V.token() || notificationsOff()) return;
    var now = Date.now();
    tasks.forEach(function (task) {
      if (!task || typeof task !== 'object' || task.done || missing(task.time) || missing(task.date)) return;
      var dueAt = due(task);
      if (isNaN(dueAt) || !todayIn(task, now)) return;
      var soonAt = dueAt - SOON_MS;
      var created = createdAt(task);
      if (now < dueAt && !(created > soonAt)) plan(task, 'soon', soonAt, dueAt, now);
      if (now - dueAt <= DAY_MS) plan(task, 'now', dueAt, dueAt, now);
    });
  }

  /* ---- page state ---- */

  function setTasks(list) {
    tasks = Array.isArray(list) ? list.slice() : [];
    schedule();
  }

  function setConnected(flag) {
    connected = !!flag;
    if (connected) connectedAt = Date.now();
    schedule();
  }

  function reset() {
    cancelTimers();
    tasks = [];
    delivered = {};
    pending = [];
    account = null;
    connected = false;
    connectedAt = 0;
  }

  function setAccount(answer) {
    var id = answer && typeof answer === 'object' ? (missing(answer.id) ? answer.user_id : answer.id) : null;
    if (missing(id)) {
      reset();
      return;
    }
    id = String(id);
    if (!account || account.id !== id) {
      cancelTimers();
      tasks = [];
      account = { id: id };
      delivered = readReceipts();
      prune();
      saveReceipts();
    }
    var queued = pending;
    pending = [];
    var token = V.token();
    queued.forEach(function (entry) {
      if (entry.token === token) deliver(entry.task);
    });
    schedule();
  }

  window.VonuReminders = {
    due: due,
    localTime: localTime,
    deliver: deliver,
    setTasks: setTasks,
    setConnected: setConnected,
    setAccount: setAccount,
    reset: reset,
    schedule: schedule
  };

  V.onSettings.push(schedule);
  V.listen('signed-out', reset);
  setInterval(schedule, REPLAN_MS);
  window.addEventListener('focus', schedule);
})();
