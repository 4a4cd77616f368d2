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
    $('whereChipText').textContent = t(chipText(st));
    $('menuMateText').textContent = t(mateOn ? 'menu.hide' : 'menu.show');
    showSpeaking();
    showEmotionLine();
    runHooks(live.settingsHooks, st);
    showAccount();
  });

  /* ---- account header and menu ---- */

  function showAccount() {
    var name = (me && me.username) || V.user() || t('tb.account');
    $('acctName').textContent = name;
    $('menuName').textContent = name;
    var initial = String(name).charAt(0).toUpperCase();
    $('acctAv').textContent = initial;
    $('menuAv').textContent = initial;
    $('menuSub').textContent = me ? (me.email || '') : t('menu.account');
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
    el('modeLink').textContent = t(code ? 'login.usePassword' : 'login.useCode');
    var btn = mfa || !code ? 'login.btn' : login.challenge ? 'login.verify' : 'login.sendCode';
    el('loginBtn').setAttribute('data-i18n', btn);
    el('loginBtn').textContent = t(btn);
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

  /* ---- reply speech ---- */

  /* ---- voice turns ---- */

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

  listen('signed-out', function () {
    epoch++;
    me = null;
    stopPoll();
    runHooks(live.signedOutHooks);
    if (window.VonuWidgets && typeof VonuWidgets.reset === 'function') VonuWidgets.reset();
    setMenu(false);
    showAccount();
    showLogin('');
  });

  listen('token-changed', function () {
    runHooks(live.tokenHooks);
  });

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
  else showLogin('');
})();
