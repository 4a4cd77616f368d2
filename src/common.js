/* The page layer shared by the dashboard and Settings pages: live settings,
   the service session and its calls, usage, toasts and a few presentation
   helpers. Publishes `Vonu`; loaded right after i18n.js. */
(function () {
  'use strict';

  var shell = window.__SHELL__ || null;
  var core = shell && shell.core;
  var bus = shell && shell.event;

  // The native side hands the page bridge the service's host (a setting of
  // the build) and the settings record's defaults.
  var app = (shell && shell.app) || {};
  var SERVER = typeof app.serviceHost === 'string' ? app.serviceHost : '';
  var DEFAULTS = app.settingsDefaults && typeof app.settingsDefaults === 'object' ? app.settingsDefaults : {};

  var K_TOKEN = 'vonu.app.token';
  var K_USER = 'vonu.app.user';

  function noop() {}

  function invoke(cmd, args) {
    if (!core || typeof core.invoke !== 'function') return Promise.reject('The page bridge is missing.');
    try {
      return Promise.resolve(args === undefined ? core.invoke(cmd) : core.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function listen(name, handler) {
    if (!bus || typeof bus.listen !== 'function') return;
    try {
      Promise.resolve(bus.listen(name, function (e) { handler(e ? e.payload : undefined); })).then(null, noop);
    } catch (e) { console.error(e); }
  }

  function emit(name, payload) {
    if (!bus || typeof bus.emit !== 'function') return;
    try {
      Promise.resolve(bus.emit(name, payload)).then(null, noop);
    } catch (e) { console.error(e); }
  }

  // Native answers fail with a text; anything else with an Error or a value.
  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // A listener that throws is logged; the others still run.
  function guarded(fn, arg) {
    if (typeof fn !== 'function') return;
    try { fn(arg); } catch (e) { console.error(e); }
  }

  function $(id) { return document.getElementById(id); }
  function $$(selector) { return Array.prototype.slice.call(document.querySelectorAll(selector)); }

  function load(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }

  function store(key, value) {
    try {
      if (value === null || value === undefined) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, value);
    } catch (e) { /* storage unavailable: nothing is kept */ }
  }

  function t(key, vars) {
    var i18n = window.VonuI18n;
    return i18n && typeof i18n.t === 'function' ? i18n.t(key, vars) : key;
  }

  var ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function esc(text) {
    return String(text === null || text === undefined ? '' : text).replace(/[&<>"']/g, function (c) { return ESCAPES[c]; });
  }

  function isDisabled(el) {
    return el.disabled === true || el.hasAttribute('disabled');
  }

  function closest(node, selector) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    return el && typeof el.closest === 'function' ? el.closest(selector) : null;
  }

  function childButtons(group) {
    return Array.prototype.filter.call(group.children, function (el) { return el.tagName === 'BUTTON'; });
  }

  /* ---- settings ---- */

  var onSettings = [];
  var onUsage = [];
  var settingsApplied = false;
  var languageApplied = false;

  // A listener registered after the first record still sees it at once.
  onSettings.push = function () {
    var count = Array.prototype.push.apply(onSettings, arguments);
    if (settingsApplied) {
      for (var i = 0; i < arguments.length; i++) guarded(arguments[i], Vonu.settings);
    }
    return count;
  };

  function applyLanguage(record) {
    var i18n = window.VonuI18n;
    if (!i18n || typeof i18n.set !== 'function') return;
    var lang = record.ui_lang ? String(record.ui_lang) : 'en';
    if (languageApplied && lang === i18n.lang) return;
    languageApplied = true;
    i18n.set(lang);
  }

  // The theme rule and its stylesheets live in each page's early head script.
  function applyTheme(record) {
    var theme = window.OrvelTheme;
    if (!theme || typeof theme.apply !== 'function') return;
    try { theme.apply(record); } catch (e) { console.error(e); }
  }

  function applyWindowAppearance() {
    var theme = window.OrvelTheme;
    if (!theme || typeof theme.applyWindow !== 'function' || typeof theme.forRecord !== 'function') return;
    try { theme.applyWindow(theme.forRecord(Vonu.settings)); } catch (e) { console.error(e); }
  }

  function markSwitches(record) {
    $$('[data-setting]').forEach(function (el) {
      el.setAttribute('aria-checked', record[el.getAttribute('data-setting')] ? 'true' : 'false');
    });
  }

  function markSegments(record) {
    $$('[data-seg]').forEach(function (group) {
      var value = record[group.getAttribute('data-seg')];
      childButtons(group).forEach(function (button) {
        var selected = value !== null && value !== undefined && String(value) === button.getAttribute('data-v');
        if (button.getAttribute('role') === 'radio') {
          button.removeAttribute('aria-pressed');
          button.setAttribute('aria-checked', selected ? 'true' : 'false');
          button.tabIndex = selected ? 0 : -1;
        } else {
          button.setAttribute('aria-pressed', selected ? 'true' : 'false');
        }
      });
    });
  }

  function markVolume(record) {
    var volume = record.volume === null || record.volume === undefined ? DEFAULTS.volume : record.volume;
    $$('[data-volume]').forEach(function (el) { el.value = volume; });
  }

  function applySettings(record) {
    if (record && typeof record === 'object') Vonu.settings = record;
    var current = Vonu.settings;
    applyLanguage(current);
    applyTheme(current);
    markSwitches(current);
    markSegments(current);
    markVolume(current);
    settingsApplied = true;
    onSettings.slice().forEach(function (fn) { guarded(fn, current); });
    if (Vonu.usage) notifyUsage(Vonu.usage);
  }

  // Always settles successfully: with the record applied, or null after the
  // refusal was shown.
  function setSetting(patch) {
    return invoke('update_settings', { patch: patch }).then(function (record) {
      applySettings(record);
      return record;
    }, function (e) {
      var text = errorText(e);
      // The native side's sentence about an unusable talk shortcut reads on its own.
      toast(/shortcut/i.test(text) ? text : t('err.setting') + ' ' + text, 'err');
      return null;
    }).then(null, function (e) {
      console.error(e);
      return null;
    });
  }

  function setAutostartUI(on) {
    var enabled = !!on;
    $$('[data-autostart]').forEach(function (el) { el.setAttribute('aria-checked', enabled ? 'true' : 'false'); });
    $$('[data-needs-autostart]').forEach(function (el) {
      el.classList.toggle('dis', !enabled);
      Array.prototype.forEach.call(el.querySelectorAll('.tgl'), function (sw) { sw.disabled = !enabled; });
    });
  }

  /* ---- session and service ---- */

  var API = 'https://' + SERVER;

  function token() {
    var value = load(K_TOKEN);
    return value ? value : null;
  }

  function user() {
    return load(K_USER) || '';
  }

  function signOut() {
    store(K_TOKEN, null);
    emit('signed-out', null);
  }

  // Only the account's own records end the session on a 401; the path
  // "/api/me" itself and the other areas of the service never do.
  function signsOutOn401(path) {
    return String(path).indexOf('/api/me/') === 0;
  }

  function failure(status, answer) {
    var detail = answer && typeof answer === 'object' ? answer.detail : undefined;
    var message = detail === undefined || detail === null || detail === ''
      ? 'HTTP ' + status
      : typeof detail === 'string' ? detail : JSON.stringify(detail);
    var error = new Error(message);
    error.status = status;
    return error;
  }

  function api(path, options) {
    var opts = options || {};
    var sent = token();
    var headers = { Authorization: 'Bearer ' + (sent || '') };
    var init = { method: opts.method || 'GET', headers: headers, cache: 'no-store' };
    if (opts.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(opts.body);
    }
    return fetch(API + path, init).then(function (res) {
      return res.json().then(null, function () { return {}; }).then(function (answer) {
        // A 401 for a token that was replaced meanwhile belongs to the old one.
        if (res.status === 401 && signsOutOn401(path) && !opts.keep401 && token() === sent) signOut();
        if (!res.ok) throw failure(res.status, answer);
        return answer;
      });
    });
  }

  function notifyUsage(usage) {
    onUsage.slice().forEach(function (fn) { guarded(fn, usage); });
  }

  function refreshUsage() {
    var sent = token();
    if (!sent) return Promise.resolve(null);
    function unavailable() {
      notifyUsage(null);
      return null;
    }
    return fetch(API + '/api/me/usage', { headers: { Authorization: 'Bearer ' + sent }, cache: 'no-store' })
      .then(function (res) {
        if (res.status === 401) {
          if (token() === sent) signOut();
          return null;
        }
        if (!res.ok) return unavailable();
        return res.json().then(function (usage) {
          if (token() === sent) {
            Vonu.usage = usage;
            notifyUsage(usage);
          }
          return usage;
        }, unavailable);
      }, unavailable);
  }

  function locale() {
    var i18n = window.VonuI18n;
    return i18n && typeof i18n.locale === 'function' ? i18n.locale() : 'en-US';
  }

  // "November 1" in the interface's language, or '' when it is no date.
  function resetDay(text) {
    if (typeof text !== 'string') return '';
    var day = new Date(text + 'T12:00:00');
    if (isNaN(day.getTime())) return '';
    try {
      return day.toLocaleDateString(locale(), { month: 'long', day: 'numeric' });
    } catch (e) {
      return '';
    }
  }

  function usageHTML(usage, compact) {
    if (!usage) return '<p class="cap">' + esc(t('use.none')) + '</p>';
    var p = Number(usage.percent);
    if (!isFinite(p)) p = 0;
    p = Math.min(100, Math.max(0, p));
    var whole = Math.round(p);
    var level = usage.level === 'err' ? 'err' : usage.level === 'warn' ? 'warn' : '';
    var day = resetDay(usage.resets_on);
    var html = '';
    if (!compact) {
      html += '<div class="spend"><span class="big">' + whole + '%</span> <span class="cap">' + esc(t('use.of')) + '</span></div>';
    }
    html += '<div class="bar' + (level ? ' ' + level : '') + '" role="meter" aria-valuemin="0" aria-valuemax="100"' +
      ' aria-valuenow="' + whole + '" aria-label="' + esc(t('use.title')) + '"><i style="width:' + p.toFixed(1) + '%"></i></div>';
    var caption = '';
    if (compact) caption += esc(t('use.used', { p: whole })) + ' · ';
    if (level) caption += esc(t('use.' + level)) + ' ';
    if (day) caption += esc(t('use.resets', { d: day }));
    html += '<p class="cap" style="margin-top:8px">' + caption + '</p>';
    return html;
  }

  var ROMANTIC_NAMES = [
    'love', 'my love', 'darling', 'my darling', 'dear', 'my dear', 'sweetheart', 'sweetie', 'honey', 'hun', 'babe',
    'baby', 'boo', 'beloved', 'lover', 'soulmate', 'cutie', 'cutie pie', 'boyfriend', 'girlfriend', 'husband', 'wife',
    'hubby', 'wifey', 'prince', 'princess',
    'amor', 'mi amor', 'amorcito', 'mi amorcito', 'carino', 'mi carino', 'cielo', 'mi cielo', 'cielito', 'corazon',
    'mi corazon', 'mi vida', 'vida mia', 'querido', 'querida', 'mi querido', 'mi querida', 'bebe', 'bebito', 'bebita',
    'novio', 'novia', 'esposo', 'esposa', 'alma gemela', 'principe', 'princesa',
    'ダーリン', 'ハニー', 'ベイビー', '恋人', '彼氏', '彼女', '夫', '妻', '旦那', '奥さん', '愛しい人'
  ];

  function preferredNameBlocked(value) {
    var name = String(value === null || value === undefined ? '' : value).toLocaleLowerCase()
      .normalize('NFKD').replace(/[\u0300-\u036f]/g, '').normalize('NFC')
      .replace(/[\p{P}\p{S}_]+/gu, ' ')
      .replace(/\s+/g, ' ')
      .trim();
    return ROMANTIC_NAMES.indexOf(name) >= 0;
  }

  /* ---- presentation ---- */

  function icon(paths) {
    return '<svg class="i" width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor"' +
      ' stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
      paths + '</svg>';
  }

  var ICONS = {
    email: icon('<rect x="3" y="5" width="18" height="14" rx="2"/><path d="m3.5 7 8.5 6 8.5-6"/>'),
    search: icon('<circle cx="11" cy="11" r="6.5"/><path d="m20 20-4.4-4.4"/>'),
    home: icon('<path d="M3.5 11 12 4l8.5 7"/><path d="M6 9.5V20h12V9.5"/><path d="M10 20v-5.5h4V20"/>'),
    clock: icon('<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>'),
    reminder: icon('<path d="M6.5 16v-5a5.5 5.5 0 0 1 11 0v5l1.5 2h-14z"/><path d="M10 20.5a2 2 0 0 0 4 0"/>'),
    music: icon('<path d="M9 17.5V6l10-2v11.5"/><circle cx="6.5" cy="17.5" r="2.5"/><circle cx="16.5" cy="15.5" r="2.5"/>'),
    weather: icon('<path d="M7.5 18.5h9.5a4 4 0 0 0 .6-7.95A5.5 5.5 0 0 0 7 10.2a4.2 4.2 0 0 0 .5 8.3z"/>'),
    calendar: icon('<rect x="3.5" y="5" width="17" height="15.5" rx="2"/><path d="M3.5 10h17M8 3v4M16 3v4"/>'),
    notes: icon('<path d="M6 3.5h8.5l3.5 3.5v13.5H6z"/><path d="M9 9h3M9 13h6M9 16.5h6"/>'),
    generic: icon('<path d="m12 3.5 2.6 5.3 5.8.8-4.2 4.1 1 5.8-5.2-2.7-5.2 2.7 1-5.8-4.2-4.1 5.8-.8z"/>')
  };

  var CROSS = '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2"' +
    ' stroke-linecap="round" aria-hidden="true" focusable="false"><path d="M6 6l12 12M18 6 6 18"/></svg>';

  // First match wins: calendar_reminder is a reminder, music_search a search.
  var TOOL_KINDS = [
    ['email', ['email', 'mail']],
    ['search', ['search', 'youtube']],
    ['home', ['homekit', 'home_']],
    ['clock', ['time', 'date', 'clock']],
    ['reminder', ['reminder', 'task']],
    ['music', ['spotify', 'music', 'homepod']],
    ['weather', ['weather']],
    ['calendar', ['calendar']],
    ['notes', ['idea', 'note']]
  ];

  function toolInfo(name) {
    var raw = name === null || name === undefined || name === '' ? 'tool' : String(name);
    var lower = raw.toLowerCase();
    for (var i = 0; i < TOOL_KINDS.length; i++) {
      var kind = TOOL_KINDS[i][0];
      var hit = TOOL_KINDS[i][1].some(function (pattern) { return lower.indexOf(pattern) >= 0; });
      if (hit) return { kind: kind, label: t('tool.' + kind), icon: ICONS[kind] };
    }
    return { kind: 'generic', label: raw.replace(/_/g, ' '), icon: ICONS.generic };
  }

  // Accelerators are shown as GTK labels them: the modifiers in its order,
  // then the key's label on a US layout. Stored texts keep their own names;
  // Cmd is the Super key here and CmdOrCtrl is Ctrl, as the key grab reads them.
  var MODIFIER_LABELS = [
    ['Shift', ['shift']],
    ['Ctrl', ['ctrl', 'control', 'cmdorctrl', 'commandorcontrol']],
    ['Alt', ['alt', 'option']],
    ['Super', ['super', 'meta', 'cmd', 'command']]
  ];

  var KEY_LABELS = {
    space: 'Space', minus: '-', equal: '=', backquote: '`', bracketleft: '[', bracketright: ']',
    backslash: 'Backslash', semicolon: ';', quote: "'", comma: ',', period: '.', slash: '/',
    enter: 'Return', return: 'Return', tab: 'Tab', backspace: 'BackSpace', escape: 'Escape', esc: 'Escape',
    delete: 'Delete', insert: 'Insert', home: 'Home', end: 'End', pageup: 'Page Up', pagedown: 'Page Down',
    arrowup: 'Up', up: 'Up', arrowdown: 'Down', down: 'Down', arrowleft: 'Left', left: 'Left',
    arrowright: 'Right', right: 'Right', printscreen: 'Print', scrolllock: 'Scroll Lock', pause: 'Pause',
    contextmenu: 'Menu', numpadadd: 'KP +', numpadsubtract: 'KP -', numpadmultiply: 'KP *', numpaddivide: 'KP /',
    numpaddecimal: 'KP .', numpadenter: 'KP Enter', numpadequal: 'KP ='
  };

  function modifierLabel(name) {
    for (var i = 0; i < MODIFIER_LABELS.length; i++) {
      if (MODIFIER_LABELS[i][1].indexOf(name) >= 0) return MODIFIER_LABELS[i][0];
    }
    return null;
  }

  // Letters in capitals, digits and F keys as they are; a name we do not
  // know stays as written.
  function keyLabel(part) {
    var name = part.toLowerCase();
    if (Object.prototype.hasOwnProperty.call(KEY_LABELS, name)) return KEY_LABELS[name];
    var m = /^(?:key)?([a-z])$/.exec(name) || /^(?:digit)?([0-9])$/.exec(name);
    if (m) return m[1].toUpperCase();
    m = /^numpad([0-9])$/.exec(name);
    if (m) return 'KP ' + m[1];
    if (/^f[0-9]{1,2}$/.test(name)) return name.toUpperCase();
    return part;
  }

  function prettyKeys(accelerator) {
    if (!accelerator) return '';
    var held = {};
    var keys = [];
    String(accelerator).split('+').forEach(function (raw) {
      var part = raw.replace(/^[ \t]+|[ \t]+$/g, '');
      var modifier = modifierLabel(part.toLowerCase());
      if (modifier === null) keys.push(keyLabel(part));
      else held[modifier] = true;
    });
    return MODIFIER_LABELS.filter(function (m) { return held[m[0]]; })
      .map(function (m) { return m[0]; }).concat(keys).join('+');
  }

  function emoName(label) {
    var key = 'emo.' + label;
    var text = t(key);
    return text === key ? label : text;
  }

  var TOAST_MS = 6000;

  // The message is only ever text; errors stay until dismissed.
  function toast(message, kind) {
    var box = $('toasts');
    if (!box) return undefined;
    var error = kind === 'err';
    var el = document.createElement('div');
    el.className = error ? 'toast err' : 'toast';
    el.setAttribute('role', error ? 'alert' : 'status');

    var dot = document.createElement('span');
    dot.className = 'dot';
    dot.setAttribute('aria-hidden', 'true');
    dot.style.cssText = 'display:inline-block;flex:none;width:8px;height:8px;border-radius:50%;background:' +
      (error ? 'var(--status-error)' : 'var(--accent)');

    var text = document.createElement('p');
    text.textContent = message === null || message === undefined ? '' : String(message);

    var dismiss = document.createElement('button');
    dismiss.type = 'button';
    dismiss.className = 'x';
    dismiss.setAttribute('aria-label', 'Dismiss');
    dismiss.innerHTML = CROSS;
    dismiss.addEventListener('click', function () { el.remove(); });

    el.appendChild(dot);
    el.appendChild(text);
    el.appendChild(dismiss);
    box.appendChild(el);
    if (!error) setTimeout(function () { el.remove(); }, TOAST_MS);
    return el;
  }

  function reportFailure(e) {
    toast('Something went wrong: ' + errorText(e), 'err');
  }

  var Vonu = {
    SERVER: SERVER,
    DEFAULTS: DEFAULTS,
    API: API,
    WS_URL: 'wss://' + SERVER + '/ws',
    K_TOKEN: K_TOKEN,
    K_USER: K_USER,
    settings: {},
    invoke: invoke,
    listen: listen,
    emit: emit,
    onSettings: onSettings,
    onUsage: onUsage,
    usage: null,
    $: $,
    $$: $$,
    load: load,
    store: store,
    t: t,
    esc: esc,
    applySettings: applySettings,
    setSetting: setSetting,
    setAutostartUI: setAutostartUI,
    token: token,
    user: user,
    signOut: signOut,
    api: api,
    refreshUsage: refreshUsage,
    usageHTML: usageHTML,
    preferredNameBlocked: preferredNameBlocked,
    toast: toast,
    emoName: emoName,
    toolInfo: toolInfo,
    prettyKeys: prettyKeys
  };
  window.Vonu = Vonu;

  /* ---- markup served for both pages ---- */

  function onClick(e) {
    var el = closest(e.target, '[data-setting]');
    if (el) {
      if (!isDisabled(el)) {
        var key = el.getAttribute('data-setting');
        var patch = {};
        patch[key] = !Vonu.settings[key];
        setSetting(patch);
      }
      return;
    }
    el = closest(e.target, '[data-seg]');
    if (el) {
      var group = el;
      var button = childButtons(group).filter(function (b) { return b.contains(e.target); })[0];
      if (button && !isDisabled(button) && button.hasAttribute('data-v')) {
        var change = {};
        change[group.getAttribute('data-seg')] = button.getAttribute('data-v');
        setSetting(change);
      }
      return;
    }
    el = closest(e.target, '[data-autostart]');
    if (el) {
      invoke('set_autostart', { on: el.getAttribute('aria-checked') !== 'true' }).then(setAutostartUI, function (err) {
        toast(t('err.autostart') + ' ' + errorText(err), 'err');
      });
      return;
    }
    if (closest(e.target, '[data-open-settings]')) {
      invoke('open_settings').then(null, reportFailure);
      return;
    }
    if (closest(e.target, '[data-quit]')) {
      invoke('quit_app').then(null, reportFailure);
      return;
    }
    if (closest(e.target, '[data-sign-out]')) signOut();
  }

  var ARROWS = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 };

  function onKeydown(e) {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key === ',') {
      e.preventDefault();
      invoke('open_settings').then(null, reportFailure);
      return;
    }
    if (!(e.key in ARROWS) && e.key !== 'Home' && e.key !== 'End') return;
    var group = closest(e.target, '[data-seg][role="radiogroup"]');
    if (!group) return;
    var radios = childButtons(group).filter(function (b) { return b.getAttribute('role') === 'radio' && !isDisabled(b); });
    if (!radios.length) return;
    var at = -1;
    radios.forEach(function (b, i) { if (b.contains(e.target)) at = i; });
    if (at < 0) radios.forEach(function (b, i) { if (b.getAttribute('aria-checked') === 'true') at = i; });
    var n = radios.length;
    var next;
    if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = n - 1;
    else if (at < 0) next = ARROWS[e.key] > 0 ? 0 : n - 1;
    else next = (at + ARROWS[e.key] + n) % n;
    e.preventDefault();
    radios[next].focus();
    radios[next].click();
  }

  function onChange(e) {
    var el = e.target;
    if (el && el.nodeType === 1 && el.hasAttribute('data-volume')) setSetting({ volume: Number(el.value) });
  }

  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKeydown);
  document.addEventListener('change', onChange);

  window.addEventListener('error', function (e) {
    reportFailure(e.error !== null && e.error !== undefined ? e.error : e.message);
  });
  window.addEventListener('unhandledrejection', function (e) { reportFailure(e.reason); });

  listen('settings-changed', function (record) { applySettings(record); });
  listen('autostart-changed', function (on) { setAutostartUI(on); });
  // The month's usage is the account's: no window keeps it past its session.
  listen('signed-out', function () { Vonu.usage = null; });

  try {
    var transparency = window.matchMedia('(prefers-reduced-transparency: reduce)');
    var reapply = function () {
      if (Object.keys(Vonu.settings).length) applyWindowAppearance();
    };
    if (typeof transparency.addEventListener === 'function') transparency.addEventListener('change', reapply);
    else if (typeof transparency.addListener === 'function') transparency.addListener(reapply);
  } catch (e) { /* no such media query here */ }

  invoke('get_settings').then(function (record) { applySettings(record); }, noop);
  invoke('get_autostart').then(setAutostartUI, function () { setAutostartUI(false); });
})();
