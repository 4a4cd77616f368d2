/* The mini-app host: mounts one app in a sandboxed frame and answers its
   window messages (marked `qv` = 1): hello, storage through the service,
   https links and short toasts. It knows nothing of the dashboard; the
   caller hands in everything. Publishes `QvAppsHost`. */
(function () {
  'use strict';

  var SANDBOX = 'allow-scripts allow-forms allow-popups';
  var TOAST_MAX = 140;
  var HTTPS = /^https:\/\/\S+$/i;
  // One path segment of the app's address: no empty, "." or ".." parts.
  var SEGMENT = /^[^/\\?#]+$/;

  var mounted = [];
  var guarded = Object.create(null); // origins the page's frames are held to

  function label(texts, locale) {
    if (!texts || typeof texts !== 'object') return '';
    if (typeof texts[locale] === 'string' && texts[locale]) return texts[locale];
    return typeof texts.en === 'string' ? texts.en : '';
  }

  function originOf(base) {
    try { return new URL(base || '/', location.href).origin; } catch (e) { return null; }
  }

  // The app's page: base + the path from the service, each segment encoded
  // anew, + "?v=" + the encoded version; null when it would leave the base.
  function appAddress(base, app) {
    var path = typeof app.url === 'string' ? app.url : '';
    if (path.charAt(0) !== '/' || path.charAt(1) === '/') return null;
    var parts = path.slice(1).split('/');
    var encoded = [];
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      if (part === '' && i === parts.length - 1) {
        encoded.push('');
        continue;
      }
      var plain;
      try { plain = decodeURIComponent(part); } catch (e) { return null; }
      if (!SEGMENT.test(plain) || plain === '.' || plain === '..') return null;
      encoded.push(encodeURIComponent(plain));
    }
    var version = app.version === undefined || app.version === null || app.version === '' ? '1' : String(app.version);
    var address = String(base || '') + '/' + encoded.join('/') + '?v=' + encodeURIComponent(version);
    var want = originOf(base);
    try {
      if (!want || new URL(address, location.href).origin !== want) return null;
    } catch (e) {
      return null;
    }
    return address;
  }

  // A frame of this page may show the service's origin and nothing else,
  // however the app navigates it.
  function holdFrames(origin) {
    if (!origin || guarded[origin]) return;
    if (Object.keys(guarded).length) return; // a page hosts the apps of one service
    guarded[origin] = true;
    var meta = document.createElement('meta');
    meta.setAttribute('http-equiv', 'Content-Security-Policy');
    meta.setAttribute('content', 'frame-src ' + origin);
    document.head.appendChild(meta);
  }

  function mount(container, app, opts) {
    var o = opts || {};
    var locale = typeof o.locale === 'function' ? o.locale : function () { return 'en'; };
    var theme = typeof o.theme === 'function' ? o.theme : function () { return {}; };
    var frame = document.createElement('iframe');
    frame.className = 'qvapp-frame';
    frame.title = label(app && app.name, locale()) || String(app && app.id);
    frame.setAttribute('sandbox', SANDBOX);
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.setAttribute('loading', 'lazy');
    var handle = {
      app: app,
      frame: frame,
      opts: o,
      size: o.size || (app && app.default_size) || 's'
    };

    function post(message) {
      message.qv = 1;
      try { frame.contentWindow.postMessage(message, '*'); } catch (e) { /* the frame is gone */ }
    }

    function init() {
      post({ type: 'init', appId: app.id, locale: locale(), theme: theme(), size: handle.size });
    }

    function dataPath() { return '/api/me/apps/' + encodeURIComponent(String(app.id)) + '/data'; }

    function answer(id, request) {
      request.then(function (value) {
        post({ type: 'result', id: id, value: value, error: null });
      }, function (e) {
        post({ type: 'result', id: id, value: null, error: e && e.message ? String(e.message) : 'failed' });
      });
    }

    function call(path, options) {
      return Promise.resolve().then(function () { return o.api(path, options); });
    }

    function onMessage(e) {
      if (!frame.contentWindow || e.source !== frame.contentWindow) return;
      var m = e.data;
      if (!m || typeof m !== 'object' || m.qv !== 1 || typeof m.type !== 'string') return;
      switch (m.type) {
        case 'hello':
          init();
          break;
        case 'storage.get':
          answer(m.id, call(dataPath()).then(function (res) {
            return res && res.data !== undefined && res.data !== null ? res.data : {};
          }));
          break;
        case 'storage.set':
          if (!m.value || typeof m.value !== 'object') {
            post({ type: 'result', id: m.id, value: null, error: 'bad value' });
            break;
          }
          answer(m.id, call(dataPath(), { method: 'PUT', body: { data: m.value } }).then(function () { return true; }));
          break;
        case 'openUrl': {
          var url = m.url === undefined || m.url === null ? '' : String(m.url);
          if (HTTPS.test(url) && typeof o.openUrl === 'function') o.openUrl(url);
          break;
        }
        case 'toast':
          if (m.text !== undefined && m.text !== null && m.text !== '' && typeof o.toast === 'function') {
            o.toast(String(m.text).slice(0, TOAST_MAX));
          }
          break;
        default:
          break;
      }
    }

    handle.onMessage = onMessage;
    handle.update = function (change) {
      var c = change || {};
      if ('size' in c) {
        handle.size = c.size;
        post({ type: 'size', size: c.size });
      }
      if ('theme' in c) post({ type: 'theme', theme: c.theme });
      if ('locale' in c) post({ type: 'locale', locale: c.locale });
    };
    handle.destroy = function () {
      window.removeEventListener('message', onMessage);
      frame.removeEventListener('load', init);
      frame.remove();
      mounted = mounted.filter(function (h) { return h !== handle; });
    };

    holdFrames(originOf(o.base));
    var address = app ? appAddress(o.base, app) : null;
    if (address) frame.src = address;
    window.addEventListener('message', onMessage);
    frame.addEventListener('load', init);
    container.appendChild(frame);
    mounted.push(handle);
    return handle;
  }

  function broadcast(change) {
    mounted.slice().forEach(function (h) { h.update(change); });
  }

  window.QvAppsHost = {
    mount: mount,
    broadcast: broadcast,
    label: label,
    get mounted() { return mounted.slice(); }
  };
})();
