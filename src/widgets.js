/* The dashboard's widget grid: its layout (kept in local storage), the
   customise mode, and the widgets themselves: reminders, thoughts, usage,
   now playing, memory, activity and the mini-app cells with their "Add apps"
   sheet. Publishes `VonuWidgets`; loaded after common.js, reminders.js and
   apps-host.js, which may be absent. Every text reaches the page as text. */
(function () {
  'use strict';

  var V = window.Vonu;
  var t = V.t;

  var K_LAYOUT = 'vonu.app.layout.v2';
  var K_MOOD = 'vonu.app.mood';
  var SIZES = ['s', 't', 'w2', 'l'];
  var DEFAULT_ORDER = [
    ['reminders', 't'], ['thoughts', 's'], ['nowplaying', 's'], ['usage', 's'], ['memory', 's'], ['activity', 'w2']
  ];
  var APP = 'app:';
  var SOON_MS = 15 * 60 * 1000;
  var MOOD_EVENTS = 80;
  var ACTIVITY_KEPT = 30;
  var ACTIVITY_SHOWN = 12;
  var DONE_SHOWN = 5;
  var CATEGORY_BLUR_MS = 150;
  var TASKS_AFTER_TOOL_MS = 400;
  var NP_TICK_MS = 5000;
  var NP_SLOW_TICKS = 6;
  var NP_SEEK_S = 3;

  function noop() {}
  function $(id) { return document.getElementById(id); }
  function own(map, key) { return Object.prototype.hasOwnProperty.call(map, key); }

  var invoke = V.invoke;
  var listen = V.listen;

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function failed(e) { V.toast(errorText(e), 'err'); }

  // Another page object, only when it is there.
  function peer(name, member) {
    var obj = window[name];
    return obj && typeof obj[member] === 'function' ? obj[member].bind(obj) : null;
  }

  function guard(fn) {
    try { fn(); } catch (e) { console.error(e); }
  }

  // Elements are built from parts; strings become text nodes.
  function h(tag, props, kids) {
    var el = document.createElement(tag);
    Object.keys(props || {}).forEach(function (k) {
      var v = props[k];
      if (v === null || v === undefined || v === false) return;
      if (k === 'class') el.className = v;
      else if (k === 'text') el.textContent = v;
      else if (k.indexOf('on') === 0) el.addEventListener(k.slice(2), v);
      else el.setAttribute(k, v === true ? '' : String(v));
    });
    (kids || []).forEach(function (kid) {
      if (kid === null || kid === undefined || kid === false) return;
      el.appendChild(typeof kid === 'string' ? document.createTextNode(kid) : kid);
    });
    return el;
  }

  function svg(paths, size) {
    var n = size || 14;
    return '<svg width="' + n + '" height="' + n + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"' +
      ' stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' + paths + '</svg>';
  }

  var ICON_SIZE = svg('<rect x="3.5" y="3.5" width="17" height="17" rx="2"/><path d="M14 3.5v6.5h6.5"/>');
  var ICON_HIDE = svg('<path d="M3 12s3.5-6.5 9-6.5S21 12 21 12s-3.5 6.5-9 6.5S3 12 3 12z"/><path d="M4 4l16 16"/>');
  var ICON_CROSS = svg('<path d="M6 6l12 12M18 6 6 18"/>', 12);
  var ICON_CHECK = svg('<path d="m5 12.5 4.5 4.5L19 7"/>', 12);
  var ICON_CLOCK = svg('<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>', 12);
  var ICON_APP = svg('<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/>' +
    '<rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>', 18);

  function icon(markup) {
    var span = h('span', { class: 'wi', 'aria-hidden': 'true' });
    span.innerHTML = markup; // our own constants only
    return span;
  }

  function lang() {
    var i18n = window.VonuI18n;
    return i18n && i18n.lang ? i18n.lang : 'en';
  }

  function locale() {
    var i18n = window.VonuI18n;
    return i18n && typeof i18n.locale === 'function' ? i18n.locale() : 'en-US';
  }

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  function localDate(ms) {
    var d = new Date(ms);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  function dateOf(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
    return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
  }

  function formatDate(date, options) {
    try { return date.toLocaleDateString(locale(), options); } catch (e) { return ''; }
  }

  /* ---- service values that reach styles and addresses ---- */

  // A colour as CSS reads one and nothing more: hex, a colour function of
  // numbers, or a colour name. Anything else leaves the default.
  var COLOUR = /^(#[0-9a-f]{3,8}|(rgb|rgba|hsl|hsla)\([0-9.,%\s/deg]+\)|[a-z]{3,24})$/i;

  function safeColour(value) {
    if (typeof value !== 'string') return null;
    var text = value.trim();
    if (!COLOUR.test(text)) return null;
    try {
      if (window.CSS && typeof CSS.supports === 'function' && !CSS.supports('color', text)) return null;
    } catch (e) { return null; }
    return text;
  }

  // One path segment of plain name characters, never "." or "..".
  var SEGMENT = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;

  function safeSegment(value) {
    var text = typeof value === 'string' ? value : '';
    return SEGMENT.test(text) && text.indexOf('..') < 0 ? text : null;
  }

  function appIconAddress(app) {
    var id = safeSegment(app && app.id);
    var file = safeSegment(app && app.icon);
    if (!id || !file) return null;
    return V.API + '/apps/' + encodeURIComponent(id) + '/' + encodeURIComponent(file);
  }

  function appIcon(app) {
    var box = h('span', { class: 'app-ico', 'aria-hidden': 'true' });
    var accent = safeColour(app && app.accent);
    if (accent) box.style.setProperty('--app-accent', accent);
    var address = appIconAddress(app);
    if (address) {
      var img = h('img', { alt: '' });
      img.src = address;
      img.addEventListener('error', function () {
        img.remove();
        box.innerHTML = ICON_APP;
      });
      box.appendChild(img);
    } else {
      box.innerHTML = ICON_APP;
    }
    return box;
  }

  function appLabel(texts) {
    var label = peer('QvAppsHost', 'label');
    if (label) return String(label(texts, lang()) || '');
    if (typeof texts === 'string') return texts;
    if (!texts || typeof texts !== 'object') return '';
    return String(texts[lang()] || texts.en || '');
  }

  /* ---- state ---- */

  var W = {
    editing: false,
    activity: [],
    apps: null
  };

  function freshApps() {
    return { catalog: [], byId: Object.create(null), installed: [], loaded: false, hosts: [], enabled: false, error: null };
  }
  W.apps = freshApps();

  var gen = 0;           // raised by reset: answers of an older sign-in fall away
  var built = false;
  var appsSnapshot = null;
  var sheetOpen = false;
  var thoughts = null;   // null until loaded
  var shownLang = null;
  var thoughtsOn = null;

  var rem = freshReminders();
  function freshReminders() {
    return {
      data: { categories: [], tasks: [] }, filter: 'all', manage: false, adding: false, loaded: false,
      armed: null, seq: 0, editor: null, catChoice: null, catFilter: 'all'
    };
  }

  var np = { track: null, answered: false, inflight: false, tick: 0, last: null };

  function signedIn() { return !!V.token(); }

  // A call that belongs to this sign-in: its answer is dropped after a
  // reset or when the session changed meanwhile.
  function session() {
    var g = gen;
    var token = V.token();
    return function () { return g === gen && token !== null && V.token() === token; };
  }

  /* ---- layout ---- */

  function defaultLayout() {
    return { order: DEFAULT_ORDER.map(function (e) { return { id: e[0], size: e[1] }; }), hidden: [] };
  }

  function isApp(id) { return String(id).indexOf(APP) === 0; }

  function readLayout() {
    var parsed = null;
    try { parsed = JSON.parse(V.load(K_LAYOUT)); } catch (e) { parsed = null; }
    if (!parsed || typeof parsed !== 'object' || !Array.isArray(parsed.order) || !Array.isArray(parsed.hidden)) {
      return defaultLayout();
    }
    var order = parsed.order.filter(function (e) { return e && typeof e === 'object' && typeof e.id === 'string'; })
      .map(function (e) { return { id: e.id, size: e.size }; });
    var hidden = parsed.hidden.filter(function (id) { return typeof id === 'string'; });
    DEFAULT_ORDER.forEach(function (d) {
      var known = order.some(function (e) { return e.id === d[0]; }) || hidden.indexOf(d[0]) >= 0;
      if (!known) order.push({ id: d[0], size: d[1] });
    });
    return { order: order, hidden: hidden };
  }

  function saveLayout(layout) {
    V.store(K_LAYOUT, JSON.stringify({ order: layout.order, hidden: layout.hidden }));
  }

  function indexOf(layout, id) {
    for (var i = 0; i < layout.order.length; i++) if (layout.order[i].id === id) return i;
    return -1;
  }

  // Every change reads the stored layout afresh, stores it and rebuilds.
  function change(fn) {
    var layout = readLayout();
    if (fn(layout) === false) return;
    saveLayout(layout);
    build();
  }

  function showWidget(id) {
    change(function (layout) {
      layout.hidden = layout.hidden.filter(function (x) { return x !== id; });
      if (indexOf(layout, id) < 0) layout.order.push({ id: id, size: 's' });
    });
  }

  function hideWidget(id) {
    if (isApp(id)) {
      removeApp(id.slice(APP.length));
      return;
    }
    change(function (layout) {
      if (layout.hidden.indexOf(id) < 0) layout.hidden.push(id);
    });
  }

  function allowedSizes(id) {
    if (!isApp(id)) return SIZES;
    var app = W.apps.byId[id.slice(APP.length)];
    var sizes = app && Array.isArray(app.sizes) ? app.sizes.filter(function (s) { return SIZES.indexOf(s) >= 0; }) : [];
    return sizes.length ? sizes : SIZES;
  }

  function cycleSize(id) {
    change(function (layout) {
      var at = indexOf(layout, id);
      if (at < 0) return false;
      var sizes = allowedSizes(id);
      var now = sizes.indexOf(layout.order[at].size);
      layout.order[at].size = now < 0 ? sizes[0] : sizes[(now + 1) % sizes.length];
    });
    if (isApp(id)) storeAppSizes();
  }

  // Moving down lands after the target, moving up before it.
  function moveWidget(fromId, toId) {
    if (fromId === toId) return;
    change(function (layout) {
      var from = indexOf(layout, fromId);
      var to = indexOf(layout, toId);
      if (from < 0 || to < 0) return false;
      var entry = layout.order.splice(from, 1)[0];
      layout.order.splice(to, 0, entry);
    });
  }

  function resetLayout() {
    V.store(K_LAYOUT, null);
    build();
  }

  /* ---- the grid ---- */

  function thoughtsOff() { return V.settings && V.settings.thoughts_enabled === false; }

  function unmountApps() {
    W.apps.hosts.forEach(function (handle) {
      guard(function () { if (handle && typeof handle.destroy === 'function') handle.destroy(); });
    });
    W.apps.hosts = [];
  }

  function toolButton(cls, key, markup, onclick) {
    var b = h('button', { type: 'button', class: 'ibtn wtool ' + cls, 'data-i18n-attr': 'aria-label:' + key + ';title:' + key,
      'aria-label': t(key), title: t(key), onclick: onclick });
    b.innerHTML = markup;
    return b;
  }

  function appPanel(app) {
    return h('div', { class: 'panel app-panel' }, [
      h('div', { class: 'ph' }, [
        appIcon(app),
        h('div', { class: 'pt' }, [h('h3', { text: appLabel(app.name) || String(app.id) })]),
        h('div', { class: 'tools' })
      ]),
      h('div', { class: 'pb app-slot' })
    ]);
  }

  function cellFor(entry) {
    var id = entry.id;
    var panel;
    var app = null;
    if (isApp(id)) {
      app = W.apps.byId[id.slice(APP.length)];
      if (!app) return null;
      panel = appPanel(app);
    } else {
      var tpl = $('tpl-' + id);
      if (!tpl || !tpl.content) return null;
      panel = tpl.content.firstElementChild && tpl.content.firstElementChild.cloneNode(true);
      if (!panel) return null;
    }
    var size = SIZES.indexOf(entry.size) >= 0 ? entry.size : 's';
    var cell = h('div', { class: 'w ' + size, 'data-id': id, 'data-size': size }, [panel]);
    var tools = panel.querySelector('.tools');
    if (tools) {
      tools.appendChild(toolButton('wsize', 'edit.size', ICON_SIZE, function () { cycleSize(id); }));
      tools.appendChild(toolButton('whide', 'edit.hide', ICON_HIDE, function () { hideWidget(id); }));
    }
    wireDrag(cell);
    return { cell: cell, app: app, size: size };
  }

  function mountApp(made) {
    var mount = peer('QvAppsHost', 'mount');
    var slot = made.cell.querySelector('.app-slot');
    if (!mount || !slot) return;
    guard(function () {
      var handle = mount(slot, made.app, {
        base: V.API,
        size: made.size,
        api: V.api,
        theme: appTheme,
        locale: lang,
        toast: function (text) { V.toast(text); },
        openUrl: function (url) { invoke('open_external', { url: url }).then(null, noop); }
      });
      if (handle) W.apps.hosts.push(handle);
    });
  }

  function build() {
    var grid = $('wgrid');
    if (!grid) return;
    unmountApps();
    grid.textContent = '';
    var layout = readLayout();
    var apps = [];
    layout.order.forEach(function (entry) {
      if (layout.hidden.indexOf(entry.id) >= 0) return;
      if (entry.id === 'thoughts' && thoughtsOff()) return;
      var made = cellFor(entry);
      if (!made) return;
      grid.appendChild(made.cell);
      if (made.app) apps.push(made);
    });
    apps.forEach(mountApp);
    if (window.VonuI18n) window.VonuI18n.apply(grid);
    fillHiddenList(layout);
    built = true;
    shownLang = lang();
    thoughtsOn = !thoughtsOff();
    var edit = $('editBtn');
    if (edit) edit.hidden = !signedIn();
    applyEditing();
    drawAll();
  }

  function fillHiddenList(layout) {
    var list = $('hiddenList');
    if (!list) return;
    list.textContent = '';
    var shown = layout.hidden.filter(function (id) {
      return !isApp(id) && !(id === 'thoughts' && thoughtsOff());
    });
    if (!shown.length) {
      list.appendChild(h('span', { class: 'none', text: '—' }));
      return;
    }
    shown.forEach(function (id) {
      list.appendChild(h('button', { type: 'button', class: 'hpill', 'data-show': id,
        text: '+ ' + t('w.' + id), onclick: function () { showWidget(id); } }));
    });
  }

  function applyEditing() {
    var grid = $('wgrid');
    if (grid) {
      grid.classList.toggle('editing', W.editing);
      Array.prototype.forEach.call(grid.children, function (cell) { cell.draggable = W.editing; });
    }
    var bar = $('editBar');
    if (bar) bar.hidden = !W.editing;
    var edit = $('editBtn');
    if (edit) edit.setAttribute('aria-pressed', W.editing ? 'true' : 'false');
  }

  function setEditing(on) {
    W.editing = !!on;
    applyEditing();
  }

  var dragged = null;

  function clearOver() {
    var grid = $('wgrid');
    if (!grid) return;
    Array.prototype.forEach.call(grid.querySelectorAll('.w.over'), function (c) { c.classList.remove('over'); });
  }

  function wireDrag(cell) {
    cell.addEventListener('dragstart', function (e) {
      if (!W.editing) {
        e.preventDefault();
        return;
      }
      dragged = cell.getAttribute('data-id');
      cell.classList.add('dragging');
      if (e.dataTransfer) {
        e.dataTransfer.effectAllowed = 'move';
        try { e.dataTransfer.setData('text/plain', dragged); } catch (err) { /* some engines refuse */ }
      }
    });
    cell.addEventListener('dragover', function (e) {
      if (!W.editing || dragged === null) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
      if (!cell.classList.contains('over') && cell.getAttribute('data-id') !== dragged) {
        clearOver();
        cell.classList.add('over');
      }
    });
    cell.addEventListener('dragleave', function (e) {
      if (!cell.contains(e.relatedTarget)) cell.classList.remove('over');
    });
    cell.addEventListener('drop', function (e) {
      if (!W.editing || dragged === null) return;
      e.preventDefault();
      var from = dragged;
      dragged = null;
      moveWidget(from, cell.getAttribute('data-id'));
    });
    cell.addEventListener('dragend', function () {
      dragged = null;
      cell.classList.remove('dragging');
      clearOver();
    });
  }

  function drawAll() {
    drawReminders();
    drawThoughts();
    drawUsage(V.usage);
    drawNowPlaying();
    drawActivity();
    var memory = peer('VonuMemory', 'renderWidget');
    if (memory) guard(memory);
  }

  /* ---- mini apps ---- */

  function appTheme() {
    var root = document.documentElement;
    var attr = root.getAttribute('data-theme');
    var dark = attr === 'dark';
    if (!dark && attr !== 'light') {
      try { dark = window.matchMedia('(prefers-color-scheme: dark)').matches; } catch (e) { dark = false; }
    }
    var style = getComputedStyle(root);
    var vars = {};
    [
      ['--fg-1', ['--text-primary', '--fg-1']], ['--fg-2', ['--text-secondary']], ['--fg-3', ['--text-tertiary']],
      ['--brand-primary', ['--accent', '--brand-primary']], ['--surface-card', ['--surface-card']],
      ['--surface-sunken', ['--surface-sunken']], ['--border-1', ['--border-subtle']],
      ['--border-2', ['--border-2', '--border-default']], ['--danger-text', ['--status-error']],
      ['--radius-md', ['--radius-md']]
    ].forEach(function (pair) {
      for (var i = 0; i < pair[1].length; i++) {
        var value = style.getPropertyValue(pair[1][i]).trim();
        if (value) {
          vars[pair[0]] = value;
          return;
        }
      }
    });
    return { mode: dark ? 'dark' : 'light', palette: root.getAttribute('data-palette') || '', vars: vars };
  }

  function snapshotOf(catalog, installed) {
    return JSON.stringify([
      catalog.map(function (a) { return [a && a.id, a && a.version, a && a.sizes]; }),
      installed.map(function (e) { return [e && e.id, e && e.version, e && e.size]; })
    ]);
  }

  function keepApps(catalog, installed) {
    var byId = Object.create(null);
    catalog.forEach(function (a) { if (a && typeof a.id === 'string') byId[a.id] = a; });
    W.apps.catalog = catalog;
    W.apps.byId = byId;
    W.apps.installed = installed;
    appsSnapshot = snapshotOf(catalog, installed);
  }

  function listOf(answer, key) {
    return answer && Array.isArray(answer[key]) ? answer[key].filter(function (x) { return x && typeof x === 'object'; }) : [];
  }

  // The wanted cells are the installed apps the catalog still offers.
  function alignLayout() {
    var layout = readLayout();
    var wanted = W.apps.installed.filter(function (e) { return typeof e.id === 'string' && W.apps.byId[e.id]; });
    var ids = wanted.map(function (e) { return APP + e.id; });
    layout.order = layout.order.filter(function (e) { return !isApp(e.id) || ids.indexOf(e.id) >= 0; });
    layout.hidden = layout.hidden.filter(function (id) { return !isApp(id); });
    wanted.forEach(function (e) {
      var at = indexOf(layout, APP + e.id);
      var size = SIZES.indexOf(e.size) >= 0 ? e.size : null;
      if (at < 0) layout.order.push({ id: APP + e.id, size: size || 's' });
      else if (size) layout.order[at].size = size;
    });
    saveLayout(layout);
  }

  function applySwitch(on) {
    W.apps.enabled = on;
    var button = $('addAppsBtn');
    if (button) button.hidden = !on;
    if (on) return;
    closeSheet();
    var known = W.apps.catalog.length > 0 || W.apps.installed.length > 0;
    keepApps([], []);
    appsSnapshot = null;
    W.apps.loaded = false;
    W.apps.error = null;
    if (known) build();
  }

  function loadApps(current) {
    return Promise.all([V.api('/api/apps/catalog'), V.api('/api/me/apps')]).then(function (answers) {
      if (!current()) return;
      var catalog = listOf(answers[0], 'apps');
      var installed = listOf(answers[1], 'installed');
      W.apps.error = null;
      var wasLoaded = W.apps.loaded;
      W.apps.loaded = true;
      if (snapshotOf(catalog, installed) === appsSnapshot) {
        if (!wasLoaded) drawSheet();
        return;
      }
      keepApps(catalog, installed);
      alignLayout();
      build();
      drawSheet();
    }, function (e) {
      if (!current()) return;
      W.apps.error = errorText(e);
      drawSheet();
    });
  }

  function refreshApps() {
    if (!signedIn()) return Promise.resolve();
    var current = session();
    return fetch(V.API + '/api/features', { cache: 'no-store' }).then(function (res) {
      if (!res.ok) return null;
      return res.json().then(null, function () { return null; });
    }).then(function (features) {
      if (!current() || !features || typeof features.apps !== 'boolean') return undefined;
      applySwitch(features.apps);
      return features.apps ? loadApps(current) : undefined;
    }, noop);
  }

  function storeAppSizes() {
    var layout = readLayout();
    var body = W.apps.installed.map(function (e) {
      var at = indexOf(layout, APP + e.id);
      return { id: e.id, size: at >= 0 ? layout.order[at].size : e.size, added_at: e.added_at };
    });
    var current = session();
    V.api('/api/me/apps', { method: 'PUT', body: { installed: body } }).then(function (answer) {
      if (!current() || !answer || !Array.isArray(answer.installed)) return;
      keepApps(W.apps.catalog, listOf(answer, 'installed'));
    }, noop);
  }

  function installedAnswer(answer) {
    keepApps(W.apps.catalog, listOf(answer, 'installed'));
    alignLayout();
    build();
    drawSheet();
  }

  function removeApp(appId) {
    var current = session();
    V.api('/api/me/apps/' + encodeURIComponent(appId), { method: 'DELETE' }).then(function (answer) {
      if (current()) installedAnswer(answer);
    }, failed);
  }

  function addApp(appId, button) {
    button.disabled = true;
    var current = session();
    V.api('/api/me/apps', { method: 'POST', body: { id: appId } }).then(function (answer) {
      if (current()) installedAnswer(answer);
    }, function (e) {
      if (e && e.status === 409) V.toast(t('apps.full'), 'err');
      else V.toast(e && e.message ? e.message : t('apps.failed'), 'err');
      button.disabled = false;
    });
  }

  function appCard(app) {
    var installed = W.apps.installed.some(function (e) { return e.id === app.id; });
    var card = h('div', { class: 'app-card', 'data-app': String(app.id) }, [
      appIcon(app),
      h('div', { class: 'app-text' }, [
        h('div', { class: 'app-name' }, [
          appLabel(app.name) || String(app.id),
          app.dev ? h('span', { class: 'chip info app-dev', 'data-i18n': 'apps.dev', text: t('apps.dev') }) : null
        ]),
        h('p', { class: 'cap', text: appLabel(app.tagline) })
      ])
    ]);
    var accent = safeColour(app.accent);
    if (accent) card.style.setProperty('--app-accent', accent);
    var button = h('button', { type: 'button', class: 'btn sec sm', text: t(installed ? 'apps.added' : 'apps.addOne') });
    if (installed) button.disabled = true;
    else button.addEventListener('click', function () { addApp(app.id, button); });
    card.appendChild(button);
    return card;
  }

  function drawSheet() {
    var list = $('appsList');
    if (!list || !sheetOpen) return;
    list.textContent = '';
    if (!W.apps.loaded) {
      list.appendChild(h('p', { class: 'apps-empty', text: t(W.apps.error ? 'apps.failed' : 'apps.loading') }));
      return;
    }
    if (!W.apps.catalog.length) {
      list.appendChild(h('p', { class: 'apps-empty', text: t('apps.soon') }));
      return;
    }
    W.apps.catalog.forEach(function (app) {
      if (app && typeof app.id === 'string') list.appendChild(appCard(app));
    });
  }

  function openApps() {
    if (!W.apps.enabled) return;
    var sheet = $('appsSheet');
    if (!sheet) return;
    sheetOpen = true;
    sheet.hidden = false;
    drawSheet();
    var close = $('appsClose');
    if (close) close.focus();
  }

  function closeSheet() {
    sheetOpen = false;
    var sheet = $('appsSheet');
    if (sheet) sheet.hidden = true;
  }

  /* ---- reminders ---- */

  // The due instant as the reminder planner sees it; without the planner,
  // the service's instant or the task's date and time on this machine's clock.
  function dueOf(task) {
    var due = peer('VonuReminders', 'due');
    if (due) return due(task);
    if (typeof task.due_utc === 'number' && isFinite(task.due_utc) && task.due_utc > 0) return task.due_utc * 1000;
    if (!/^\d{4}-\d{2}-\d{2}$/.test(task.date || '') || !/^([01]\d|2[0-3]):[0-5]\d$/.test(task.time || '')) return NaN;
    var d = dateOf(task.date);
    var hm = task.time.split(':');
    d.setHours(Number(hm[0]), Number(hm[1]), 0, 0);
    return d.getTime();
  }

  function timeText(task, due) {
    var local = peer('VonuReminders', 'localTime');
    if (local) return local(task);
    if (isFinite(due)) {
      try { return new Date(due).toLocaleTimeString(locale(), { hour: 'numeric', minute: '2-digit' }); } catch (e) { /* below */ }
    }
    return task.time || '';
  }

  function tellPlanner() {
    var set = peer('VonuReminders', 'setTasks');
    if (set) guard(function () { set(rem.data.tasks.slice()); });
  }

  function refreshTasks() {
    if (!signedIn()) return Promise.resolve();
    var seq = ++rem.seq;
    var sent = V.token();
    return V.api('/api/me/tasks').then(function (answer) {
      if (seq !== rem.seq || V.token() !== sent) return;
      rem.data = { categories: listOf(answer, 'categories'), tasks: listOf(answer, 'tasks') };
      rem.loaded = true;
      tellPlanner();
      drawReminders();
    }, noop);
  }

  function categoryName(id) {
    if (id === null || id === undefined || id === '') return '';
    for (var i = 0; i < rem.data.categories.length; i++) {
      if (String(rem.data.categories[i].id) === String(id)) return String(rem.data.categories[i].name || '');
    }
    return '';
  }

  function inFilter(task) {
    return rem.filter === 'all' || String(task.category) === String(rem.filter);
  }

  // The open tasks of the filter in their groups, then the last done ones.
  function groupTasks(now) {
    var today = localDate(now);
    var groups = { overdue: [], today: [], upcoming: [], someday: [] };
    var done = [];
    rem.data.tasks.filter(inFilter).forEach(function (task) {
      if (task.done) {
        done.push(task);
        return;
      }
      var due = dueOf(task);
      var date = isFinite(due) ? localDate(due) : (typeof task.date === 'string' && task.date ? task.date : null);
      var key = date === null ? (task.time ? 'today' : 'someday')
        : date < today ? 'overdue' : date === today ? 'today' : 'upcoming';
      groups[key].push(task);
    });
    var sortKey = function (task) { return String(task.date || '') + String(task.time || '99'); };
    Object.keys(groups).forEach(function (k) {
      groups[k].sort(function (a, b) { return sortKey(a) < sortKey(b) ? -1 : sortKey(a) > sortKey(b) ? 1 : 0; });
    });
    return { groups: groups, done: done.slice(-DONE_SHOWN) };
  }

  function dayText(date, now) {
    var today = localDate(now);
    var tomorrow = new Date(now);
    tomorrow.setDate(tomorrow.getDate() + 1);
    if (date === today) return t('rem.today');
    if (date === localDate(tomorrow.getTime())) return t('rem.tomorrow');
    var d = dateOf(date);
    return d ? formatDate(d, { weekday: 'short', month: 'short', day: 'numeric' }) : '';
  }

  function taskRow(task, now) {
    var due = dueOf(task);
    var date = isFinite(due) ? localDate(due) : task.date;
    var meta = [];
    var cat = categoryName(task.category);
    if (date) meta.push(dayText(date, now));
    meta.push((task.time || isFinite(due)) ? timeText(task, due) : t('rem.anytime'));
    var passed = !task.done && isFinite(due) && due <= now;
    var soon = !task.done && isFinite(due) && due > now && due - now <= SOON_MS;
    var text = String(task.text || '');
    var check = h('input', { type: 'checkbox', class: 'rem-check', 'aria-label': t('rem.done', { t: text }) });
    check.checked = !!task.done;
    check.addEventListener('change', function () { tick(task.id, check.checked); });
    var edit = h('button', { type: 'button', class: 'ibtn rem-edit', 'aria-label': t('rem.editTime'), title: t('rem.editTime') });
    edit.innerHTML = ICON_CLOCK;
    edit.addEventListener('click', function () { openEditor(task, row); });
    var remove = h('button', { type: 'button', class: 'ibtn rem-del', 'aria-label': t('rem.remove'), title: t('rem.remove') });
    remove.innerHTML = ICON_CROSS;
    remove.addEventListener('click', function () { removeTask(task.id); });
    var row = h('li', { class: 'rem-row' + (task.done ? ' done' : '') + (passed ? ' due' : ''), 'data-task': String(task.id) }, [
      check,
      h('div', { class: 'rem-main' }, [
        h('div', { class: 'rem-text', text: text }),
        h('div', { class: 'rem-meta' }, [
          cat ? h('span', { class: 'rem-cat', text: cat }) : null,
          meta.join(' · '),
          soon ? h('span', { class: 'rem-soon', text: t('rem.soon') }) : null
        ])
      ]),
      edit,
      remove
    ]);
    return row;
  }

  function drawPills() {
    var box = $('remCats');
    if (!box) return;
    box.textContent = '';
    var pill = function (id, name) {
      var selected = String(rem.filter) === String(id);
      var b = h('button', { type: 'button', class: 'cpill' + (selected ? ' on' : ''), 'aria-pressed': selected ? 'true' : 'false',
        'data-cat': String(id), text: name });
      b.addEventListener('click', function () {
        rem.filter = id;
        drawReminders();
      });
      return b;
    };
    box.appendChild(pill('all', t('rem.all')));
    rem.data.categories.forEach(function (c) {
      var wrap = h('span', { class: 'cpill-wrap' }, [pill(c.id, String(c.name || ''))]);
      if (rem.manage) {
        var armed = String(rem.armed) === String(c.id);
        var del = h('button', { type: 'button', class: 'cdel' + (armed ? ' armed' : ''),
          'aria-label': armed ? t('rem.delCat', { c: String(c.name || '') }) : t('rem.remove'),
          title: armed ? t('rem.delCat', { c: String(c.name || '') }) : t('rem.remove') });
        del.innerHTML = armed ? ICON_CHECK : ICON_CROSS;
        del.addEventListener('click', function () {
          if (armed) deleteCategory(c.id);
          else {
            rem.armed = c.id;
            drawReminders();
          }
        });
        wrap.appendChild(del);
      }
      box.appendChild(wrap);
    });
    if (rem.adding) {
      var field = h('input', { type: 'text', class: 'cat-field', id: 'remCatName', maxlength: '40',
        placeholder: t('rem.catName'), 'aria-label': t('rem.catName') });
      var closing = null;
      field.addEventListener('keydown', function (e) {
        if (e.key === 'Enter') {
          e.preventDefault();
          var name = field.value.trim();
          if (name) addCategory(name);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          closeCategoryField();
        }
      });
      field.addEventListener('blur', function () {
        closing = setTimeout(function () { if (document.activeElement !== field) closeCategoryField(); }, CATEGORY_BLUR_MS);
      });
      field.addEventListener('focus', function () { clearTimeout(closing); });
      box.appendChild(field);
      setTimeout(function () { if (field.isConnected) field.focus(); }, 0);
    } else {
      var plus = h('button', { type: 'button', class: 'cpill add', 'aria-label': t('rem.newCat'), title: t('rem.newCat'), text: '+' });
      plus.addEventListener('click', function () {
        rem.adding = true;
        drawReminders();
      });
      box.appendChild(plus);
    }
    var manage = h('button', { type: 'button', class: 'cmanage', text: t(rem.manage ? 'rem.manageDone' : 'rem.manage') });
    manage.addEventListener('click', function () {
      rem.manage = !rem.manage;
      rem.armed = null;
      drawReminders();
    });
    box.appendChild(manage);
  }

  // The form's category keeps its choice, or follows a new filter.
  function drawCategoryChoice() {
    var select = $('remCat');
    if (!select) return;
    var before = select.value;
    var ids = rem.data.categories.map(function (c) { return String(c.id); });
    var value = before === '' || ids.indexOf(before) >= 0 ? before : '';
    // A new category is followed once the list holds it.
    if (rem.catFilter !== rem.filter && (rem.filter === 'all' || ids.indexOf(String(rem.filter)) >= 0)) {
      value = rem.filter === 'all' ? '' : String(rem.filter);
      rem.catFilter = rem.filter;
    }
    select.textContent = '';
    select.appendChild(h('option', { value: '', text: t('rem.noCat') }));
    rem.data.categories.forEach(function (c) { select.appendChild(h('option', { value: String(c.id), text: String(c.name || '') })); });
    select.value = ids.indexOf(value) >= 0 ? value : '';
  }

  function drawReminders() {
    var list = $('remList');
    if (!list || rem.editor) return;
    var now = Date.now();
    var open = rem.data.tasks.filter(function (task) { return !task.done; }).length;
    var sub = $('remSub');
    if (sub) sub.textContent = rem.loaded ? t('rem.open', { n: open }) : '';
    drawPills();
    drawCategoryChoice();
    list.textContent = '';
    if (!rem.loaded) {
      list.appendChild(h('div', { class: 'wskel' }, [h('div', { class: 'skel' }), h('div', { class: 'skel' }), h('div', { class: 'skel' })]));
      return;
    }
    var grouped = groupTasks(now);
    var any = false;
    [['overdue', 'rem.overdue'], ['today', 'rem.today'], ['upcoming', 'rem.upcoming'], ['someday', 'rem.someday']].forEach(function (g) {
      var tasks = grouped.groups[g[0]];
      if (!tasks.length) return;
      any = true;
      list.appendChild(h('section', { class: 'rem-group', 'data-group': g[0] }, [
        h('h4', { text: t(g[1]) }),
        h('ul', null, tasks.map(function (task) { return taskRow(task, now); }))
      ]));
    });
    if (grouped.done.length) {
      any = true;
      list.appendChild(h('section', { class: 'rem-group', 'data-group': 'done' }, [
        h('h4', { text: t('act.done') }),
        h('ul', null, grouped.done.map(function (task) { return taskRow(task, now); }))
      ]));
    }
    if (!any) list.appendChild(emptyState('rem.none', 'rem.noneSub'));
  }

  function emptyState(title, sub) {
    return h('div', { class: 'wempty' }, [h('p', { class: 'wempty-title', text: t(title) }), h('p', { class: 'cap', text: t(sub) })]);
  }

  function findTask(id) {
    for (var i = 0; i < rem.data.tasks.length; i++) if (rem.data.tasks[i].id === id) return rem.data.tasks[i];
    return null;
  }

  function tick(id, done) {
    var task = findTask(id);
    if (!task) return;
    task.done = done;
    tellPlanner();
    drawReminders();
    V.api('/api/me/tasks/' + encodeURIComponent(id), { method: 'PATCH', body: { done: done } }).then(function () {
      refreshTasks();
    }, function (e) {
      failed(e);
      refreshTasks();
    });
  }

  function removeTask(id) {
    rem.data.tasks = rem.data.tasks.filter(function (task) { return task.id !== id; });
    tellPlanner();
    drawReminders();
    V.api('/api/me/tasks/' + encodeURIComponent(id), { method: 'DELETE' }).then(noop, function () { refreshTasks(); });
  }

  function closeCategoryField() {
    if (!rem.adding) return;
    rem.adding = false;
    drawReminders();
  }

  function addCategory(name) {
    rem.adding = false;
    V.api('/api/me/categories', { method: 'POST', body: { name: name } }).then(function (category) {
      if (category && category.id !== undefined && category.id !== null) rem.filter = category.id;
      drawReminders();
      refreshTasks();
    }, function (e) {
      failed(e);
      drawReminders();
    });
  }

  function deleteCategory(id) {
    rem.armed = null;
    V.api('/api/me/categories/' + encodeURIComponent(id), { method: 'DELETE' }).then(function () {
      if (String(rem.filter) === String(id)) rem.filter = 'all';
      drawReminders();
      refreshTasks();
    }, function (e) {
      failed(e);
      drawReminders();
    });
  }

  function localZone() {
    try { return Intl.DateTimeFormat().resolvedOptions().timeZone || ''; } catch (e) { return ''; }
  }

  function openEditor(task, row) {
    if (rem.editor) return;
    rem.editor = { id: task.id };
    var date = h('input', { type: 'date', required: true, 'aria-label': t('rem.date') });
    date.value = typeof task.date === 'string' && task.date ? task.date : localDate(Date.now());
    var time = h('input', { type: 'time', 'aria-label': t('rem.time') });
    time.value = typeof task.time === 'string' ? task.time : '';
    var save = h('button', { type: 'submit', class: 'btn sm', text: t('rem.saveTime') });
    var cancel = h('button', { type: 'button', class: 'btn sec sm', text: t('rem.cancelTime') });
    var form = h('form', { class: 'rem-editor', novalidate: true }, [
      h('div', { class: 'rem-add-row' }, [date, time]),
      h('p', { class: 'cap', text: t('rem.timeZone', { tz: task.tz || localZone() }) }),
      h('div', { class: 'rem-add-row' }, [save, cancel])
    ]);
    cancel.addEventListener('click', closeEditor);
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      if (!date.value) {
        date.focus();
        return;
      }
      save.disabled = true;
      V.api('/api/me/tasks/' + encodeURIComponent(task.id), { method: 'PATCH', body: { date: date.value, time: time.value || null } })
        .then(function () {
          closeEditor();
          refreshTasks();
        }, function (err) {
          failed(err);
          save.disabled = false;
        });
    });
    row.appendChild(form);
    date.focus();
  }

  function closeEditor() {
    if (!rem.editor) return;
    rem.editor = null;
    drawReminders();
  }

  function setFieldMessage(text) {
    var el = $('remErr');
    if (el) el.textContent = text;
  }

  function submitTask(e) {
    e.preventDefault();
    var textEl = $('remText');
    var dateEl = $('remDate');
    var timeEl = $('remTime');
    var catEl = $('remCat');
    var text = textEl.value.trim();
    if (!text) return;
    var date = dateEl.value || null;
    var time = timeEl.value || null;
    if (time && !date) {
      setFieldMessage(t('rem.dateRequired'));
      return;
    }
    var body = { text: text, category: catEl && catEl.value ? catEl.value : null, date: date, time: time };
    V.api('/api/me/tasks', { method: 'POST', body: body }).then(function () {
      refreshTasks();
    }, failed);
    textEl.value = '';
    dateEl.value = '';
    timeEl.value = '';
    setFieldMessage('');
  }

  function onGridInput(e) {
    var id = e.target && e.target.id;
    if (id === 'remDate' || id === 'remTime') setFieldMessage('');
  }

  function onGridSubmit(e) {
    if (e.target && e.target.id === 'remForm') submitTask(e);
  }

  /* ---- thoughts ---- */

  function refreshThoughts() {
    if (!signedIn() || thoughtsOff()) return Promise.resolve();
    var current = session();
    return V.api('/api/me/thoughts?limit=20&lang=' + encodeURIComponent(lang() || 'en')).then(function (answer) {
      if (!current()) return;
      thoughts = listOf(answer, 'thoughts');
      drawThoughts();
    }, noop);
  }

  function thoughtDate(at) {
    var ms = typeof at === 'number' ? (at < 1e12 ? at * 1000 : at) : typeof at === 'string' ? Date.parse(at) : NaN;
    if (!isFinite(ms)) return '';
    return formatDate(new Date(ms), { month: 'short', day: 'numeric' });
  }

  function drawThoughts() {
    var list = $('thList');
    if (!list) return;
    list.textContent = '';
    if (thoughts === null) {
      list.appendChild(h('div', { class: 'wskel' }, [h('div', { class: 'skel' }), h('div', { class: 'skel' })]));
      return;
    }
    if (!thoughts.length) {
      list.appendChild(emptyState('th.none', 'th.noneSub'));
      return;
    }
    thoughts.forEach(function (thought) {
      var caption = [];
      if (thought.kind !== null && thought.kind !== undefined && thought.kind !== '') {
        var key = 'th.k.' + thought.kind;
        var kind = t(key);
        caption.push(kind === key ? String(thought.kind) : kind);
      }
      var day = thoughtDate(thought.at);
      if (day) caption.push(day);
      list.appendChild(h('li', { class: 'thought' }, [
        h('p', { class: 'th-text', text: String(thought.text || '') }),
        h('p', { class: 'cap', text: caption.join(' · ') })
      ]));
    });
  }

  /* ---- usage ---- */

  function drawUsage(usage) {
    var body = $('useBody');
    if (!body) return;
    body.innerHTML = V.usageHTML(usage || V.usage || null); // escapes its own texts
  }

  /* ---- now playing ---- */

  function clock(seconds) {
    var s = Math.max(0, Math.floor(seconds || 0));
    return Math.floor(s / 60) + ':' + pad2(s % 60);
  }

  function shownPosition(track, now) {
    var pos = Number(track.position_s) || 0;
    if (track.is_playing) pos += Math.max(0, (now - track.observed_at) / 1000);
    var duration = Number(track.duration_s) || 0;
    return duration > 0 ? Math.min(pos, duration) : pos;
  }

  function identity(track) {
    return [track.title, track.artist, track.album, track.artwork_url, track.is_playing, track.duration_s].join('\u001f');
  }

  function report(track) {
    V.nowPlayingReport = { known: true, track: track };
    var bridge = V.bridge;
    if (bridge && typeof bridge.sendNowPlaying === 'function') guard(function () { bridge.sendNowPlaying(track); });
  }

  function maybeReport() {
    var now = Date.now();
    var track = np.track;
    if (!track) {
      if (np.last && np.last.none) return;
      np.last = { none: true };
      report(null);
      return;
    }
    var id = identity(track);
    var pos = Number(track.position_s) || 0;
    var changed = !np.last || np.last.none || np.last.id !== id;
    var seeked = !changed && track.is_playing && Math.abs(pos - (np.last.pos + (now - np.last.at) / 1000)) > NP_SEEK_S;
    if (!changed && !seeked) return;
    var sent = {};
    Object.keys(track).forEach(function (k) { sent[k] = track[k]; });
    sent.updated_at = new Date(now).toISOString();
    np.last = { id: id, pos: pos, at: now };
    report(sent);
  }

  function refreshNowPlaying() {
    if (np.inflight) return Promise.resolve();
    np.inflight = true;
    return invoke('spotify_now_playing').then(function (track) {
      if (!track || typeof track !== 'object') return null;
      var kept = {};
      Object.keys(track).forEach(function (k) { kept[k] = track[k]; });
      kept.observed_at = Date.now();
      return kept;
    }, function () { return null; }).then(function (track) {
      np.inflight = false;
      np.answered = true;
      np.track = track;
      maybeReport();
      drawNowPlaying();
    });
  }

  function npTick() {
    np.tick++;
    var visible = document.visibilityState === 'visible' && !!$('npBody');
    if (visible || np.tick % NP_SLOW_TICKS === 0) refreshNowPlaying();
    else drawNowPlaying();
  }

  function drawNowPlaying() {
    var body = $('npBody');
    var state = $('npState');
    if (!body) return;
    body.textContent = '';
    var track = np.track;
    if (!np.answered) {
      if (state) state.textContent = t('np.checking');
      body.appendChild(h('div', { class: 'wskel' }, [h('div', { class: 'skel' }), h('div', { class: 'skel' })]));
      return;
    }
    if (!track) {
      if (state) state.textContent = t('np.idle');
      body.appendChild(emptyState('np.none', 'np.noneSub'));
      return;
    }
    if (state) state.textContent = t(track.is_playing ? 'np.playing' : 'np.paused');
    var art = h('div', { class: 'np-art' });
    if (typeof track.artwork_url === 'string' && /^https:\/\//i.test(track.artwork_url)) {
      var img = h('img', { alt: '' });
      img.src = track.artwork_url;
      art.appendChild(img);
    } else {
      art.innerHTML = V.toolInfo('music').icon;
    }
    var now = Date.now();
    var duration = Number(track.duration_s) || 0;
    var pos = shownPosition(track, now);
    var percent = duration > 0 ? Math.min(100, Math.max(0, (pos / duration) * 100)) : 0;
    var fill = h('i');
    fill.style.width = percent.toFixed(1) + '%';
    body.appendChild(h('div', { class: 'np-track' }, [
      art,
      h('div', { class: 'np-text' }, [
        h('div', { class: 'np-title', text: String(track.title || '') }),
        h('div', { class: 'np-sub', text: String(track.artist || '') }),
        h('div', { class: 'np-sub', text: String(track.album || '') })
      ])
    ]));
    body.appendChild(h('div', { class: 'np-progress' }, [
      h('span', { class: 'np-pos', text: clock(pos) }),
      h('div', { class: 'np-bar' }, [fill]),
      h('span', { class: 'np-dur', text: clock(duration) })
    ]));
  }

  /* ---- activity ---- */

  function running(status) { return status === 'running' || status === 'started'; }

  function logActivity(name, status, detail) {
    var label = name === null || name === undefined ? 'tool' : String(name);
    var word = status === null || status === undefined ? 'done' : String(status);
    var hasDetail = detail !== null && detail !== undefined && detail !== '';
    var open = null;
    for (var i = 0; i < W.activity.length; i++) {
      if (W.activity[i].name === label && running(W.activity[i].status)) {
        open = W.activity[i];
        break;
      }
    }
    if (open && !running(word)) {
      open.status = word;
      if (hasDetail) open.detail = String(detail);
    } else {
      W.activity.unshift({ t: Date.now(), name: label, status: word, detail: hasDetail ? String(detail) : '' });
      if (W.activity.length > ACTIVITY_KEPT) W.activity.length = ACTIVITY_KEPT;
    }
    if (!running(word) && /reminder|task/i.test(label)) setTimeout(refreshTasks, TASKS_AFTER_TOOL_MS);
    drawActivity();
  }

  function drawActivity() {
    var list = $('actList');
    if (!list) return;
    list.textContent = '';
    if (!W.activity.length) {
      list.appendChild(emptyState('act.none', 'act.noneSub'));
      return;
    }
    W.activity.slice(0, ACTIVITY_SHOWN).forEach(function (entry) {
      var info = V.toolInfo(entry.name);
      var d = new Date(entry.t);
      var chip = entry.status === 'error' ? ['chip err', 'act.failed'] : running(entry.status) ? ['chip info', 'act.running'] : ['chip ok', 'act.done'];
      list.appendChild(h('li', { class: 'act-row', 'data-status': entry.status }, [
        icon(info.icon),
        h('div', { class: 'act-text' }, [
          h('div', { class: 'act-label' }, [info.label, ' ', h('span', { class: chip[0] }, [h('i'), t(chip[1])])]),
          entry.detail ? h('div', { class: 'cap', text: entry.detail }) : null
        ]),
        h('span', { class: 'act-time', text: pad2(d.getHours()) + ':' + pad2(d.getMinutes()) })
      ]));
    });
  }

  /* ---- mood log ---- */

  function onEmotion(label) {
    var now = Date.now();
    var day = localDate(now);
    var log = null;
    try { log = JSON.parse(V.load(K_MOOD)); } catch (e) { log = null; }
    if (!log || typeof log !== 'object' || log.day !== day || !Array.isArray(log.events)) log = { day: day, events: [] };
    var last = log.events[log.events.length - 1];
    if (last && last.e === label) return;
    log.events.push({ t: now, e: label });
    log.events = log.events.slice(-MOOD_EVENTS);
    V.store(K_MOOD, JSON.stringify(log));
  }

  /* ---- lifecycle ---- */

  function start() {
    build();
    refreshApps();
    refreshTasks();
    refreshThoughts();
    refreshNowPlaying();
    var memory = peer('VonuMemory', 'refresh');
    if (memory) guard(function () { Promise.resolve(memory()).then(null, noop); });
  }

  function forgetTasks() {
    var seq = rem.seq + 1;
    rem = freshReminders();
    rem.seq = seq;
  }

  function reset() {
    gen++;
    thoughts = null;
    W.activity = [];
    VonuWidgets.activity = W.activity;
    unmountApps();
    closeSheet();
    W.apps = freshApps();
    VonuWidgets.apps = W.apps;
    appsSnapshot = null;
    var button = $('addAppsBtn');
    if (button) button.hidden = true;
    forgetTasks();
    W.editing = false;
    build();
  }

  // Language and the thoughts switch rebuild the grid; the apps hear the
  // theme and the language after every record.
  function onSettings() {
    if (built) {
      var langChanged = shownLang !== null && lang() !== shownLang;
      var on = !thoughtsOff();
      var switched = thoughtsOn !== null && on !== thoughtsOn;
      if (langChanged) thoughts = null;
      if (langChanged || switched) {
        build();
        if (langChanged || on) refreshThoughts();
      }
    }
    var broadcast = peer('QvAppsHost', 'broadcast');
    if (broadcast && W.apps.hosts.length) guard(function () { broadcast({ theme: appTheme(), locale: lang() }); });
  }

  var VonuWidgets = {
    SIZES: SIZES.slice(),
    build: build,
    start: start,
    reset: reset,
    refreshApps: refreshApps,
    openApps: openApps,
    refreshTasks: refreshTasks,
    refreshThoughts: refreshThoughts,
    refreshNowPlaying: refreshNowPlaying,
    logActivity: logActivity,
    onEmotion: onEmotion
  };
  Object.defineProperty(VonuWidgets, 'editing', {
    enumerable: true,
    get: function () { return W.editing; },
    set: function (on) { setEditing(on); }
  });
  VonuWidgets.activity = W.activity;
  VonuWidgets.apps = W.apps;
  window.VonuWidgets = VonuWidgets;

  /* ---- wiring ---- */

  function on(id, type, fn) {
    var el = $(id);
    if (el) el.addEventListener(type, fn);
  }

  on('editBtn', 'click', function () { setEditing(!W.editing); });
  on('editDone', 'click', function () { setEditing(false); });
  on('resetLayout', 'click', resetLayout);
  on('addAppsBtn', 'click', openApps);
  on('appsClose', 'click', closeSheet);
  on('appsSheet', 'click', function (e) { if (e.target === $('appsSheet')) closeSheet(); });
  on('wgrid', 'submit', onGridSubmit);
  on('wgrid', 'input', onGridInput);
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && sheetOpen) closeSheet();
  });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') refreshNowPlaying();
  });

  V.onSettings.push(onSettings);
  V.onUsage.push(function (usage) { drawUsage(usage); });
  listen('signed-out', function () {
    forgetTasks();
    drawReminders();
  });

  setInterval(npTick, NP_TICK_MS);
  setInterval(function () { if (!rem.editor) drawReminders(); }, 30 * 1000);
  setInterval(refreshTasks, 60 * 1000);
  setInterval(refreshThoughts, 5 * 60 * 1000);
  setInterval(refreshApps, 10 * 60 * 1000);
})();
