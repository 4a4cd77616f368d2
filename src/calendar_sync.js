/* Calendar sync: while `sync_calendar` is on, the desktop calendar's events
   from 7 days back to 60 days ahead are posted to the service with the
   account's token, at start and after sign-in, every 15 minutes and 4 s
   after the calendar last changed; switching it off removes them there.
   Reports "calendar-sync-status" to every window. Adds Vonu.calendarSync
   and Vonu.calendarSyncRun; loaded last by the dashboard. */
(function () {
  'use strict';

  var V = window.Vonu;
  if (!V) return;

  var TOKEN_CHECK_MS = 5000;
  var PERIOD_MS = 900000;
  var CHANGE_DELAY_MS = 4000;
  var DAY_S = 86400;
  var SOURCE = 'apple';
  var SYNC_PATH = '/api/calendar/events/sync';
  var CLEAR_PATH = '/api/calendar/events?source=' + SOURCE;

  var initialized = false;
  var enabled = false;
  var running = false;      // a run or a clearing is in flight
  var queued = null;        // the reason of the one run waiting behind it
  var clearWaiting = false; // switched off during a run: cleared once it ends
  var clearFailed = false;  // the service still holds this desktop's events
  var token = null;
  var lastGood = 0;
  var changeTimer = null;

  function noop() {}

  function send(state) {
    V.calendarSync = { state: state, last: lastGood };
    V.emit('calendar-sync-status', V.calendarSync);
  }

  function post(body) {
    return V.api(SYNC_PATH, { method: 'POST', body: body });
  }

  // Steps after each wait look at `enabled` again: a sync switched off
  // meanwhile reads and posts nothing more.
  function sync(reason) {
    return V.invoke('calendar_permission').then(function (word) {
      if (word !== 'undetermined') return word;
      send('waiting');
      // Only the user's own switching on may bring the prompt up.
      return reason === 'enabled' && enabled ? V.invoke('calendar_request') : word;
    }).then(function (word) {
      if (!enabled) return;
      if (word !== 'granted') {
        send(word === 'undetermined' ? 'waiting' : 'denied');
        return;
      }
      V.invoke('calendar_watch').then(null, noop);
      return V.invoke('calendar_events').then(function (payload) {
        if (!payload || payload.status !== 'granted') {
          send(payload && payload.status ? String(payload.status) : 'error');
          return;
        }
        if (!enabled) return;
        return post({
          source: SOURCE,
          tz: payload.tz,
          window_start: payload.window_start,
          window_end: payload.window_end,
          events: payload.events
        }).then(function () {
          lastGood = Date.now();
          send('ok');
        });
      });
    });
  }

  function run(reason) {
    if (!enabled) return;
    if (!V.token()) {
      send('signedout');
      return;
    }
    if (running) {
      if (queued !== 'enabled') queued = reason;
      return;
    }
    running = true;
    sync(reason).then(null, function () { send('error'); }).then(finish);
  }

  function finish() {
    running = false;
    if (clearWaiting) {
      clearWaiting = false;
      if (!enabled) {
        clear();
        return;
      }
    }
    if (queued) {
      var next = queued;
      queued = null;
      run(next);
    }
  }

  function emptyWindow() {
    var now = Math.floor(Date.now() / 1000);
    var tz = 'UTC';
    try { tz = Intl.DateTimeFormat().resolvedOptions().timeZone || tz; } catch (e) { /* keeps UTC */ }
    return { source: SOURCE, tz: tz, window_start: now - 7 * DAY_S, window_end: now + 60 * DAY_S, events: [] };
  }

  // Waits for a run in flight, so that nothing it posts lands after the
  // delete. Only a delete the service took is "off".
  function clear() {
    if (!V.token()) return;
    if (running) {
      clearWaiting = true;
      return;
    }
    running = true;
    V.api(CLEAR_PATH, { method: 'DELETE' }).then(null, function (e) {
      if (e && (e.status === 404 || e.status === 405)) return post(emptyWindow());
      throw e;
    }).then(function () {
      clearFailed = false;
      send('off');
    }, function () {
      clearFailed = !enabled;
      send('error');
    }).then(finish);
  }

  function onSettings(record) {
    var on = !!(record && record.sync_calendar);
    if (!initialized) {
      initialized = true;
      enabled = on;
      if (on) run('startup');
      return;
    }
    if (on && !enabled) {
      enabled = true;
      clearFailed = false;
      run('enabled');
    } else if (!on && enabled) {
      enabled = false;
      clear();
    }
  }

  V.calendarSync = null;
  V.calendarSyncRun = run;

  V.onSettings.push(onSettings);
  V.listen('calendar-enable', function () {
    enabled = true;
    clearFailed = false;
    run('enabled');
  });
  V.listen('calendar-changed', function () {
    if (changeTimer !== null) clearTimeout(changeTimer);
    changeTimer = setTimeout(function () {
      changeTimer = null;
      run('changed');
    }, CHANGE_DELAY_MS);
  });

  setInterval(function () {
    var now = V.token();
    if (now === token) return;
    token = now;
    if (now) run('login');
  }, TOKEN_CHECK_MS);
  setInterval(function () {
    if (enabled) run('timer');
    else if (clearFailed) clear();
  }, PERIOD_MS);
})();
