/* The skills link: while signed in, a second socket to the service on which
   it asks this computer to act. Calls go to the native bridge and their
   answers back; typed automation actions (also on the conversation socket)
   are checked here and run; the now-playing widget's reports go up.
   Publishes Vonu.bridge, Vonu.bridge.sendNowPlaying and Vonu.runAutomation.
   Dashboard only; loaded after dashboard.js. */
(function () {
  'use strict';

  var V = window.Vonu;
  if (!V) return;

  var DELAYS_S = [1, 2, 4, 8, 15, 30, 60];
  var PING_MS = 25000;
  var TOKEN_WATCH_MS = 3000;
  var REJECTED = 4001;

  var socket = null;
  var token = null;
  var retry = 0;
  var reconnectTimer = null;
  var pingTimer = null;
  var rejected = null;
  var info = { label: 'Mac', enabled: true, caps: [] };

  var bridge = { linked: false, info: info };
  V.bridge = bridge;

  function setLinked(on) {
    if (bridge.linked === on) return;
    bridge.linked = on;
    try { V.emit('bridge-status', { linked: on, label: info.label }); } catch (e) { /* nobody listens */ }
  }

  function sendOn(ws, frame) {
    if (!ws || ws.readyState !== 1) return;
    try { ws.send(JSON.stringify(frame)); } catch (e) { /* closing: the close handler follows */ }
  }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  /* ---- automation actions ---- */

  // Trimmed and cut in UTF-16 units, as the page counts; not a text: empty.
  function field(action, key, limit) {
    var v = action[key];
    return typeof v === 'string' ? v.trim().slice(0, limit) : '';
  }

  var GROUPS = { open_app: 'apps', open_url: 'apps', play_music: 'music' };

  function execAnswer(path, payload) {
    return V.invoke('bridge_exec', { path: path, payload: payload }).then(function (answer) {
      if (answer && answer.ok === true) return ['ok', ''];
      var why = answer && typeof answer.error === 'string' ? answer.error : 'failed';
      return ['error', why.slice(0, 300)];
    }, function (e) {
      return ['error', errorText(e).slice(0, 300)];
    });
  }

  function sayLine(text) {
    V.emit('vonu-bubble', { text: text, done: true });
    if (typeof V.zibSays === 'function') {
      try { V.zibSays(text); } catch (e) { console.error(e); }
    }
    return V.invoke('speak_text', { text: text }).then(function (answer) {
      if (answer && answer.ok === true) return ['ok', 'spoken'];
      var why = answer && typeof answer.error === 'string' ? answer.error : 'failed';
      return ['ok', 'shown; not spoken: ' + why.slice(0, 120)];
    }, function () {
      return ['ok', 'shown; not spoken'];
    });
  }

  function runAction(action) {
    if (!action || typeof action !== 'object' || Array.isArray(action)) return Promise.resolve(['error', 'no action']);
    var type = action.type;
    var group = Object.prototype.hasOwnProperty.call(GROUPS, type) ? GROUPS[type] : null;
    if (group) {
      if (!info.enabled) return Promise.resolve(['skipped_disabled', 'Mac skills are switched off on this Mac']);
      if (info.caps.indexOf(group) < 0) {
        return Promise.resolve(['skipped_disabled', "the '" + group + "' skill group is switched off on this Mac"]);
      }
    }
    if (type === 'open_app') {
      var name = field(action, 'name', 100);
      if (!name) return Promise.resolve(['error', 'missing app name']);
      return execAnswer('/open_app', { name: name });
    }
    if (type === 'open_url') {
      var url = field(action, 'url', 2048);
      if (!/^https?:\/\//i.test(url)) return Promise.resolve(['error', 'only http(s) links are allowed']);
      return execAnswer('/open_url', { url: url });
    }
    if (type === 'play_music') {
      var query = field(action, 'query', 200);
      if (!query) return Promise.resolve(['error', 'missing music query']);
      return execAnswer('/music.play', { query: query });
    }
    if (type === 'zib_says') {
      var text = field(action, 'text', 500);
      if (!text) return Promise.resolve(['error', 'missing text']);
      return sayLine(text);
    }
    return Promise.resolve(['error', 'unsupported action: ' + String(type).slice(0, 40)]);
  }

  // Exactly one answer per frame, handed to `reply` and resolved.
  function runAutomation(frame, reply) {
    frame = frame && typeof frame === 'object' ? frame : {};
    var id = frame.id === undefined || frame.id === null ? '' : String(frame.id);
    var ran;
    try { ran = runAction(frame.action); } catch (e) { ran = Promise.resolve(['error', errorText(e).slice(0, 300)]); }
    return ran.then(null, function (e) { return ['error', errorText(e).slice(0, 300)]; }).then(function (outcome) {
      var result = { type: 'automation_result', rule_id: id, status: outcome[0], detail: outcome[1] || '' };
      if (frame.run_id !== undefined && frame.run_id !== null) result.run_id = frame.run_id;
      if (typeof reply === 'function') {
        try { reply(result); } catch (e) { /* the socket went away */ }
      }
      return result;
    });
  }
  V.runAutomation = runAutomation;

  /* ---- calls ---- */

  function emptyPayload(p) {
    return p === undefined || p === null || p === false || p === 0 || p === '';
  }

  function answerCall(ws, frame) {
    var payload = emptyPayload(frame.payload) ? {} : frame.payload;
    V.invoke('bridge_exec', { path: frame.path, payload: payload }).then(function (answer) {
      return answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : { ok: false, error: 'no result' };
    }, function (e) {
      return { ok: false, error: errorText(e) };
    }).then(function (answer) {
      var result = {};
      Object.keys(answer).forEach(function (k) { result[k] = answer[k]; });
      delete result.type;
      delete result.request_id;
      result.type = 'result';
      result.request_id = frame.request_id;
      if (socket === ws) sendOn(ws, result);
    });
  }

  /* ---- the link ---- */

  function address() {
    var base = V.WS_URL.replace(/\/ws$/, '/ws/bridge');
    return base + '?token=' + encodeURIComponent(token) + '&label=' + encodeURIComponent(info.label);
  }

  function stopTimers() {
    if (reconnectTimer) clearTimeout(reconnectTimer);
    if (pingTimer) clearInterval(pingTimer);
    reconnectTimer = null;
    pingTimer = null;
  }

  function close() {
    stopTimers();
    var ws = socket;
    socket = null;
    if (ws) {
      try { ws.close(); } catch (e) { /* already closed */ }
    }
    setLinked(false);
  }

  function hello(ws) { sendOn(ws, { type: 'hello', caps: info.caps.slice() }); }

  function connect() {
    close();
    if (!token || !info.enabled || token === rejected) return;
    var ws;
    try { ws = new WebSocket(address()); } catch (e) { return scheduleReconnect(); }
    socket = ws;
    var sentWith = token;
    ws.onopen = function () {
      if (socket !== ws) return;
      retry = 0;
      setLinked(true);
      hello(ws);
      var report = V.nowPlayingReport;
      if (report && report.known) sendOn(ws, { type: 'now_playing', track: report.track === undefined ? null : report.track });
      pingTimer = setInterval(function () { sendOn(ws, { type: 'ping' }); }, PING_MS);
    };
    ws.onmessage = function (e) {
      if (socket !== ws || typeof e.data !== 'string') return;
      var frame;
      try { frame = JSON.parse(e.data); } catch (err) { return; }
      if (!frame || typeof frame !== 'object') return;
      if (frame.type === 'automation_run') {
        runAutomation(frame, function (result) { if (socket === ws) sendOn(ws, result); });
      } else if (frame.type === 'call') {
        answerCall(ws, frame);
      }
    };
    ws.onerror = function () { /* the close follows */ };
    ws.onclose = function (e) {
      if (socket !== ws) return;
      if (pingTimer) clearInterval(pingTimer);
      pingTimer = null;
      socket = null;
      setLinked(false);
      if (e && e.code === REJECTED) {
        rejected = sentWith;
        return;
      }
      scheduleReconnect();
    };
  }

  function scheduleReconnect() {
    if (reconnectTimer) clearTimeout(reconnectTimer);
    var delay = DELAYS_S[Math.min(retry, DELAYS_S.length - 1)] * 1000;
    retry = Math.min(retry + 1, DELAYS_S.length - 1);
    reconnectTimer = setTimeout(function () {
      reconnectTimer = null;
      connect();
    }, delay);
  }

  function watchToken() {
    var now = V.load(V.K_TOKEN) || null;
    if (now === token) return;
    token = now;
    rejected = null;
    if (token) connect();
    else close();
  }

  function refresh() {
    return V.invoke('bridge_info').then(function (answer) {
      if (!answer || typeof answer !== 'object') return;
      var caps = Array.isArray(answer.caps) ? answer.caps : [];
      var enabled = !!answer.enabled;
      var enabledChanged = enabled !== info.enabled;
      var capsChanged = JSON.stringify(caps) !== JSON.stringify(info.caps);
      info.label = answer.label ? String(answer.label) : 'Mac';
      info.enabled = enabled;
      info.caps = caps;
      if (enabledChanged) {
        if (enabled) connect();
        else close();
      } else if (capsChanged && socket && socket.readyState === 1) {
        hello(socket);
      }
    }, function () { /* the last info stays */ });
  }

  bridge.sendNowPlaying = function (track) {
    var value = track === undefined ? null : track;
    V.nowPlayingReport = { known: true, track: value };
    sendOn(socket, { type: 'now_playing', track: value });
  };

  refresh().then(function () {
    watchToken();
    setInterval(watchToken, TOKEN_WATCH_MS);
  });
  V.onSettings.push(function () { refresh(); });
  // Signing out ends the old account's link at once, not at the next watch.
  V.listen('signed-out', function () { watchToken(); });
  window.addEventListener('online', function () {
    if (socket || !token) return;
    retry = 0;
    connect();
  });
})();
