/* The dashboard page: its shell (settings, account header and menu, the
   companion's emotion and the bored timer) and signing in. The conversation,
   voice and cards join this script later through the hooks marked below. */
(function () {
  'use strict';

  var shell = window.__SHELL__ || {};
  var core = shell.core || {};
  var bus = shell.event || {};
  var V = window.Vonu;
  var $ = V.$;
  var t = V.t;

  function invoke(cmd, args) {
    try { return Promise.resolve(core.invoke(cmd, args)); } catch (e) { return Promise.reject(e); }
  }
  function listen(name, fn) {
    try { Promise.resolve(bus.listen(name, function (e) { fn(e ? e.payload : undefined); })).then(null, function () {}); } catch (e) { console.error(e); }
  }
  function emit(name, payload) {
    try { Promise.resolve(bus.emit(name, payload)).then(null, function () {}); } catch (e) { console.error(e); }
  }
  function own(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key);
  }

  // Text the page puts where the markup names a key: the element keeps the
  // key of what it shows, or none for a name, so that a later translation
  // pass (the first comes when the document has loaded, which may be after
  // the settings and the account) leaves it as the page set it.
  function showKey(node, key) {
    node.setAttribute('data-i18n', key);
    node.textContent = t(key);
  }
  function showText(node, text) {
    node.removeAttribute('data-i18n');
    node.textContent = text;
  }

  /* ---- emotion ---- */

  var KNOWN = ['neutral', 'annoyed', 'excited', 'proud', 'happy', 'playful', 'gentle', 'sleepy', 'thoughtful',
    'serious', 'worried', 'teasing', 'shy', 'pouty', 'bored'];
  var DOT = { flustered: 'shy', tsundere: 'pouty', concerned: 'worried', thinking: 'thoughtful' };
  var BORED_AFTER_MS = 900000;
  var BORED_TICK_MS = 30000;
  var USAGE_EVERY_MS = 120000;

  var emotion = 'neutral';
  var lastInteraction = Date.now();
  var boredNow = false;
  var me = null;

  // Where the conversation, reply speech and voice sections meet: each puts
  // the functions the others call on `live` and adds its hooks to the lists.
  var live = { speaking: false, listening: false, replyBubble: null,
    settingsHooks: [], signedInHooks: [], signedOutHooks: [], tokenHooks: [] };
  function runHooks(list, arg) {
    list.forEach(function (fn) {
      try { fn(arg); } catch (e) { console.error(e); }
    });
  }

  // Service text: only own keys count, so "constructor" is just unknown.
  function emoKey(label) {
    var s = typeof label === 'string' ? label : '';
    if (own(DOT, s)) return DOT[s];
    return KNOWN.indexOf(s) >= 0 ? s : 'neutral';
  }

  function showEmotionLine() {
    var el = $('whereEmotion');
    if (el) el.textContent = t('where.feeling', { e: V.emoName(emotion) });
  }

  function setEmotion(label) {
    emotion = label ? String(label) : 'neutral';
    boredNow = emotion === 'bored';
    var value = 'var(--emotion-' + emoKey(emotion) + ')';
    document.documentElement.style.setProperty('--emotion-current', value);
    showEmotionLine();
    if (live.replyBubble) live.replyBubble.style.setProperty('--bub-emotion', value);
    emit('vonu-emotion', emotion);
    var widgets = window.VonuWidgets;
    if (widgets && typeof widgets.onEmotion === 'function') {
      try { widgets.onEmotion(emotion); } catch (e) { console.error(e); }
    }
  }

  function interacted() {
    lastInteraction = Date.now();
    if (boredNow) setEmotion('neutral');
  }

  setInterval(function () {
    if (boredNow || live.speaking || live.listening || !V.token()) return;
    if (Date.now() - lastInteraction >= BORED_AFTER_MS) setEmotion('bored');
  }, BORED_TICK_MS);

  /* ---- settings ---- */

  function chipText(st) {
    if (st.mate_enabled === false) return 'where.hidden';
    if (st.movable && st.custom_pos) return 'where.desktop';
    return st.corner === 'bottom-left' ? 'where.left' : 'where.right';
  }

  function showSpeaking() {
    var el = $('whereSpeaking');
    if (el) el.textContent = t(live.listening ? 'where.listening' : live.speaking ? 'where.speaking' : 'where.quiet');
  }

  V.onSettings.push(function (st) {
    if (live.setGain) live.setGain(st.speak ? st.volume : 0);
    document.body.classList.toggle('emotion-glow', st.emotion_glow !== false && !st.battery_saver);
    var mateOn = st.mate_enabled !== false;
    $('whereCard').classList.toggle('off', !mateOn);
    var chip = $('whereChip');
    chip.className = mateOn ? 'chip ok' : 'chip';
    showKey($('whereChipText'), chipText(st));
    showKey($('menuMateText'), mateOn ? 'menu.hide' : 'menu.show');
    showSpeaking();
    showEmotionLine();
    runHooks(live.settingsHooks, st);
    showAccount();
  });

  /* ---- account header and menu ---- */

  // The account chip belongs to the session: signed out it is gone, and the
  // user name kept in storage for the next sign-in is not shown.
  function showAccount() {
    var signedIn = !!V.token();
    $('acctWrap').hidden = !signedIn;
    var user = (me && me.username) || (signedIn && V.user());
    var name = user || t('tb.account');
    if (user) showText($('acctName'), name);
    else showKey($('acctName'), 'tb.account');
    $('menuName').textContent = name;
    var initial = String(name).charAt(0).toUpperCase();
    $('acctAv').textContent = initial;
    $('menuAv').textContent = initial;
    if (me) showText($('menuSub'), me.email || '');
    else showKey($('menuSub'), 'menu.account');
  }

  function loadMe() {
    var asked = V.token();
    return V.api('/api/me').then(function (record) {
      if (V.token() !== asked || !asked) return; // an answer for another session
      me = record && typeof record === 'object' ? record : null;
      if (!me) return;
      V.store(V.K_USER, me.username ? String(me.username) : '');
      if (window.VonuReminders && typeof VonuReminders.setAccount === 'function') VonuReminders.setAccount(me);
      if (window.VonuWidgets && typeof VonuWidgets.refreshTasks === 'function') VonuWidgets.refreshTasks();
      showAccount();
    }, function () { /* the header keeps what it shows */ });
  }

  var menu = $('acctMenu');
  var acctBtn = $('acctBtn');
  function items() { return V.$$('#acctMenu [role="menuitem"]'); }
  function menuOpen() { return !menu.hidden; }
  function setMenu(open) {
    menu.hidden = !open;
    acctBtn.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open) {
      V.refreshUsage();
      var first = items()[0];
      if (first) first.focus();
    }
  }

  acctBtn.addEventListener('click', function (e) {
    e.stopPropagation();
    setMenu(!menuOpen());
  });
  document.addEventListener('click', function (e) {
    if (!menuOpen()) return;
    if (!$('acctWrap').contains(e.target)) { setMenu(false); return; }
    if (e.target.closest && e.target.closest('#acctMenu [role="menuitem"]')) setTimeout(function () { setMenu(false); }, 0);
  });
  document.addEventListener('keydown', function (e) {
    if (!menuOpen()) return;
    if (e.key === 'Escape') { setMenu(false); acctBtn.focus(); return; }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    var list = items();
    var at = list.indexOf(document.activeElement);
    var step = e.key === 'ArrowDown' ? 1 : -1;
    var next = at < 0 ? (step > 0 ? 0 : list.length - 1) : (at + step + list.length) % list.length;
    list[next].focus();
  });
  $('menuMate').addEventListener('click', function () {
    V.setSetting({ mate_enabled: V.settings.mate_enabled === false });
  });

  V.onUsage.push(function (usage) {
    $('menuUsage').innerHTML = V.usageHTML(usage || V.usage, true);
  });
  setInterval(function () { V.refreshUsage(); }, USAGE_EVERY_MS);
  window.addEventListener('focus', function () { V.refreshUsage(); });

  listen('account-changed', function () { loadMe(); });
  listen('mate-pat', function () { interacted(); });

  /* ---- signing in ---- */

  var login = {
    mode: 'code',
    emailOff: false,
    challenge: null,   // { id, email }
    countdown: null,   // { timer, left }
    mfa: null,         // { token, user }
    poll: null,        // { timer, run }
    busy: false,
  };
  // Bumped by every sign-in and sign-out: answers asked for before are stale.
  var epoch = 0;
  var pollRuns = 0;

  function el(id) { return $(id); }
  function setErr(text) { el('loginErr').textContent = text || ''; }
  function setNote(text) { el('provNote').textContent = text || ''; }
  function lang() { return (window.VonuI18n && VonuI18n.lang) || 'en'; }

  function maskEmail(address) {
    var s = String(address);
    var at = s.indexOf('@');
    if (at < 1) return s;
    return s.slice(0, Math.min(2, at)) + '***' + s.slice(at);
  }

  function renderLogin() {
    var mfa = !!login.mfa;
    var code = login.mode === 'code';
    el('emailBox').hidden = !(code && !mfa);
    el('emailStep1').hidden = !!login.challenge;
    el('emailStep2').hidden = !login.challenge;
    el('pwBox').hidden = !(!code && !mfa);
    el('mfaBox').hidden = !mfa;
    el('forgotLine').hidden = code;
    el('modeLine').hidden = login.emailOff || mfa;
    showKey(el('modeLink'), code ? 'login.usePassword' : 'login.useCode');
    var btn = mfa || !code ? 'login.btn' : login.challenge ? 'login.verify' : 'login.sendCode';
    showKey(el('loginBtn'), btn);
    setTimeout(function () {
      if (el('loginView').hidden) return;
      var target = mfa ? 'loginMfa' : !code ? 'loginUser' : login.challenge ? 'loginCode' : 'loginEmail';
      el(target).focus();
    }, 0);
  }

  function showLogin(message) {
    el('loginView').hidden = false;
    setErr(message);
    renderLogin();
  }

  function stopPoll() {
    if (login.poll) clearInterval(login.poll.timer);
    login.poll = null;
    pollRuns++;
  }

  function stopCountdown() {
    if (login.countdown) clearInterval(login.countdown.timer);
    login.countdown = null;
  }

  function paintResend() {
    var link = el('resendLink');
    var left = login.countdown ? login.countdown.left : 0;
    link.textContent = left > 0 ? t('login.resendIn', { s: left }) : t('login.resend');
    link.classList.toggle('wait', left > 0);
  }

  function startCountdown(seconds) {
    stopCountdown();
    login.countdown = { left: seconds, timer: setInterval(function () {
      login.countdown.left -= 1;
      if (login.countdown.left <= 0) stopCountdown();
      paintResend();
    }, 1000) };
    paintResend();
  }

  // One request to the sign-in API without a token: { status, body, json }.
  function authCall(path, body) {
    var init = { method: body === undefined ? 'GET' : 'POST', cache: 'no-store' };
    if (body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    return fetch(V.API + path, init).then(function (res) {
      return res.json().then(function (json) {
        return { ok: res.ok, status: res.status, json: true, body: json && typeof json === 'object' ? json : {} };
      }, function () {
        return { ok: res.ok, status: res.status, json: false, body: {} };
      });
    });
  }

  function detail(answer) {
    var d = answer.body.detail;
    return typeof d === 'string' && d ? d : '';
  }

  // Runs a sign-in request with the button held; drops a stale answer.
  function request(path, body, onAnswer) {
    var asked = epoch;
    var btn = el('loginBtn');
    btn.disabled = true;
    login.busy = true;
    setErr('');
    function current() { return asked === epoch && !V.token(); }
    return authCall(path, body).then(function (answer) {
      if (current()) onAnswer(answer);
    }, function () {
      if (current()) setErr(t('login.down'));
    }).then(function () {
      btn.disabled = false;
      login.busy = false;
    });
  }

  function askMfa(token, user) {
    login.mfa = { token: token, user: user || '' };
    el('loginMfa').value = '';
    setErr('');
    renderLogin();
  }

  function resetMfa() {
    login.mfa = null;
    el('loginMfa').value = '';
    renderLogin();
  }

  function finishLogin(token, user) {
    stopPoll();
    epoch++;
    V.store(V.K_TOKEN, String(token));
    V.store(V.K_USER, user ? String(user) : '');
    emit('signed-in', null);
    signedIn();
  }

  function ceStart(address) {
    return request('/auth/email/start', { email: address, intent: 'signin', accept_terms: false, lang: lang() }, function (a) {
      if (a.status === 404) {
        login.emailOff = true;
        login.mode = 'pw';
        login.challenge = null;
        stopCountdown();
        renderLogin();
        return;
      }
      if (a.status === 429) return setErr(detail(a) || t('login.mfaSlow'));
      if (!a.ok || !a.body.challenge_id) return setErr(detail(a) || t('login.codeFail'));
      login.challenge = { id: String(a.body.challenge_id), email: address };
      el('codeNote').textContent = t('login.codeSent', { e: maskEmail(address) });
      el('loginCode').value = '';
      renderLogin();
      var wait = Number(a.body.resend_in);
      startCountdown(a.body.resend_in !== undefined && isFinite(wait) ? wait : 60);
    });
  }

  function ceVerify() {
    var code = el('loginCode').value.replace(/\D/g, '');
    if (code.length !== 6) return setErr(t('login.mfaEmpty'));
    var challenge = login.challenge;
    return request('/auth/email/verify', { challenge_id: challenge.id, code: code }, function (a) {
      if (a.ok && a.body.mfa_required && a.body.mfa_token) return askMfa(a.body.mfa_token, '');
      if (a.ok && a.body.token) {
        login.challenge = null;
        stopCountdown();
        el('loginCode').value = '';
        return finishLogin(a.body.token, a.body.username || '');
      }
      if (a.status === 429) return setErr(detail(a) || t('login.mfaSlow'));
      if (a.status === 410 || a.status === 404) {
        login.challenge = null;
        stopCountdown();
        renderLogin();
        return setErr(detail(a) || t('login.expired'));
      }
      setErr(detail(a) || t('login.mfaWrong'));
      el('loginCode').select();
    });
  }

  function passwordSignIn() {
    var user = el('loginUser').value.trim();
    var pass = el('loginPass').value;
    if (!user || !pass) return setErr(t('login.empty'));
    return request('/auth/login', { username: user, password: pass }, function (a) {
      if (a.ok && a.body.mfa_required && a.body.mfa_token) return askMfa(a.body.mfa_token, user);
      if (a.status === 410) {
        login.emailOff = false;
        login.mode = 'code';
        renderLogin();
        return setErr(t('login.pwEnded'));
      }
      if (a.status === 429) return setErr(detail(a) || t('login.mfaSlow'));
      if (!a.ok || !a.body.token) return setErr(t('login.wrong'));
      el('loginPass').value = '';
      finishLogin(a.body.token, a.body.username || user);
    });
  }

  function sendMfa() {
    var code = el('loginMfa').value.replace(/\s+/g, '');
    if (!code) return setErr(t('login.mfaEmpty'));
    var step = login.mfa;
    return request('/auth/login/2fa', { mfa_token: step.token, code: code }, function (a) {
      if (a.ok && a.body.token) {
        resetMfa();
        el('loginPass').value = '';
        return finishLogin(a.body.token, a.body.username || step.user);
      }
      if (a.status === 401) {
        resetMfa();
        return setErr(detail(a) || t('login.expired'));
      }
      if (a.status === 429) return setErr(t('login.mfaSlow'));
      setErr(detail(a) || t('login.mfaWrong'));
    });
  }

  // One at sign, no blanks, something before it, and a dot inside what follows.
  function validEmail(s) {
    var parts = s.split('@');
    if (parts.length !== 2 || /\s/.test(s) || !parts[0]) return false;
    var domain = parts[1];
    for (var i = 1; i < domain.length - 1; i++) if (domain.charAt(i) === '.') return true;
    return false;
  }

  el('loginForm').addEventListener('submit', function (e) {
    e.preventDefault();
    if (login.busy) return;
    if (login.mfa) return sendMfa();
    if (login.mode === 'code') {
      if (login.challenge) return ceVerify();
      var address = el('loginEmail').value.trim();
      if (!validEmail(address)) return setErr(t('login.emailBad'));
      return ceStart(address);
    }
    passwordSignIn();
  });

  // No maxlength on the field: a pasted "12 34-56" must keep all six digits.
  el('loginCode').addEventListener('input', function () {
    var field = el('loginCode');
    var digits = field.value.replace(/\D/g, '').slice(0, 6);
    if (field.value !== digits) field.value = digits;
    if (digits.length === 6 && login.challenge && !el('loginBtn').disabled) ceVerify();
  });
  el('loginUser').addEventListener('input', function () {
    if (login.mfa) resetMfa();
  });
  el('resendLink').addEventListener('click', function (e) {
    e.preventDefault();
    if (login.challenge && !login.countdown && !login.busy) ceStart(login.challenge.email);
  });
  el('changeEmail').addEventListener('click', function (e) {
    e.preventDefault();
    login.challenge = null;
    stopCountdown();
    setErr('');
    renderLogin();
  });
  el('modeLink').addEventListener('click', function (e) {
    e.preventDefault();
    login.mode = login.mode === 'code' ? 'pw' : 'code';
    setErr('');
    renderLogin();
  });

  var PROVIDER_NAMES = { google: 'Google', apple: 'Apple' };
  var PROVIDER_MS = 300000;
  var POLL_MS = 1500;

  function providerSignIn(provider) {
    stopPoll();
    setNote('');
    var asked = epoch;
    var run = pollRuns;
    function current() { return asked === epoch && run === pollRuns && !V.token(); }
    fetch(V.API + '/auth/oauth/' + provider + '/start', { method: 'POST', cache: 'no-store' }).then(function (res) {
      if (!current()) return;
      if (!res.ok) return setNote(t('login.provOff', { p: PROVIDER_NAMES[provider] }));
      return res.json().then(function (answer) {
        if (!current()) return;
        invoke('open_external', { url: String(answer.url) }).then(null, function (e) { console.error(e); });
        setNote(t('login.waiting'));
        startPoll(String(answer.poll));
      }, function () { if (current()) setNote(t('login.down')); });
    }, function () { if (current()) setNote(t('login.down')); });
  }

  function startPoll(id) {
    var began = Date.now();
    var run = ++pollRuns;
    var asked = epoch;
    function current() { return run === pollRuns && asked === epoch && !V.token(); }
    login.poll = { run: run, timer: setInterval(function () {
      if (Date.now() - began > PROVIDER_MS) {
        stopPoll();
        setNote(t('login.expired'));
        return;
      }
      fetch(V.API + '/auth/oauth/poll?id=' + encodeURIComponent(id), { cache: 'no-store' }).then(function (res) {
        return res.json();
      }).then(function (a) {
        // Polls overlap on a slow service: only the first decisive one counts.
        if (!current() || !a || typeof a !== 'object') return;
        if (a.status === 'ok') {
          stopPoll();
          setNote('');
          finishLogin(a.token, a.username || '');
        } else if (a.status === 'mfa' && a.mfa_token) {
          stopPoll();
          setNote('');
          askMfa(a.mfa_token, '');
        } else if (a.status === 'error' || a.status === 'expired') {
          stopPoll();
          setNote(typeof a.message === 'string' && a.message ? a.message : t('login.expired'));
        }
      }, function () { /* still waiting */ });
    }, POLL_MS) };
  }

  V.$$('[data-provider]').forEach(function (btn) {
    btn.addEventListener('click', function () { providerSignIn(btn.getAttribute('data-provider')); });
  });

  function loadProviders() {
    fetch(V.API + '/auth/providers', { cache: 'no-store' }).then(function (res) {
      if (!res.ok) return;
      return res.json().then(function (p) {
        var google = !!(p && p.google === true);
        var apple = !!(p && p.apple === true);
        if (!google && !apple) return;
        el('provBox').hidden = false;
        el('orLine').hidden = false;
        document.querySelector('[data-provider="google"]').hidden = !google;
        document.querySelector('[data-provider="apple"]').hidden = !apple;
      });
    }).then(null, function () { /* no providers shown */ });
  }

  // Links to the service's own pages open in the system browser.
  V.$$('[data-ext]').forEach(function (link) {
    link.setAttribute('data-ext', V.API + link.getAttribute('data-ext'));
  });
  document.addEventListener('click', function (e) {
    var link = e.target.closest && e.target.closest('[data-ext]');
    if (!link) return;
    e.preventDefault();
    invoke('open_external', { url: link.getAttribute('data-ext') }).then(null, function (err) { console.error(err); });
  });

  /* ---- conversation ---- */

  // The build's public helpline directory, for a crisis card without an address.
  var HELPLINE_URL = 'https://findahelpline.com';
  var PING_MS = 25000;
  var CONTEXT_MS = 600000;
  var REJECTED_WAIT_MS = 1500;
  var RETRY_MS = [1000, 2000, 3000, 5000];
  var SAME_TEXT_MS = 1500;
  var THINK_STEP_MS = 2200;
  var BUBBLE_PAUSE_MS = 100;
  var TASKS_WAIT_MS = 300;
  var BOTTOM_PX = 60;
  var MAX_SOURCES = 3;
  var MAX_TITLE = 140;
  var PAT_TEXT = '*pats your head*';
  var SEND_ICON = '<path d="M5 12h14M13 6l6 6-6 6"/>';
  var STOP_ICON = '<rect x="7" y="7" width="10" height="10" rx="2" fill="currentColor" stroke="none"/>';
  var EMPTY_ICON = '<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6"' +
    ' stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M5 18.5 3.5 21V6a2 2 0 0 1 2-2h13a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H7z"/>' +
    '<path d="M8.5 9.5h7M8.5 13h4.5"/></svg>';
  var STATUS_ICONS = {
    error: '<svg width="11" height="11" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" aria-hidden="true"><path d="M6 6l12 12M18 6 6 18"/></svg>',
    running: '<span class="spin" aria-hidden="true"></span>',
    done: '<svg width="11" height="11" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="m5 12.5 4.5 4.5L19 7.5"/></svg>',
  };

  var msgs = $('msgs');
  var input = $('input');
  var sendBtn = $('sendBtn');

  var ws = null;
  var wantConnected = false;
  var retry = 0;
  var retryTimer = null;
  var connKey = 'conn.offline';
  var busy = false;
  var current = null;        // the reply being streamed: { line, bubble, text, caret }
  var lastAssistant = null;
  var pendingSources = null;
  var thinking = null;       // { line, label, index, timer }
  var thinkingShown = false; // the mascot was told
  var runningTools = Object.create(null);
  var ghost = null;
  var startedDivider = false;
  var emptyEl = null;
  var codeToasts = Object.create(null);
  var lastSent = null;       // { text, at }
  var bubbleTimer = null;
  var tasksTimer = null;
  live.lastAskAt = 0;

  function widget(name) {
    var w = window.VonuWidgets;
    return w && typeof w[name] === 'function' ? w[name].bind(w) : null;
  }
  function reminders(name) {
    var r = window.VonuReminders;
    return r && typeof r[name] === 'function' ? r[name].bind(r) : null;
  }
  function guard(fn) {
    try { fn(); } catch (e) { console.error(e); }
  }

  /* socket */

  function setConn(dot, key) {
    var dotEl = $('connDot');
    dotEl.className = dot ? 'cdot ' + dot : 'cdot';
    connKey = key;
    showKey($('connText'), key);
  }

  function send(obj) {
    if (!ws || ws.readyState !== 1) return false;
    try {
      ws.send(JSON.stringify(obj));
      return true;
    } catch (e) {
      return false;
    }
  }

  function deviceContext() {
    var locale = navigator.language || 'en-US';
    var options;
    try {
      options = new Intl.DateTimeFormat(locale, { hour: 'numeric' }).resolvedOptions();
    } catch (e) {
      locale = 'en-US';
      options = new Intl.DateTimeFormat(locale, { hour: 'numeric' }).resolvedOptions();
    }
    return { type: 'device_context', tz: options.timeZone, local_time: new Date().toISOString(),
      locale: locale, hour12: options.hour12 === true };
  }

  function dropSocket() {
    var old = ws;
    ws = null;
    if (old) {
      try { old.close(); } catch (e) { /* already closing */ }
    }
  }

  function connect() {
    var token = V.token();
    if (!token) return;
    wantConnected = true;
    clearTimeout(retryTimer);
    retryTimer = null;
    dropSocket();
    setConn('warn', 'conn.connecting');
    var sock = new WebSocket(V.WS_URL + '?token=' + encodeURIComponent(token));
    sock.binaryType = 'arraybuffer';
    ws = sock;
    sock.onopen = function () {
      if (ws !== sock) return;
      retry = 0;
      setConn('ok', 'conn.connected');
      send(deviceContext());
      var up = reminders('setConnected');
      if (up) guard(function () { up(true); });
      // A look-up that failed at start would leave reminders queued for good.
      if (!me) loadMe();
      var tasks = widget('refreshTasks');
      if (tasks) guard(tasks);
    };
    sock.onmessage = function (e) {
      if (ws === sock) onFrame(e.data);
    };
    sock.onerror = function () { /* the close event decides */ };
    sock.onclose = function (e) {
      if (ws === sock) closed(sock, token, e.code);
    };
  }

  function closed(sock, token, code) {
    // The reply this socket was streaming will never finish.
    onDone();
    // Audio already queued plays out, then the speaking state ends; no
    // "tts_done" can come on a closed socket.
    if (live.speaking && live.scheduleSpeakEnd) live.scheduleSpeakEnd();
    var down = reminders('setConnected');
    if (down) guard(function () { down(false); });
    if (code === 4001) {
      var stored = V.token();
      if (stored && stored !== token) {
        connect();
        return;
      }
      // Settings may be storing a new token right now: let it win.
      setTimeout(function () {
        if (ws !== sock || !wantConnected) return;
        var now = V.token();
        if (now === token) V.signOut();
        else if (now) connect();
      }, REJECTED_WAIT_MS);
      return;
    }
    setConn('err', 'conn.offline');
    if (!wantConnected) return;
    var wait = RETRY_MS[Math.min(retry, RETRY_MS.length - 1)];
    retry++;
    retryTimer = setTimeout(connect, wait);
  }

  setInterval(function () { send({ type: 'ping' }); }, PING_MS);
  setInterval(function () { send(deviceContext()); }, CONTEXT_MS);

  /* frames */

  function asText(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  var HANDLERS = {
    tts_chunk_meta: function (f) { if (live.ttsMeta) live.ttsMeta(f); },
    tts_done: function () { if (live.scheduleSpeakEnd) live.scheduleSpeakEnd(); },
    assistant_text_delta: function (f) { onDelta(asText(f.delta)); },
    assistant_text_done: function () { onDone(); },
    emotion: function (f) { setEmotion(f.label); },
    stt_partial: function (f) { sttPartial(asText(f.text)); },
    stt_final: function (f) { sttFinal(asText(f.text)); },
    tool_call: function (f) {
      var name = f.name === null || f.name === undefined ? 'tool' : String(f.name);
      var status = f.status === null || f.status === undefined ? 'done' : String(f.status);
      toolState(name, status);
      var log = widget('logActivity');
      if (log) guard(function () { log(name, status); });
    },
    tool_error: function (f) {
      var name = f.name === null || f.name === undefined ? 'tool' : String(f.name);
      toolState(name, 'error');
      var log = widget('logActivity');
      if (log) guard(function () { log(name, 'error', f.error); });
    },
    web_sources: function (f) { onSources(f); },
    safety: function (f) { crisisCard(f); },
    approval_card: function (f) { if (live.showApproval) live.showApproval(f); },
    approval_result: function (f) { if (live.approvalResult) live.approvalResult(f); },
    reminder_due: function (f) {
      var deliver = reminders('deliver');
      if (deliver) deliver(f);
    },
    tasks_changed: function () {
      clearTimeout(tasksTimer);
      tasksTimer = setTimeout(function () {
        tasksTimer = null;
        var tasks = widget('refreshTasks');
        if (tasks) tasks();
      }, TASKS_WAIT_MS);
    },
    apps_changed: function () {
      var apps = widget('refreshApps');
      if (apps) apps();
    },
    automation_run: function (f) {
      if (typeof V.runAutomation === 'function') V.runAutomation(f, send);
    },
    error: function (f) { onError(f); },
  };

  function onFrame(data) {
    if (typeof data !== 'string') {
      if (live.playPCM) live.playPCM(data);
      return;
    }
    var frame;
    try { frame = JSON.parse(data); } catch (e) { return; }
    if (!frame || typeof frame !== 'object' || typeof frame.type !== 'string' || !own(HANDLERS, frame.type)) return;
    HANDLERS[frame.type](frame);
  }

  function errorToast(code, message) {
    var key = String(code);
    if (own(codeToasts, key) && codeToasts[key]) codeToasts[key].remove();
    codeToasts[key] = V.toast(message, 'err');
  }

  function onError(f) {
    var code = f.code === null || f.code === undefined || f.code === '' ? '' : String(f.code);
    if (code === 'audio_too_long') {
      if (live.micStop) live.micStop(true);
      clearVoice();
      errorToast(code, t('err.audioLong'));
    } else if (code === 'rate_limited') {
      clearVoice();
      errorToast(code, t('err.slowDown'));
    } else {
      var message = typeof f.message === 'string' && f.message ? f.message : '';
      V.toast(message || t('err.server') + ' (' + (code || 'unknown') + ')', 'err');
    }
    // A failed turn ends like a finished one, so the next reply starts its own line.
    onDone();
  }

  /* the view */

  function node(tag, className, content) {
    var el = document.createElement(tag);
    if (className) el.className = className;
    if (content !== undefined) el.textContent = content;
    return el;
  }

  function atBottom() {
    return msgs.scrollHeight - msgs.scrollTop - msgs.clientHeight < BOTTOM_PX;
  }

  function scrollDown(force) {
    if (force || atBottom()) msgs.scrollTop = msgs.scrollHeight;
  }

  function uiLocale() {
    var i18n = window.VonuI18n;
    return i18n && typeof i18n.locale === 'function' ? i18n.locale() : 'en-US';
  }

  function hhmm(date) {
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return two(date.getHours()) + ':' + two(date.getMinutes());
  }

  function emptyHint() {
    var st = V.settings;
    var keys = st.talk_enabled !== false && st.talk_shortcut ? V.prettyKeys(st.talk_shortcut) : '';
    return keys ? t('conv.emptyHint', { keys: keys }) : t('conv.emptyHintNoKeys');
  }

  function paintEmpty() {
    if (!emptyEl) return;
    emptyEl.querySelector('.empty-title').textContent = t('conv.empty');
    emptyEl.querySelector('.empty-hint').textContent = emptyHint();
  }

  function emptyState(on) {
    if (!on || startedDivider) {
      if (emptyEl) emptyEl.remove();
      emptyEl = null;
      return;
    }
    if (!emptyEl) {
      emptyEl = node('div', 'empty');
      var icon = node('div', 'empty-icon');
      icon.innerHTML = EMPTY_ICON;
      emptyEl.appendChild(icon);
      emptyEl.appendChild(node('p', 'empty-title'));
      emptyEl.appendChild(node('p', 'empty-hint'));
      msgs.appendChild(emptyEl);
    }
    paintEmpty();
  }

  // Everything that enters the list goes through here: the empty state
  // gives way, the day begins, and a shown placeholder stays last.
  function append(el) {
    emptyState(false);
    if (!startedDivider) {
      startedDivider = true;
      var day = new Date().toLocaleDateString(uiLocale(), { weekday: 'long', month: 'short', day: 'numeric' });
      msgs.appendChild(node('div', 'divider', t('conv.today') + ' · ' + day));
    }
    msgs.appendChild(el);
    if (thinking && thinking.line !== el) msgs.appendChild(thinking.line);
    return el;
  }

  function metaRow(mine) {
    var meta = node('div', 'meta');
    if (!mine) meta.appendChild(node('span', 'edot'));
    meta.appendChild(node('span', '', t(mine ? 'conv.you' : 'conv.vonu') + ' · ' + hhmm(new Date())));
    return meta;
  }

  // A line: its bubble holds plain text only.
  function line(role, content) {
    var mine = role === 'user';
    var wrap = node('div', mine ? 'line me' : 'line zib');
    var bubble = node('div', 'bubble', content);
    wrap.appendChild(bubble);
    wrap.appendChild(metaRow(mine));
    return { line: wrap, bubble: bubble };
  }

  function addMessage(role, content) {
    var made = line(role, asText(content));
    append(made.line);
    scrollDown(true);
    return made.line;
  }

  function paintSend() {
    var stop = busy;
    sendBtn.disabled = !stop && !input.value.trim();
    var label = t(stop ? 'conv.stop' : 'conv.send');
    sendBtn.setAttribute('aria-label', label);
    sendBtn.title = label;
    sendBtn.classList.toggle('stop', stop);
    $('sendIcon').innerHTML = stop ? STOP_ICON : SEND_ICON;
  }

  function setBusy(on) {
    var was = busy;
    busy = !!on;
    if (busy && !was) pendingSources = null;
    paintSend();
    if (busy && !current) startThinking();
    if (!busy) stopThinking();
  }

  /* thinking placeholder */

  function thinkingLabels() {
    var lookup = Object.keys(runningTools).length > 0;
    return lookup ? ['think.lookup', 'think.zib', 'think.moment'] : ['think.zib', 'think.moment'];
  }

  function paintThinking() {
    var labels = thinkingLabels();
    thinking.label.textContent = t(labels[thinking.index % labels.length]);
  }

  function reducedMotion() {
    try { return window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { return false; }
  }

  function restartThinking() {
    clearInterval(thinking.timer);
    thinking.index = 0;
    paintThinking();
    thinking.timer = reducedMotion() ? null : setInterval(function () {
      thinking.index++;
      paintThinking();
    }, THINK_STEP_MS);
  }

  function startThinking() {
    if (thinking || current) return;
    var wrap = node('div', 'line zib thinking');
    var bubble = node('div', 'bubble');
    var dots = node('span', 'dots');
    dots.setAttribute('aria-hidden', 'true');
    for (var i = 0; i < 3; i++) dots.appendChild(node('i'));
    var label = node('span', 'think-label');
    bubble.appendChild(dots);
    bubble.appendChild(label);
    wrap.appendChild(bubble);
    wrap.appendChild(metaRow(false));
    thinking = { line: wrap, label: label, index: 0, timer: null };
    append(wrap);
    restartThinking();
    scrollDown(true);
    if (!thinkingShown) {
      thinkingShown = true;
      emit('vonu-bubble', { thinking: true, label: t('think.zib') });
    }
  }

  function stopThinking() {
    if (thinking) {
      clearInterval(thinking.timer);
      thinking.line.remove();
      thinking = null;
    }
    if (thinkingShown) {
      thinkingShown = false;
      emit('vonu-bubble', { thinking: false });
    }
  }

  /* tools */

  function pillId(name) {
    return 'pill-' + name.replace(/[^\p{L}\p{N}_]/gu, '') + '-live';
  }

  function toolState(name, status) {
    var running = status === 'running' || status === 'started';
    if (running) runningTools[name] = true;
    else delete runningTools[name];
    if (thinking) restartThinking();

    var stick = atBottom();
    var id = pillId(name);
    var pill = document.getElementById(id);
    if (!pill || !msgs.contains(pill)) {
      pill = node('div', 'pill');
      append(pill);
    }
    var info = V.toolInfo(name);
    var kind = status === 'error' ? 'error' : running ? 'running' : 'done';
    pill.className = 'pill ' + kind;
    pill.textContent = '';
    var icon = node('span', 'pill-icon');
    icon.innerHTML = info.icon;
    pill.appendChild(icon);
    pill.appendChild(node('span', 'pill-label', info.label));
    var state = node('span', 'pill-state');
    state.innerHTML = STATUS_ICONS[kind];
    state.appendChild(node('span', '', t(kind === 'error' ? 'act.failed' : running ? 'act.running' : 'act.done')));
    pill.appendChild(state);
    if (running) pill.id = id;
    else pill.removeAttribute('id');
    if (thinking) msgs.appendChild(thinking.line);
    scrollDown(stick);
  }

  /* streamed reply */

  function pushBubble(done) {
    clearTimeout(bubbleTimer);
    bubbleTimer = null;
    var reply = current;
    if (done) {
      emit('vonu-bubble', { text: reply.text, done: true });
      return;
    }
    bubbleTimer = setTimeout(function () {
      bubbleTimer = null;
      emit('vonu-bubble', { text: reply.text, done: false });
    }, BUBBLE_PAUSE_MS);
  }

  function onDelta(delta) {
    stopThinking();
    var stick = atBottom();
    if (!current) {
      var made = line('assistant', '');
      made.bubble.style.setProperty('--bub-emotion', 'var(--emotion-' + emoKey(emotion) + ')');
      current = { line: made.line, bubble: made.bubble, text: '', caret: node('span', 'caret') };
      current.caret.setAttribute('aria-hidden', 'true');
      live.replyBubble = made.bubble;
      lastAssistant = made.line;
      append(made.line);
      if (pendingSources) {
        attachSources(made.line, pendingSources);
        pendingSources = null;
      }
      stick = true;
    }
    current.text += delta;
    current.bubble.textContent = current.text;
    current.bubble.appendChild(current.caret);
    scrollDown(stick);
    pushBubble(false);
  }

  function onDone() {
    stopThinking();
    if (current) {
      current.bubble.textContent = current.text;
      pushBubble(true);
      current = null;
      live.replyBubble = null;
      // The end of a reply counts as a moment together, without leaving "bored".
      lastInteraction = Date.now();
    }
    setBusy(false);
  }

  /* voice transcript */

  function clearVoice() {
    live.awaitingVoice = false;
    live.micDiscard = true;
    if (ghost) ghost.line.remove();
    ghost = null;
  }

  function sttPartial(words) {
    // A dropped turn's words would bring its ghost line back.
    if (live.micDiscard || (!live.awaitingVoice && !live.micOn)) return;
    if (!ghost) {
      ghost = line('user', '');
      ghost.line.classList.add('ghost');
      append(ghost.line);
    }
    ghost.bubble.textContent = words || '…';
    scrollDown(true);
  }

  function sttFinal(words) {
    var awaited = live.awaitingVoice;
    if (ghost) {
      if (words) {
        ghost.bubble.textContent = words;
        ghost.line.classList.remove('ghost');
      } else ghost.line.remove();
      ghost = null;
    } else if (words && awaited) addMessage('user', words);
    live.awaitingVoice = false;
    if (awaited && words) setBusy(true);
  }

  /* web sources */

  function hostOf(url) {
    try { return new URL(url).hostname.replace(/^www\./i, ''); } catch (e) { return ''; }
  }

  function shorten(s, max) {
    var chars = Array.from(s);
    return chars.length > max ? chars.slice(0, max - 1).join('') + '…' : s;
  }

  function sourcesCard(f) {
    var links = (Array.isArray(f.sources) ? f.sources : []).filter(function (s) {
      return s && typeof s.url === 'string' && /^https:\/\//i.test(s.url);
    }).slice(0, MAX_SOURCES);
    var markup = typeof f.search_entry_point === 'string' && f.search_entry_point.trim() ? f.search_entry_point : '';
    if (!links.length && !markup) return null;

    var card = node('div', 'sources');
    card.appendChild(node('h4', '', t('src.title')));
    links.forEach(function (s) {
      var host = hostOf(s.url);
      var title = typeof s.title === 'string' && s.title.trim() ? s.title : host || s.url;
      var a = node('a', 'src-link');
      a.href = s.url;
      a.appendChild(node('span', 'src-title', shorten(title, MAX_TITLE)));
      a.appendChild(node('span', 'src-host', host));
      a.addEventListener('click', function (e) {
        e.preventDefault();
        invoke('open_external', { url: s.url }).then(null, function () { /* nothing opens */ });
      });
      card.appendChild(a);
    });
    if (markup) {
      // The service's markup lives only in a frame without scripts or our origin.
      var frame = document.createElement('iframe');
      frame.className = 'src-entry';
      frame.setAttribute('sandbox', 'allow-popups allow-popups-to-escape-sandbox');
      frame.setAttribute('referrerpolicy', 'no-referrer');
      frame.setAttribute('loading', 'lazy');
      frame.setAttribute('title', t('src.title'));
      frame.srcdoc = markup;
      card.appendChild(frame);
    }
    return card;
  }

  function attachSources(replyLine, f) {
    var card = sourcesCard(f);
    if (!card) return;
    var stick = atBottom();
    replyLine.appendChild(card);
    scrollDown(stick);
  }

  function onSources(f) {
    if (current) attachSources(current.line, f);
    else if (busy || !lastAssistant) pendingSources = f;
    else attachSources(lastAssistant, f);
  }

  /* crisis help */

  function crisisCard(f) {
    var url = typeof f.url === 'string' && f.url.trim() ? f.url : HELPLINE_URL;
    var card = node('div', 'crisis');
    card.setAttribute('role', 'note');
    card.appendChild(node('h4', '', t('safe.title')));
    card.appendChild(node('p', '', t('safe.body')));
    var btn = node('button', 'btn sm', t('safe.btn'));
    btn.type = 'button';
    btn.addEventListener('click', function () {
      invoke('open_external', { url: url }).then(null, function () { /* nothing opens */ });
    });
    card.appendChild(btn);
    append(card);
    scrollDown(true);
  }

  /* typed messages and head pats */

  function submit() {
    if (busy) {
      send({ type: 'interrupt' });
      if (live.stopAudio) live.stopAudio();
      onDone();
      return;
    }
    var words = input.value.trim();
    if (!words) return;
    var now = Date.now();
    if (lastSent && lastSent.text === words && now - lastSent.at < SAME_TEXT_MS) return;
    live.lastAskAt = now;
    if (!send({ type: 'user_text', text: words, lang: 'auto' })) {
      V.toast(t('err.notConnected'), 'err');
      return;
    }
    clearVoice();
    lastSent = { text: words, at: now };
    interacted();
    if (live.audio) live.audio();
    if (live.stopAudio) live.stopAudio();
    addMessage('user', words);
    input.value = '';
    setBusy(true);
  }

  $('inputForm').addEventListener('submit', function (e) {
    e.preventDefault();
    submit();
  });
  input.addEventListener('input', paintSend);

  listen('mate-pat', function () {
    if (V.settings.pats_reply === false || busy) return;
    if (!send({ type: 'user_text', text: PAT_TEXT, lang: 'auto' })) return;
    clearVoice();
    if (live.audio) live.audio();
    addMessage('user', PAT_TEXT);
    setBusy(true);
  });

  V.zibSays = function (words) { addMessage('assistant', words); };

  /* session */

  live.settingsHooks.push(function () {
    $('connText').textContent = t(connKey);
    paintSend();
    paintEmpty();
  });

  live.signedInHooks.push(function () {
    emptyState(true);
    connect();
  });

  live.tokenHooks.push(function () {
    if (wantConnected) connect();
  });

  live.signedOutHooks.push(function () {
    wantConnected = false;
    clearTimeout(retryTimer);
    retryTimer = null;
    clearTimeout(tasksTimer);
    tasksTimer = null;
    onDone();
    if (live.micStop) live.micStop(true);
    clearVoice();
    lastAssistant = null;
    pendingSources = null;
    runningTools = Object.create(null);
    lastSent = null;
    Array.prototype.slice.call(msgs.children).forEach(function (child) {
      if (!child.classList.contains('spacer')) child.remove();
    });
    startedDivider = false;
    emptyEl = null;
    dropSocket();
    setConn('', 'conn.offline');
    if (live.stopAudio) live.stopAudio();
  });

  live.send = send;
  live.socket = function () { return ws; };
  live.connect = connect;
  live.setBusy = setBusy;
  live.busy = function () { return busy; };
  live.onDone = onDone;
  live.clearVoice = clearVoice;
  live.addMessage = addMessage;
  live.emptyState = emptyState;
  live.scrollDown = scrollDown;
  live.errorToast = errorToast;
  paintSend();

  /* ---- approval cards ---- */

  // Whatever the service would do for the user waits here for a click:
  // nothing typed or spoken approves.
  var SURFACE_AFTER_ASK_MS = 120000;
  var MULTILINE_OVER = 60;
  var EDIT_ERROR_MS = 5000;

  var cards = Object.create(null);
  var seenCards = Object.create(null);

  function fieldText(value) {
    if (value === null || value === undefined) return '';
    if (typeof value === 'object') {
      try { return JSON.stringify(value); } catch (e) { return String(value); }
    }
    return String(value);
  }

  function fieldLabel(name) {
    var s = name.replace(/[_-]+/g, ' ');
    return s.charAt(0).toUpperCase() + s.slice(1);
  }

  function expiryOf(value) {
    return typeof value === 'number' && isFinite(value) && value > 0 ? value * 1000 : 0;
  }

  function cardButton(label, primary, action) {
    var btn = node('button', primary ? 'btn sm' : 'btn sec sm');
    btn.type = 'button';
    showKey(btn, label);
    btn.addEventListener('click', action);
    return btn;
  }

  function fieldInput(value) {
    var text = fieldText(value);
    var lines = text.split('\n').length;
    if (Array.from(text).length <= MULTILINE_OVER && lines === 1) {
      var single = node('input', 'ap-input');
      single.type = 'text';
      single.value = text;
      return single;
    }
    var area = node('textarea', 'ap-input');
    area.rows = Math.min(8, Math.max(3, lines + 1));
    area.value = text;
    return area;
  }

  function drawCard(card) {
    var el = card.el;
    el.textContent = '';
    var title = node('h4', 'ap-title');
    if (card.title) showText(title, card.title);
    else showKey(title, 'ap.askZib');
    el.appendChild(title);
    var list = node('dl', 'ap-fields');
    card.inputs = [];
    Object.keys(card.fields).forEach(function (name) {
      list.appendChild(node('dt', '', fieldLabel(name)));
      var dd = node('dd');
      if (card.editing && !card.settled) {
        var input = fieldInput(card.fields[name]);
        input.disabled = card.busy;
        input.setAttribute('aria-label', fieldLabel(name));
        card.inputs.push({ name: name, input: input });
        dd.appendChild(input);
      } else {
        dd.textContent = fieldText(card.fields[name]);
      }
      list.appendChild(dd);
    });
    if (list.children.length) el.appendChild(list);
    var bar = node('div', 'ap-bar');
    card.status = node('span', 'ap-status');
    bar.appendChild(card.status);
    card.buttons = [];
    if (!card.settled) {
      var row = node('div', 'ap-buttons');
      var made = card.editing
        ? [cardButton('ap.save', true, function () { saveEdits(card); }),
          cardButton('ap.cancel', false, function () { leaveEditing(card); })]
        : [cardButton('ap.approve', true, function () { decide(card, 'approve'); }),
          cardButton('ap.edit', false, function () { startEditing(card); }),
          cardButton('ap.cancel', false, function () { decide(card, 'cancel'); })];
      made.forEach(function (btn) {
        btn.disabled = card.busy;
        row.appendChild(btn);
      });
      card.buttons = made;
      bar.appendChild(row);
    }
    el.appendChild(bar);
    if (card.settled || card.line) card.status.textContent = card.line;
    else if (card.busy) card.status.textContent = t('ap.sending');
    tickCard(card);
  }

  function countdown(seconds) {
    var s = seconds % 60;
    return Math.floor(seconds / 60) + ':' + (s < 10 ? '0' : '') + s;
  }

  function tickCard(card) {
    if (card.settled) return;
    var now = Date.now();
    var left = Math.round((card.expires - now) / 1000);
    if (card.expires && left <= 0) {
      settleCard(card, t('ap.expired'), 'err');
      return;
    }
    if (card.busy || now < card.errorUntil) return;
    card.line = '';
    card.status.textContent = t('ap.pending') + (card.expires ? ' · ' + countdown(left) : '');
  }

  function settleCard(card, text, mark) {
    card.settled = true;
    card.busy = false;
    card.editing = false;
    clearInterval(card.timer);
    card.timer = null;
    card.line = text;
    card.el.classList.remove('ok', 'err');
    if (mark) card.el.classList.add(mark);
    drawCard(card);
  }

  function decide(card, decision, edits) {
    if (card.settled || card.busy) return;
    var frame = { type: 'approval', id: card.id, decision: decision };
    if (edits) frame.edits = edits;
    if (!send(frame)) {
      errorToast('notConnected', t('err.notConnected'));
      return;
    }
    card.busy = true;
    card.line = '';
    card.errorUntil = 0;
    card.buttons.concat(card.inputs.map(function (f) { return f.input; })).forEach(function (c) { c.disabled = true; });
    card.status.textContent = t('ap.sending');
  }

  function startEditing(card) {
    if (card.settled || card.busy) return;
    card.editing = true;
    drawCard(card);
    if (card.inputs.length) card.inputs[0].input.focus();
  }

  function leaveEditing(card) {
    if (card.settled || card.busy) return;
    card.editing = false;
    drawCard(card);
  }

  function saveEdits(card) {
    if (card.settled || card.busy) return;
    var edits = null;
    card.inputs.forEach(function (f) {
      if (f.input.value === fieldText(card.fields[f.name])) return;
      edits = edits || {};
      edits[f.name] = f.input.value;
    });
    if (!edits) {
      leaveEditing(card);
      return;
    }
    decide(card, 'edit', edits);
  }

  function surface() {
    if (Date.now() - live.lastAskAt < SURFACE_AFTER_ASK_MS) {
      invoke('show_dashboard').then(null, function () { /* stays where it is */ });
    } else if (!document.hasFocus()) {
      invoke('request_attention').then(null, function () { /* nothing to do */ });
    }
  }

  function showApproval(f) {
    if (!f || typeof f !== 'object' || typeof f.id !== 'string' || !f.id) return;
    emptyState(false);
    var card = own(cards, f.id) ? cards[f.id] : null;
    // A repeat after a reconnect must not undo a decision on its way or made.
    if (card && (card.busy || card.settled)) return;
    if (!card) {
      card = { id: f.id, el: node('div', 'approval'), editing: false, settled: false, busy: false, line: '',
        errorUntil: 0, timer: null, status: null, buttons: [], inputs: [] };
      card.el.setAttribute('role', 'group');
      cards[f.id] = card;
      append(card.el);
    }
    card.title = typeof f.title === 'string' ? f.title : '';
    card.fields = f.fields && typeof f.fields === 'object' && !Array.isArray(f.fields) ? f.fields : {};
    card.expires = expiryOf(f.expires_at);
    card.editing = false;
    card.line = '';
    card.errorUntil = 0;
    drawCard(card);
    clearInterval(card.timer);
    card.timer = setInterval(function () { tickCard(card); }, 1000);
    if (!own(seenCards, f.id)) {
      seenCards[f.id] = true;
      surface();
    }
    scrollDown(true);
  }

  function approvalResult(f) {
    if (!f || typeof f !== 'object' || typeof f.id !== 'string' || !own(cards, f.id)) return;
    var card = cards[f.id];
    var error = typeof f.error === 'string' && f.error ? f.error : t('ap.error');
    if (f.status === 'done') {
      var result = fieldText(f.result);
      settleCard(card, t('ap.done') + (result ? ': ' + result : ''), 'ok');
    } else if (f.status === 'cancelled') {
      settleCard(card, t('ap.cancelled'), null);
    } else if (card.editing && !card.settled) {
      // A refused edit: the card stays editable with the card's own values.
      card.busy = false;
      card.line = error;
      card.errorUntil = Date.now() + EDIT_ERROR_MS;
      card.el.classList.remove('ok');
      card.el.classList.add('err');
      drawCard(card);
    } else {
      settleCard(card, error, 'err');
    }
    if (f.status === 'done' && f.action === 'open_mailto' && typeof f.url === 'string' && /^mailto:/i.test(f.url)) {
      invoke('open_external', { url: f.url }).then(null, function () { /* no mail program */ });
    }
  }

  live.showApproval = showApproval;
  live.approvalResult = approvalResult;

  live.signedOutHooks.push(function () {
    Object.keys(cards).forEach(function (id) {
      clearInterval(cards[id].timer);
      cards[id].el.remove();
    });
    cards = Object.create(null);
    seenCards = Object.create(null);
  });

  /* ---- reply speech ---- */

  var DEFAULT_RATE = 24000;
  var IDLE_AFTER_S = 0.5;
  var IDLE_LEAD_S = 0.35;
  var RUNNING_LEAD_S = 0.04;
  var SPEAK_TAIL_MS = 250;
  var ENV_FRAME_MS = 33;
  // What an audio buffer accepts; a rate outside it would fail every chunk.
  var MIN_RATE = 3000;
  var MAX_RATE = 768000;

  var replyOut = null;  // { ctx, gain }
  var ttsRate = DEFAULT_RATE;
  var nextTime = 0;
  var sources = [];
  var speakEndTimer = null;
  var rmsPeak = 0.08;

  function gainFor(st) {
    return st.speak ? st.volume : 0;
  }

  // Settings without a volume play at the default one.
  function setGain(gain) {
    if (!replyOut) return;
    var volume = gain === null || gain === undefined ? V.DEFAULTS.volume : gain;
    if (typeof volume === 'number') replyOut.gain.gain.value = volume;
  }

  function resume() {
    if (!replyOut || replyOut.ctx.state !== 'suspended') return;
    Promise.resolve(replyOut.ctx.resume()).then(null, function (e) { console.error(e); });
  }

  function audio() {
    if (!replyOut) {
      var Ctx = window.AudioContext || window.webkitAudioContext;
      var ctx = new Ctx();
      var gain = ctx.createGain();
      gain.connect(ctx.destination);
      replyOut = { ctx: ctx, gain: gain };
      setGain(gainFor(V.settings));
    }
    resume();
    return replyOut;
  }

  document.addEventListener('pointerdown', resume, true);

  function ttsMeta(frame) {
    var rate = frame ? frame.sample_rate : undefined;
    if (rate === undefined || rate === null || rate === 0) rate = DEFAULT_RATE;
    if (typeof rate !== 'number' || !isFinite(rate) || rate < MIN_RATE || rate > MAX_RATE) {
      console.warn('reply speech: sample rate ' + JSON.stringify(rate) + ' refused, still ' + ttsRate + ' Hz');
      return;
    }
    ttsRate = rate;
  }

  // One mouth opening per frame of about 33 ms, against a running peak.
  function envelope(floats, rate) {
    var size = Math.max(1, Math.round(rate * 0.033));
    var values = [];
    for (var at = 0; at < floats.length; at += size) {
      var end = Math.min(floats.length, at + size);
      var sum = 0;
      for (var i = at; i < end; i++) sum += floats[i] * floats[i];
      var rms = Math.sqrt(sum / (end - at));
      rmsPeak = Math.max(rms, rmsPeak * 0.995, 0.04);
      var norm = rms <= 0.012 ? 0 : (rms - 0.012) / (0.6 * rmsPeak - 0.012);
      var value = Math.min(1, Math.pow(Math.max(0, norm), 0.7) * 1.1);
      values.push(Math.round(value * 1000) / 1000);
    }
    return values;
  }

  function cancelSpeakEnd() {
    if (speakEndTimer !== null) clearTimeout(speakEndTimer);
    speakEndTimer = null;
  }

  function playPCM(bytes) {
    if (!V.settings.speak) return;
    var o = audio();
    var count = Math.floor(bytes.byteLength / 2);
    if (!count) return;
    var view = new DataView(bytes, 0, count * 2);
    var floats = new Float32Array(count);
    for (var i = 0; i < count; i++) floats[i] = view.getInt16(i * 2, true) / 32768;

    var rate = ttsRate;
    var buffer = o.ctx.createBuffer(1, count, rate);
    buffer.getChannelData(0).set(floats);
    var player = o.ctx.createBufferSource();
    player.buffer = buffer;
    player.connect(o.gain);

    // After a pause the output may be asleep (wireless headphones): give it
    // a lead-in; chunks of a running reply join without a gap.
    var now = o.ctx.currentTime;
    var idle = nextTime < now - IDLE_AFTER_S;
    var startAt = Math.max(now + (idle ? IDLE_LEAD_S : RUNNING_LEAD_S), nextTime);
    nextTime = startAt + count / rate;
    sources.push(player);
    player.onended = function () {
      var at = sources.indexOf(player);
      if (at >= 0) sources.splice(at, 1);
    };
    player.start(startAt);

    var latency = o.ctx.outputLatency || o.ctx.baseLatency || 0;
    emit('vonu-mouth-env', {
      start: Date.now() + (startAt - now) * 1000 + latency * 1000,
      frameMs: ENV_FRAME_MS,
      values: envelope(floats, rate),
    });
    setSpeaking(true);
    cancelSpeakEnd();
  }

  function scheduleSpeakEnd() {
    cancelSpeakEnd();
    var wait = replyOut ? Math.max(0, nextTime - replyOut.ctx.currentTime) * 1000 + SPEAK_TAIL_MS : 0;
    speakEndTimer = setTimeout(function () {
      speakEndTimer = null;
      setSpeaking(false);
    }, wait);
  }

  function stopAudio() {
    sources.forEach(function (player) {
      try { player.stop(); } catch (e) { /* already ended */ }
    });
    sources = [];
    nextTime = 0;
    cancelSpeakEnd();
    setSpeaking(false);
  }

  function setSpeaking(on) {
    var speaking = !!on;
    if (speaking === live.speaking) return;
    live.speaking = speaking;
    $('whereCard').setAttribute('data-speaking', speaking ? 'true' : 'false');
    showSpeaking();
    emit('vonu-speaking', speaking);
  }

  live.audio = audio;
  live.playPCM = playPCM;
  live.ttsMeta = ttsMeta;
  live.scheduleSpeakEnd = scheduleSpeakEnd;
  live.stopAudio = stopAudio;
  live.setSpeaking = setSpeaking;
  live.setGain = setGain;

  /* ---- voice turns ---- */

  var MIC_TAIL_MS = 120;
  var K_MIC_ASKED = 'vonu.app.micAsked';
  var micBtn = $('micBtn');
  var micSocket = null;   // the socket the running turn was started on
  var micCardEl = null;
  var micPressed = false;

  live.micOn = false;
  live.micBusy = false;
  live.micStopping = false;
  live.micStopWanted = false;
  live.micDiscard = false;
  live.awaitingVoice = false;

  function liveSocket() { return live.socket ? live.socket() : null; }
  function isOpen(ws) { return !!ws && ws.readyState === 1; }
  function logged(e) { console.error(e); }

  function paintMicBtn(on) {
    micBtn.classList.toggle('live', on);
    var label = t(on ? 'conv.listening' : 'conv.hold');
    micBtn.setAttribute('aria-label', label);
    micBtn.title = label;
  }

  function setListening(on) {
    live.listening = on;
    showSpeaking();
  }

  // The native side hands chunks over as array buffers; other shapes of
  // the same bytes are accepted too.
  function chunkBytes(data) {
    if (data instanceof ArrayBuffer) return data;
    if (ArrayBuffer.isView(data)) return data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
    if (Array.isArray(data)) return new Uint8Array(data).buffer;
    return null;
  }

  function micStart() {
    if (live.micOn || live.micBusy || live.micStopping) return;
    var ws = liveSocket();
    if (!isOpen(ws)) {
      V.toast(t('err.notConnected'), 'err');
      return;
    }
    live.micBusy = true;
    live.micStopWanted = false;
    live.micDiscard = false;
    micSocket = ws;
    var asked = epoch;
    function stale() { return liveSocket() !== ws || asked !== epoch; }

    function started() {
      live.micBusy = false;
      if (stale()) {
        micStop(true);
        return;
      }
      micCard();
      paintMicBtn(true);
      setListening(true);
      if (live.micStopWanted) micStop();
    }

    function failed(e) {
      live.micBusy = false;
      if (live.micOn) {
        live.micOn = false;
        // A turn the page already dropped is not ended on the service (see micStop).
        if (liveSocket() === ws && !live.micDiscard) live.send({ type: 'user_audio_end' });
      }
      var why = e && typeof e === 'object' && typeof e.message === 'string' ? e.message : e === null || e === undefined ? '' : String(e);
      V.toast(t('mic.start') + (why ? ' ' + why : ''), 'err');
    }

    ensureMic().then(function (granted) {
      if (!granted || stale()) {
        live.micBusy = false;
        return null;
      }
      interacted();
      if (live.audio) live.audio();
      if (live.stopAudio) live.stopAudio();
      if (live.busy && live.busy()) {
        live.send({ type: 'interrupt' });
        if (live.onDone) live.onDone();
      }
      var channel = new core.Channel();
      // A dropped turn's audio has nobody waiting for it (see micStop).
      channel.onmessage = function (data) {
        if (!live.micOn || live.micDiscard || liveSocket() !== ws || !isOpen(ws)) return;
        var bytes = chunkBytes(data);
        if (bytes) ws.send(bytes);
      };
      live.lastAskAt = Date.now();
      live.send({ type: 'user_audio_start', sample_rate: 16000, lang: 'auto' });
      live.micOn = true;
      return invoke('mic_start', { onChunk: channel }).then(started);
    }).then(null, failed);
  }

  function micStop(discard) {
    if (discard === true) live.micDiscard = true;
    if (live.micBusy) {
      live.micStopWanted = true;
      return;
    }
    if (!live.micOn || live.micStopping) return;
    live.micStopping = true;
    var ws = micSocket;
    invoke('mic_stop').then(null, logged).then(function () {
      // The capture's last chunk comes after the answer; it still belongs to the turn.
      setTimeout(function () {
        live.micOn = false;
        live.micStopping = false;
        // A discarded turn gets no "user_audio_end": the service would
        // transcribe and answer an utterance the page has dropped. Its
        // stream is abandoned; the next "user_audio_start" begins anew.
        if (live.micDiscard || liveSocket() !== ws || !isOpen(ws)) return;
        live.send({ type: 'user_audio_end' });
        live.awaitingVoice = true;
      }, MIC_TAIL_MS);
    });
    paintMicBtn(false);
    setListening(false);
  }

  function textEl(tag, key) {
    var el = document.createElement(tag);
    el.textContent = t(key);
    return el;
  }

  function micButton(key, primary, onClick) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = primary ? 'btn sm' : 'btn sec sm';
    b.textContent = t(key);
    b.addEventListener('click', onClick);
    return b;
  }

  function micAllow() {
    var asked = epoch;
    invoke('mic_request').then(function (status) {
      if (asked !== epoch) return;
      if (status === 'undetermined') V.toast(t('mic.noPrompt'), 'err');
      else if (status === 'granted') {
        micCard();
        V.toast(t('mic.granted'));
      } else micCard('denied');
    }, logged);
  }

  // At most one card; a kind other than "ask" or "denied" only removes it.
  function micCard(kind) {
    if (micCardEl) micCardEl.remove();
    micCardEl = null;
    if (kind !== 'ask' && kind !== 'denied') return;
    var ask = kind === 'ask';
    if (live.emptyState) live.emptyState(false);
    var card = document.createElement('div');
    card.className = 'mic-card';
    card.setAttribute('data-kind', kind);
    card.appendChild(textEl('h3', ask ? 'mic.title' : 'mic.denied'));
    card.appendChild(textEl('p', ask ? 'mic.body' : 'mic.deniedBody'));
    var row = document.createElement('div');
    row.className = 'mic-actions';
    row.appendChild(ask
      ? micButton('mic.allow', true, micAllow)
      : micButton('mic.open', true, function () { invoke('open_mic_settings').then(null, logged); }));
    row.appendChild(micButton('mic.later', false, function () {
      micCard();
      V.store(K_MIC_ASKED, '1');
    }));
    card.appendChild(row);
    $('msgs').appendChild(card);
    micCardEl = card;
    card.scrollIntoView({ block: 'nearest' });
  }

  function ensureMic() {
    // The system prompt may stay up long after the session ended; its card
    // must not outlive that session.
    var asked = epoch;
    function deniedCard() { if (asked === epoch) micCard('denied'); }
    return invoke('mic_permission').then(function (status) {
      if (status === 'granted') return true;
      if (status === 'undetermined') {
        return invoke('mic_request').then(function (answer) {
          if (answer === 'granted') return true;
          if (answer === 'undetermined') V.toast(t('mic.noPrompt'), 'err');
          else deniedCard();
          return false;
        });
      }
      invoke('show_dashboard').then(null, logged);
      deniedCard();
      invoke('open_mic_settings').then(null, logged);
      return false;
    });
  }

  live.micStart = micStart;
  live.micStop = micStop;
  live.ensureMic = ensureMic;
  live.micCard = micCard;
  // The sign-in's permission answer may come after the session ended.
  live.offerMic = function (kind) { if (V.token()) micCard(kind); };

  listen('talk-shortcut', function (state) {
    if (V.settings.talk_mode === 'toggle') {
      if (state !== 'down') return;
      if (live.micOn || live.micBusy) micStop();
      else micStart();
    } else if (state === 'down') micStart();
    else if (state === 'up') micStop();
  });

  // A capture that ended on its own (the device went away, the page
  // channel failed) ends the turn, so the page never shows a dead microphone.
  listen('vonu-listening', function (on) {
    setListening(on === true);
    if (on !== true && live.micOn && !live.micStopping) micStop();
  });

  // Only a press that began on the button ends there: a pointer that merely
  // crosses it must not cut short a turn held on the shortcut.
  micBtn.addEventListener('pointerdown', function () {
    micPressed = true;
    micStart();
  });
  ['pointerup', 'pointerleave', 'pointercancel'].forEach(function (name) {
    micBtn.addEventListener(name, function () {
      if (!micPressed) return;
      micPressed = false;
      micStop();
    });
  });

  live.settingsHooks.push(function () { paintMicBtn(micBtn.classList.contains('live')); });
  live.signedOutHooks.push(function () {
    micStop(true);
    micCard();
  });
  paintMicBtn(false);

  /* ---- signed in and out ---- */

  function signedIn() {
    el('loginView').hidden = true;
    showAccount();
    loadMe();
    runHooks(live.signedInHooks);
    V.refreshUsage();
    if (window.VonuWidgets && typeof VonuWidgets.start === 'function') VonuWidgets.start();
    invoke('mic_permission').then(function (status) {
      if (status === 'granted' || status === 'denied') V.store('vonu.app.micAsked', null);
      if (live.offerMic) {
        if (status === 'undetermined' && !V.load('vonu.app.micAsked')) live.offerMic('ask');
        else if (status === 'denied') live.offerMic('denied');
      }
    }, function () { /* no card */ });
  }

  // Every way out (a 401, the socket's 4001, the menu, another window) ends
  // here through "signed-out": the page is left as if nobody had signed in.
  function signedOut() {
    epoch++;
    me = null;
    stopPoll();
    runHooks(live.signedOutHooks);
    if (window.VonuWidgets && typeof VonuWidgets.reset === 'function') VonuWidgets.reset();
    if (emotion !== 'neutral') setEmotion('neutral');
    setMenu(false);
    $('menuUsage').textContent = '';
    showAccount();
    showLogin('');
  }

  listen('signed-out', signedOut);

  listen('token-changed', function () {
    runHooks(live.tokenHooks);
  });

  /* ---- the quiet update check ---- */

  // Once a launch, a while after it, at most once in 20 hours; it only tells,
  // installing is the user's choice in Settings. A failure leaves the time of
  // the last check alone, so the next launch tries again.
  var UPDATE_CHECK_AFTER_MS = 20000;
  var UPDATE_CHECK_EVERY_MS = 72000000;

  setTimeout(function () {
    if (V.load('qv.updates.auto') === '0') return;
    var last = Number(V.load('qv.updates.last')) || 0;
    if (Date.now() - last < UPDATE_CHECK_EVERY_MS) return;
    invoke('update_check').then(function (info) {
      V.store('qv.updates.last', String(Date.now()));
      if (info && info.available) V.toast(t('upd.toast', { v: info.version }));
    }, function () { /* quiet: the next launch tries again */ });
  }, UPDATE_CHECK_AFTER_MS);

  V.desk = {
    BORED_AFTER_MS: BORED_AFTER_MS,
    live: live,
    emoKey: emoKey,
    setEmotion: setEmotion,
    interacted: interacted,
    showAccount: showAccount,
    loadMe: loadMe,
    maskEmail: maskEmail,
    state: function () {
      return { emotion: emotion, boredNow: boredNow, lastInteraction: lastInteraction, me: me };
    },
  };

  document.documentElement.style.setProperty('--emotion-current', 'var(--emotion-neutral)');
  showEmotionLine();
  showAccount();
  loadProviders();
  if (V.token()) signedIn();
  else {
    if (window.VonuWidgets && typeof VonuWidgets.build === 'function') VonuWidgets.build();
    showLogin('');
  }
})();
