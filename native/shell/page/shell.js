// The page bridge: __SHELL__ for the pages of the program's windows.
// Called with {label, nonce, transport, url, app}; injected into top frames only.
(function (config) {
  'use strict';
  if (window.top !== window || window.__SHELL__) return;

  var pending = new Map();
  var listeners = new Map();
  var channels = new Map();
  var nextId = 1;
  var nextChannel = 1;
  var nextListener = 1;

  // Each transport sends one message and, for an invoke, resolves its reply.
  var transport = config.transport === 'websocket' ? websocketTransport() : webkitTransport();

  // Native code answers with the reply's JSON text (cheaper to pass than an object).
  function parseReply(text) {
    if (typeof text !== 'string') return text;
    try { return JSON.parse(text); } catch (e) { return null; }
  }

  // An invoke's value, or its error text as the rejection. Shared by every
  // call, so a round trip makes no closures of its own.
  function settle(answer) {
    var reply = parseReply(answer);
    if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
    throw reply && typeof reply.error === 'string' ? reply.error : 'no answer';
  }

  function unsent(e) { throw String(e && e.message || e); }

  function webkitTransport() {
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tembrolin;
    return {
      send: function (msg, expectReply) {
        var sent = handler.postMessage(JSON.stringify(msg));
        return expectReply ? sent : null;
      }
    };
  }

  function websocketTransport() {
    var queue = [];
    var socket = new WebSocket(config.url);
    socket.onopen = function () {
      queue.forEach(function (text) { socket.send(text); });
      queue = [];
    };
    socket.onmessage = function (e) { receive(JSON.parse(e.data)); };
    socket.onclose = function () {
      pending.forEach(function (p) { p.reject('the bridge closed'); });
      pending.clear();
    };
    return {
      send: function (msg, expectReply) {
        if (socket.readyState > 1) throw new Error('the bridge closed');  // nothing would ever answer
        var text = JSON.stringify(msg);
        if (socket.readyState === 1) socket.send(text); else queue.push(text);
        if (!expectReply) return null;
        return new Promise(function (resolve) { pending.set(msg.id, { resolve: resolve, reject: function (e) { resolve({ ok: false, error: e }); } }); });
      }
    };
  }

  // Settles whatever it is given: a call that cannot be sent is rejected.
  function invoke(cmd, args) {
    var sent;
    try {
      var msg = { op: 'invoke', id: nextId++, n: config.nonce, cmd: String(cmd), args: args === undefined ? {} : args };
      sent = transport.send(msg, true);
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return sent.then(settle, unsent);
  }

  function decodeBase64(text) {
    var bin = atob(text);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes.buffer;
  }

  function receive(msg) {
    if (!msg || typeof msg !== 'object') return;
    if (msg.op === 'reply') {
      var p = pending.get(msg.id);
      if (p) { pending.delete(msg.id); p.resolve(msg); }
    } else if (msg.op === 'event') {
      var set = listeners.get(msg.event);
      if (!set) return;
      Array.from(set.values()).forEach(function (fn) {
        try { fn({ event: msg.event, payload: msg.payload }); } catch (e) { setTimeout(function () { throw e; }); }
      });
    } else if (msg.op === 'chunk') {
      var ch = channels.get(msg.channel);
      if (ch && typeof ch.onmessage === 'function') ch.onmessage(decodeBase64(msg.data));
    }
  }

  function Channel() {
    this.id = nextChannel++;
    this.onmessage = null;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('a listener must be a function');
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    var id = nextListener++;
    set.set(id, handler);
    return Promise.resolve(function unlisten() {
      var s = listeners.get(event);
      if (s) { s.delete(id); if (!s.size) listeners.delete(event); }
    });
  }

  function once(event, handler) {
    var off = null;
    return listen(event, function (e) { if (off) off(); handler(e); }).then(function (u) { off = u; return u; });
  }

  // Read-only: one page script cannot change what another reads.
  function frozen(value) {
    if (value && typeof value === 'object') Object.keys(value).forEach(function (k) { frozen(value[k]); });
    return Object.freeze(value);
  }

  var current = {
    label: config.label,
    setTheme: function (theme) { return invoke('window:set_theme', { theme: theme === undefined ? null : theme }); },
    setBackgroundColor: function (color) { return invoke('window:set_background_color', { color: color === undefined ? null : color }); },
    setEffects: function (effects) { return invoke('window:set_effects', { effects: effects || {} }); },
    clearEffects: function () { return invoke('window:set_effects', { effects: null }); },
    startDragging: function () { return invoke('window:start_dragging', {}); },
    close: function () { return invoke('window:close', {}); }
  };

  var api = {
    app: frozen(config.app && typeof config.app === 'object' ? config.app : {}),
    core: { invoke: invoke, Channel: Channel },
    event: {
      listen: listen,
      once: once,
      emit: function (event, payload) { return invoke('event:emit', { event: event, payload: payload === undefined ? null : payload }); },
      emitTo: function (target, event, payload) {
        return invoke('event:emit_to', { target: target, event: event, payload: payload === undefined ? null : payload });
      }
    },
    window: { getCurrentWindow: function () { return current; } },
    autostart: {
      enable: function () { return invoke('autostart:enable', {}); },
      disable: function () { return invoke('autostart:disable', {}); },
      isEnabled: function () { return invoke('autostart:is_enabled', {}); }
    },
    globalShortcut: {
      register: function (shortcut) { return invoke('global_shortcut:register', { shortcut: shortcut }); },
      unregister: function (shortcut) { return invoke('global_shortcut:unregister', { shortcut: shortcut }); },
      isRegistered: function (shortcut) { return invoke('global_shortcut:is_registered', { shortcut: shortcut }); },
      unregisterAll: function () { return invoke('global_shortcut:unregister_all', {}); }
    },
    notification: {
      isPermissionGranted: function () { return invoke('notification:is_permission_granted', {}); },
      requestPermission: function () { return invoke('notification:request_permission', {}); },
      sendNotification: function (options) {
        return invoke('notification:notify', { options: typeof options === 'string' ? { title: options } : options });
      }
    },
    updater: {
      check: function () { return invoke('updater:check', {}); },
      downloadAndInstall: function () { return invoke('updater:download_and_install', {}); }
    }
  };

  Object.freeze(api.core); Object.freeze(api.event); Object.freeze(current); Object.freeze(api.window);
  Object.freeze(api.autostart); Object.freeze(api.globalShortcut); Object.freeze(api.notification);
  Object.freeze(api.updater); Object.freeze(api);
  Object.defineProperty(window, '__SHELL__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__SHELL_RECV__', { value: receive, enumerable: false, configurable: false, writable: false });
})
