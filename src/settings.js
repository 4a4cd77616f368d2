/* The Settings page: tabs, the controls with logic of their own (size,
   permissions, skills and calendar status, music app, shortcut recorder),
   the account forms and the updates box. Plain bindings are served by
   common.js. Loaded after i18n.js and common.js; publishes VonuSettings. */
(function () {
  'use strict';

  var V = window.Vonu;
  var $ = V.$;
  var t = V.t;
  var VERSION = '0.7.2';
  var TABS = ['general', 'desktop', 'talk', 'skills', 'account', 'about'];
  var MODIFIER_KEYS = ['Meta', 'Alt', 'Shift', 'Control', 'CapsLock', 'Fn', 'OS', 'Super', 'Hyper', 'AltGraph'];
  var SKILLS_DELAY_MS = 1500;
  var CALENDAR_DELAY_MS = 400;
  var K_UPD_AUTO = 'qv.updates.auto';
  var K_UPD_LAST = 'qv.updates.last';

  function noop() {}

  var state = {
    tab: 'general',
    recording: false,
    notif: 'undetermined',
    notifFailed: false,
    notifBusy: false,
    mic: null,
    calStatus: null,
    me: null,
    skills: null,  // [key, vars] last shown
    calendar: null // [key, vars] last shown, or '' for none
  };

  function setText(el, key, vars) {
    if (el) el.textContent = key ? t(key, vars) : '';
  }

  function show(el, on) {
    if (el) el.hidden = !on;
  }

  function currentWindow() {
    try { return window.__SHELL__.window.getCurrentWindow(); } catch (e) { return null; }
  }

  // The header moves the window, as a title bar does; its tabs stay buttons.
  function onDragStart(e) {
    var target = e.target && e.target.nodeType === 1 ? e.target : null;
    if (e.button !== 0 || !target || !target.closest('[data-shell-drag-region]') || target.closest('button')) return;
    var win = currentWindow();
    if (!win || typeof win.startDragging !== 'function') return;
    try { Promise.resolve(win.startDragging()).then(null, noop); } catch (err) { /* the window stays where it is */ }
  }

  function closeWindow() {
    var win = currentWindow();
    if (!win || typeof win.close !== 'function') return;
    try { Promise.resolve(win.close()).then(null, noop); } catch (e) { /* nothing to close */ }
  }

  /* ---- tabs ---- */

  function showTab(name) {
    if (TABS.indexOf(name) < 0) return;
    if (state.recording) endRecording();
    state.tab = name;
    V.$$('[data-tab]').forEach(function (b) {
      b.setAttribute('aria-selected', b.getAttribute('data-tab') === name ? 'true' : 'false');
      b.tabIndex = b.getAttribute('data-tab') === name ? 0 : -1;
    });
    V.$$('[data-pane]').forEach(function (p) { p.hidden = p.getAttribute('data-pane') !== name; });
    var pane = $('spane');
    if (pane) pane.scrollTop = 0;
    if (name === 'account') {
      V.refreshUsage();
      loadAccount();
    } else if (name === 'talk') {
      readMic();
    } else if (name === 'skills') {
      readSkillsStatus();
      readMusicApp();
      readCalendar();
    }
  }

  /* ---- size slider and desktop rows ---- */

  function paintScale(record) {
    var slider = $('scale');
    if (!slider || document.activeElement === slider) return;
    var scale = typeof record.scale === 'number' ? record.scale : 1;
    var value = Math.round(scale * 100);
    slider.value = String(value);
    $('scaleVal').textContent = value + '%';
  }

  function paintGlow(record) {
    var saver = !!record.battery_saver;
    $('glowSwitch').disabled = saver;
    $('glowRow').classList.toggle('dis', saver);
    setText($('glowSub'), saver ? 'desk.glowSaver' : 'desk.glowSub');
  }

  /* ---- notification permission ---- */

  function paintNotif() {
    var line = $('notifLine');
    var button = $('notifBtn');
    if (state.notifFailed) {
      setText(line, 'rem.notificationError');
    } else {
      setText(line, 'rem.permission.' + state.notif);
    }
    var ask = state.notif === 'undetermined' && !V.settings.notification_permission_asked;
    setText(button, ask ? 'rem.allow' : 'rem.openSettings');
    button.disabled = state.notifBusy;
  }

  function readNotif() {
    return V.invoke('notification_permission').then(function (answer) {
      state.notif = String(answer);
      state.notifFailed = false;
      paintNotif();
    }, function () {
      state.notifFailed = true;
      paintNotif();
    });
  }

  // The only place that raises the system prompt. The asked flag is stored
  // once the prompt has answered, so a prompt that failed can be asked again.
  function onNotifClick() {
    if (state.notifBusy) return;
    state.notifBusy = true;
    paintNotif();
    var ask = state.notif === 'undetermined' && !V.settings.notification_permission_asked;
    var step = ask
      ? V.invoke('notification_request').then(function () { return V.setSetting({ notification_permission_asked: true }); })
      : V.invoke('open_notification_settings');
    step.then(null, function () { V.toast(t('rem.notificationError'), 'err'); }).then(function () {
      state.notifBusy = false;
      return readNotif();
    });
  }

  /* ---- microphone ---- */

  function paintMic() {
    var s = state.mic;
    if (s === null) return;
    setText($('micLine'), s === 'granted' ? 'mic.granted' : s === 'undetermined' ? 'mic.undetermined' : 'mic.blocked');
    var button = $('micBtn');
    show(button, s !== 'granted');
    setText(button, s === 'undetermined' ? 'mic.allow' : 'mic.open');
  }

  function readMic() {
    return V.invoke('mic_permission').then(function (answer) {
      state.mic = String(answer);
      paintMic();
    }, noop);
  }

  function onMicClick() {
    if (state.mic === 'undetermined') V.invoke('mic_request').then(readMic, noop);
    else V.invoke('open_mic_settings').then(null, noop);
  }

  /* ---- skills link status ---- */

  function paintSkills(key, vars) {
    state.skills = [key, vars];
    setText($('skStatus'), key, vars);
  }

  function readSkillsStatus() {
    $('skillGroup').style.opacity = V.settings.skills_enabled ? '' : '0.45';
    if (!V.settings.skills_enabled) return paintSkills('sk.off');
    var sent = V.token();
    if (!sent) return paintSkills('sk.signedOut');
    paintSkills('sk.checking');
    // A direct request: its 401 signs nobody out.
    fetch(V.API + '/api/me/devices', { headers: { Authorization: 'Bearer ' + sent }, cache: 'no-store' })
      .then(function (res) {
        if (!res.ok) throw new Error('HTTP ' + res.status);
        return res.json();
      })
      .then(function (answer) {
        if (V.token() !== sent) return;
        var devices = answer && Array.isArray(answer.devices) ? answer.devices : [];
        if (!devices.length) return paintSkills('sk.notLinked');
        var names = devices.map(function (d) { return d && d.label !== undefined && d.label !== null ? String(d.label) : ''; });
        paintSkills('sk.linked', { name: names.join(', ') });
      })
      .then(null, function () {
        if (V.token() === sent) paintSkills('sk.notLinked');
      });
  }

  /* ---- music app ---- */

  function markMusic(value) {
    if (typeof value !== 'string') return;
    V.$$('[data-music]').forEach(function (b) {
      var on = b.getAttribute('data-music') === value ? 'true' : 'false';
      b.setAttribute('aria-checked', on);
      b.setAttribute('aria-pressed', on);
    });
  }

  function readMusicApp() {
    if (!V.token()) return;
    V.api('/api/me/music-app').then(function (answer) { markMusic(answer && answer.music_app); }, noop);
  }

  function onMusicClick(button) {
    var value = button.getAttribute('data-music');
    V.api('/api/me/music-app', { method: 'POST', body: { music_app: value } })
      .then(function (answer) { markMusic(answer && answer.music_app); }, noop);
  }

  /* ---- calendar sync ---- */

  function paintCalendar(key, vars) {
    state.calendar = [key, vars];
    setText($('calLine'), key, vars);
  }

  function hourMinute(last) {
    var when = new Date(typeof last === 'number' ? last : String(last));
    if (isNaN(when.getTime())) return '';
    try {
      var i18n = window.VonuI18n;
      return when.toLocaleTimeString(i18n ? i18n.locale() : 'en-US', { hour: 'numeric', minute: '2-digit' });
    } catch (e) {
      return '';
    }
  }

  function readCalendar() {
    $('calSwitch').setAttribute('aria-checked', V.settings.sync_calendar ? 'true' : 'false');
    if (!V.settings.sync_calendar) {
      paintCalendar('');
      show($('calHelp'), false);
      return;
    }
    V.invoke('calendar_permission').then(function (access) {
      if (!V.settings.sync_calendar) return;
      var denied = access === 'denied' || access === 'restricted' || access === 'writeonly';
      show($('calHelp'), denied);
      if (denied) return paintCalendar('sk.calDenied');
      var status = state.calStatus;
      if (access === 'undetermined') return paintCalendar('sk.calWaiting');
      if ((status && status.state === 'signedout') || !V.token()) return paintCalendar('sk.calSignIn');
      if (status && status.state === 'error') return paintCalendar('sk.calErr');
      if (status && status.last) return paintCalendar('sk.calGranted', { t: hourMinute(status.last) });
      paintCalendar('sk.calGrantedNever');
    }, noop);
  }

  // Its own clicks: "calendar-enable" only once the native side took the change.
  function onCalendarClick() {
    var on = !V.settings.sync_calendar;
    V.setSetting({ sync_calendar: on }).then(function (record) {
      if (on && record && record.sync_calendar === true) V.emit('calendar-enable', null);
    });
  }

  /* ---- account ---- */

  // Bumped by every sign-in and sign-out anywhere: form answers from before
  // belong to another session and are dropped.
  var session = 0;
  // Tokens these forms stored since the session began.
  var issued = {};

  function signedIn() {
    return !!V.token();
  }

  function loadAccount() {
    var sent = V.token();
    var at = session;
    if (!sent) {
      state.me = null;
      paintAccount();
      return;
    }
    V.api('/api/me').then(function (me) {
      if (at !== session || V.token() !== sent || !me || typeof me !== 'object') return;
      state.me = me;
      paintAccount();
    }, noop);
  }

  function accountName() {
    var me = state.me;
    return (me && (me.preferred_name || me.username)) || V.user() || '—';
  }

  function linkedAccount() {
    var me = state.me;
    return !!(me && (me.google || me.apple));
  }

  function setFormEnabled(form, on) {
    Array.prototype.forEach.call(form.querySelectorAll('input, button'), function (el) { el.disabled = !on; });
  }

  function paintNeedEmail(msg, need) {
    if (need) {
      msg.textContent = t('acct.needEmail');
      msg.className = 'fmsg';
      msg.setAttribute('data-need-email', '');
    } else if (msg.hasAttribute('data-need-email')) {
      msg.textContent = '';
      msg.removeAttribute('data-need-email');
    }
  }

  function paintAccount() {
    var signed = signedIn();
    var me = signed ? state.me : null;
    var name = signed ? accountName() : t('acct.signedOut');
    $('acctName').textContent = name;
    var first = signed && name !== '—' ? Array.from(name)[0] : '';
    $('acctAv').textContent = first ? first.toUpperCase() : '?';
    $('acctSub').textContent = signed ? ((me && me.email) || t('acct.noEmail')) : t('acct.signinHint');
    V.$$('.signed-only').forEach(function (el) { show(el, signed); });
    if (!signed) return;

    // Until the account is read, the forms wait without a verdict.
    var hasEmail = !!(me && me.email);
    [['userForm', 'userMsg'], ['passForm', 'passMsg']].forEach(function (ids) {
      setFormEnabled($(ids[0]), hasEmail);
      paintNeedEmail($(ids[1]), !!me && !hasEmail);
    });
    $('userNow').textContent = '@' + ((me && me.username) || V.user());

    var confirm = $('userConfirm');
    var linked = linkedAccount();
    var label = linked ? 'acct.pwOrEmail' : 'acct.curPass';
    if (confirm.type !== (linked ? 'text' : 'password')) confirm.type = linked ? 'text' : 'password';
    confirm.setAttribute('placeholder', t(label));
    confirm.setAttribute('aria-label', t(label));

    var callMe = $('callMe');
    if (document.activeElement !== callMe) callMe.value = (me && me.preferred_name) || '';
    var email = $('newEmail');
    if (!email.value && me && me.email) email.value = me.email;
    $('secureSub').textContent = t('acct.secureSub', { host: V.SERVER });
  }

  function paintUsage(usage) {
    var box = $('usageBox');
    if (box) box.innerHTML = V.usageHTML(usage, false);
  }

  function answerLine(msg, ok, text) {
    msg.removeAttribute('data-need-email');
    msg.textContent = text;
    msg.className = ok ? 'fmsg ok' : 'fmsg err';
  }

  // A service error shows its own message; anything else (no answer at all) the plain one.
  function failureText(e) {
    return e && typeof e.status === 'number' && e.message ? e.message : t('acct.failed');
  }

  function storeToken(token) {
    issued[token] = true;
    V.store(V.K_TOKEN, token);
    V.emit('token-changed', null);
  }

  // Posts one form; `done` runs with the answer unless it has gone stale.
  function post(path, body, msg, done) {
    var at = session;
    var sent = V.token();
    var fresh = function () {
      var now = V.token();
      return at === session && !!now && (now === sent || issued[now] === true);
    };
    return V.api(path, { method: 'POST', body: body }).then(function (answer) {
      if (!fresh()) return;
      done(answer && typeof answer === 'object' ? answer : {});
      answerLine(msg, true, t('acct.saved'));
    }, function (e) {
      if (fresh()) answerLine(msg, false, failureText(e));
    });
  }

  function keepAccount(answer) {
    if (answer && (answer.id !== undefined || answer.user_id !== undefined || answer.username !== undefined)) {
      state.me = answer;
    }
  }

  function onNameSubmit(e) {
    e.preventDefault();
    var msg = $('nameMsg');
    var name = $('callMe').value.trim();
    if (V.preferredNameBlocked(name)) return answerLine(msg, false, t('acct.nameReserved'));
    post('/api/me/preferred-name', { preferred_name: name }, msg, function (answer) {
      keepAccount(answer);
      $('callMe').blur();
      paintAccount();
      V.emit('account-changed', null);
    });
  }

  function onEmailSubmit(e) {
    e.preventDefault();
    var password = $('emailPass');
    post('/api/me/email', { email: $('newEmail').value.trim(), password: password.value }, $('emailMsg'), function (answer) {
      keepAccount(answer);
      password.value = '';
      paintAccount();
      V.emit('account-changed', null);
    });
  }

  // Only the account's own address counts as an e-mail confirmation; any
  // other text, at sign or not, is a password and is sent as one.
  function isAccountEmail(text) {
    var email = state.me && state.me.email;
    return typeof email === 'string' && email !== '' && text.indexOf('@') > 0 &&
      text.toLowerCase() === email.trim().toLowerCase();
  }

  function normalUsername(text) {
    return String(text).trim().replace(/^@/, '').toLowerCase();
  }

  function onUserSubmit(e) {
    e.preventDefault();
    var field = $('newUser');
    var confirm = $('userConfirm');
    var body = { username: normalUsername(field.value) };
    var typed = confirm.value;
    if (linkedAccount() && isAccountEmail(typed.trim())) body.confirm_email = typed.trim();
    else body.password = typed;
    post('/api/me/username', body, $('userMsg'), function (answer) {
      if (typeof answer.token === 'string' && answer.token) storeToken(answer.token);
      if (typeof answer.username === 'string') V.store(V.K_USER, answer.username);
      keepAccount(answer);
      field.value = '';
      confirm.value = '';
      paintAccount();
      V.emit('account-changed', null);
    });
  }

  function onPassSubmit(e) {
    e.preventDefault();
    var msg = $('passMsg');
    var fields = [$('passCur'), $('passNew'), $('passNew2')];
    if (fields[1].value !== fields[2].value) return answerLine(msg, false, t('acct.mismatch'));
    post('/api/me/password', { current: fields[0].value, new: fields[1].value }, msg, function (answer) {
      if (typeof answer.token === 'string' && answer.token) storeToken(answer.token);
      fields.forEach(function (f) { f.value = ''; });
    });
  }

  // Nothing typed into a form outlives the session it was typed for.
  function clearForms() {
    ['callMe', 'newEmail', 'emailPass', 'newUser', 'userConfirm', 'passCur', 'passNew', 'passNew2'].forEach(function (id) {
      $(id).value = '';
    });
    ['nameMsg', 'emailMsg', 'userMsg', 'passMsg'].forEach(function (id) {
      $(id).textContent = '';
      $(id).className = 'fmsg';
      $(id).removeAttribute('data-need-email');
    });
  }

  function newSession() {
    session++;
    issued = {};
    state.me = null;
    clearForms();
  }

  function onSecureClick() {
    V.invoke('open_external', { url: 'https://' + V.SERVER + '/app/' }).then(null, noop);
  }

  /* ---- talk-shortcut recorder ---- */

  function paintKeys() {
    var record = V.settings;
    var row = $('keyRow');
    var button = $('recordBtn');
    var off = !record.talk_enabled;
    row.classList.toggle('dis', off);
    button.disabled = off && !state.recording;
    if (state.recording) {
      setText(button, 'talk.cancel');
      $('keys').textContent = '…';
      return;
    }
    setText(button, 'talk.record');
    setText($('keyHint'), '');
    $('keys').textContent = record.talk_shortcut ? V.prettyKeys(record.talk_shortcut) : '—';
  }

  function startRecording() {
    state.recording = true;
    V.invoke('pause_shortcut', { paused: true }).then(null, noop);
    paintKeys();
    setText($('keyHint'), 'talk.recording');
  }

  // Every way out of a recording comes here, and resumes the shortcut.
  function endRecording() {
    if (!state.recording) return;
    state.recording = false;
    V.invoke('pause_shortcut', { paused: false }).then(null, noop);
    paintKeys();
  }

  // The key from the physical key code; the modifiers in the order Cmd, Ctrl, Alt, Shift.
  function accelerator(e) {
    var code = String(e.code || '');
    var m = /^Key([A-Z])$/.exec(code) || /^Digit([0-9])$/.exec(code);
    var key = m ? m[1] : code;
    var parts = [];
    if (e.metaKey) parts.push('Cmd');
    if (e.ctrlKey) parts.push('Ctrl');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    if (!parts.length && !/^F[0-9]{1,2}$/.test(key)) return null;
    return parts.concat([key]).join('+');
  }

  var saving = false;

  function onRecordKey(e) {
    e.preventDefault();
    e.stopPropagation();
    if (saving) return;
    if (e.key === 'Escape') return endRecording();
    if (MODIFIER_KEYS.indexOf(e.key) >= 0 || !e.code) return;
    var accel = accelerator(e);
    if (!accel) {
      setText($('keyHint'), 'talk.needMod');
      return;
    }
    saving = true;
    V.setSetting({ talk_shortcut: accel }).then(function (record) {
      saving = false;
      if (record && record.talk_shortcut === accel) V.toast(t('talk.saved'));
      endRecording();
    });
  }

  /* ---- updates ---- */

  var upd = { phase: 'idle', release: null, error: '' };

  function releaseVersion() {
    return upd.release && upd.release.version !== undefined && upd.release.version !== null ? String(upd.release.version) : '';
  }

  function paintUpdates() {
    var phase = upd.phase;
    var v = phase === 'latest' ? VERSION : releaseVersion();
    setText($('updState'), 'upd.' + phase, { v: v });
    var sub = $('updSub');
    if (phase === 'latest') setText(sub, 'upd.checkedNow');
    else if (phase === 'error') sub.textContent = upd.error.slice(0, 160);
    else sub.textContent = '';
    var button = $('updBtn');
    show(button, phase !== 'downloading');
    var label = phase === 'available' ? 'upd.install' : phase === 'ready' ? 'upd.restart' : 'upd.check';
    setText(button, label);
    button.className = phase === 'available' || phase === 'ready' ? 'btn sm' : 'btn sec sm';
    button.disabled = phase === 'checking';
    show($('updProgress'), phase === 'downloading');
    var notes = upd.release && typeof upd.release.notes === 'string' ? upd.release.notes : '';
    var withNotes = !!notes && (phase === 'available' || phase === 'downloading' || phase === 'ready');
    show($('updNotesRow'), withNotes);
    $('updNotes').textContent = withNotes ? notes : '';
    $('updAuto').setAttribute('aria-checked', V.load(K_UPD_AUTO) !== '0' ? 'true' : 'false');
  }

  function setPhase(phase, error) {
    upd.phase = phase;
    upd.error = error === undefined ? '' : String(error);
    paintUpdates();
  }

  function errorText(e) {
    return e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e);
  }

  function checkUpdates() {
    setPhase('checking');
    V.invoke('update_check').then(function (info) {
      upd.release = info && typeof info === 'object' ? info : null;
      V.store(K_UPD_LAST, String(Date.now()));
      setPhase(info && info.available ? 'available' : 'latest');
    }, function (e) { setPhase('error', errorText(e)); });
  }

  function installUpdate() {
    setPhase('downloading');
    $('updBar').style.width = '0%';
    $('updPct').textContent = '';
    V.invoke('update_install').then(function () { setPhase('ready'); }, function (e) { setPhase('error', errorText(e)); });
  }

  function onUpdateButton() {
    if (upd.phase === 'available') installUpdate();
    else if (upd.phase === 'ready') V.invoke('update_restart').then(null, function (e) { setPhase('error', errorText(e)); });
    else checkUpdates();
  }

  function onProgress(p) {
    if (!p || typeof p !== 'object') return;
    var downloaded = Number(p.downloaded) || 0;
    var total = p.total === null || p.total === undefined ? 0 : Number(p.total);
    var bar = $('updBar');
    var text = $('updPct');
    if (total) {
      var pct = Math.round(Math.min(100, downloaded * 100 / total));
      bar.style.width = pct + '%';
      text.textContent = pct + '%';
    } else {
      bar.style.width = '50%';
      text.textContent = Math.round(downloaded / 1048576) + ' MB';
    }
  }

  function applyStatus(s) {
    if (!s || typeof s !== 'object') return;
    if (s.ready !== undefined && s.ready !== null) {
      upd.release = { version: s.ready, notes: upd.release && upd.release.notes };
      setPhase('ready');
    } else if (s.installing === true) {
      setPhase('downloading');
    } else if (upd.phase === 'downloading') {
      setPhase('error', upd.error);
    } else {
      paintUpdates();
    }
  }

  function fromMenu() {
    showTab('about');
    if (upd.phase !== 'downloading' && upd.phase !== 'ready') checkUpdates();
  }

  function onAutoClick() {
    V.store(K_UPD_AUTO, V.load(K_UPD_AUTO) !== '0' ? '0' : null);
    paintUpdates();
  }

  /* ---- every settings record ---- */

  var skillsTimer = null;
  var calendarTimer = null;

  function onRecord(record) {
    document.title = t('set.title');
    $('version').textContent = t('about.version', { v: VERSION });
    paintAccount();
    paintKeys();
    paintGlow(record);
    paintScale(record);
    paintNotif();
    if (state.skills) setText($('skStatus'), state.skills[0], state.skills[1]);
    if (state.calendar) setText($('calLine'), state.calendar[0], state.calendar[1]);
    $('calSwitch').setAttribute('aria-checked', record.sync_calendar ? 'true' : 'false');
    $('skillGroup').style.opacity = record.skills_enabled ? '' : '0.45';
    paintMic();
    paintUpdates();
    readNotif();
    clearTimeout(skillsTimer);
    if (state.tab === 'skills') skillsTimer = setTimeout(readSkillsStatus, SKILLS_DELAY_MS);
    clearTimeout(calendarTimer);
    calendarTimer = setTimeout(readCalendar, CALENDAR_DELAY_MS);
  }

  /* ---- events ---- */

  function onClick(e) {
    var target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    if (!target || typeof target.closest !== 'function') return;
    var tab = target.closest('[data-tab]');
    if (tab) return showTab(tab.getAttribute('data-tab'));
    var music = target.closest('[data-music]');
    if (music) return onMusicClick(music);
  }

  // Fields that take typing; Escape there is the field's own.
  var TYPING = 'textarea, select, input:not([type="range"]):not([type="checkbox"]):not([type="radio"])';

  // Caught before anything else sees the key: recording, Escape, Ctrl+W.
  function onKeydownCapture(e) {
    if (state.recording) return onRecordKey(e);
    var field = e.target && e.target.nodeType === 1 && e.target.closest && e.target.closest(TYPING);
    if (e.key === 'Escape' && !field) {
      e.preventDefault();
      closeWindow();
    } else if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.code === 'KeyW') {
      e.preventDefault();
      closeWindow();
    }
  }

  var TAB_KEYS = { ArrowLeft: -1, ArrowRight: 1 };

  function onTabKey(e) {
    if (!(e.key in TAB_KEYS)) return;
    var at = TABS.indexOf(state.tab);
    var next = TABS[(at + TAB_KEYS[e.key] + TABS.length) % TABS.length];
    e.preventDefault();
    showTab(next);
    var button = document.querySelector('[data-tab="' + next + '"]');
    if (button) button.focus();
  }

  function onFocus() {
    readNotif();
    if (state.tab === 'talk') readMic();
    readCalendar();
  }

  $('notifBtn').addEventListener('click', onNotifClick);
  $('micBtn').addEventListener('click', onMicClick);
  $('calSwitch').addEventListener('click', onCalendarClick);
  $('calOpen').addEventListener('click', function () { V.invoke('open_calendar_settings').then(null, noop); });
  $('recordBtn').addEventListener('click', function () {
    if (state.recording) endRecording();
    else startRecording();
  });
  $('scale').addEventListener('input', function () { $('scaleVal').textContent = $('scale').value + '%'; });
  $('scale').addEventListener('change', function () { V.setSetting({ scale: Number($('scale').value) / 100 }); });
  $('nameForm').addEventListener('submit', onNameSubmit);
  $('emailForm').addEventListener('submit', onEmailSubmit);
  $('userForm').addEventListener('submit', onUserSubmit);
  $('passForm').addEventListener('submit', onPassSubmit);
  $('secureGo').addEventListener('click', onSecureClick);
  $('updBtn').addEventListener('click', onUpdateButton);
  $('updAuto').addEventListener('click', onAutoClick);
  document.querySelector('.tabs').addEventListener('keydown', onTabKey);
  document.addEventListener('click', onClick);
  document.addEventListener('mousedown', onDragStart);
  window.addEventListener('keydown', onKeydownCapture, true);
  window.addEventListener('focus', onFocus);
  window.addEventListener('pagehide', endRecording);
  window.addEventListener('beforeunload', endRecording);

  V.onUsage.push(paintUsage);
  V.onSettings.push(onRecord);

  V.listen('calendar-sync-status', function (status) {
    state.calStatus = status && typeof status === 'object' ? status : null;
    readCalendar();
  });
  V.listen('signed-in', function () {
    newSession();
    V.refreshUsage();
    loadAccount();
    readMusicApp();
  });
  V.listen('signed-out', function () {
    newSession();
    paintAccount();
  });
  V.listen('check-updates', fromMenu);
  V.listen('update-progress', onProgress);
  V.listen('update-status', applyStatus);

  paintUsage(V.usage);
  paintAccount();
  paintKeys();
  paintNotif();
  paintUpdates();
  $('version').textContent = t('about.version', { v: VERSION });
  readNotif();
  loadAccount();
  V.invoke('update_status').then(applyStatus, noop).then(function () {
    return V.invoke('update_ui_requested').then(function (asked) { if (asked === true) fromMenu(); }, noop);
  });

  window.VonuSettings = { VERSION: VERSION, showTab: showTab, state: state, updates: upd };
})();
