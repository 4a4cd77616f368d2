/* What the companion remembers: the memory widget of the grid and the
   "My memory" screen (the map, the days, what she made, privacy). Publishes
   `VonuMemory`; loaded after widgets.js. It has texts of its own in the
   three languages; the service's answers reach the page only as text. */
(function () {
  'use strict';

  var V = window.Vonu;

  var TEXTS = {
    en: {
      title: 'My memory', close: 'Close', tabMap: 'Map', tabDays: 'Days', tabMade: 'Made for you', tabPrivacy: 'Privacy',
      loading: 'Loading…', unavailable: "Memory isn't available right now.",
      empty: 'Nothing here yet. Zib will start remembering as you talk.',
      mapHint: 'Bigger bubbles are things Zib thinks about more. Drag to rearrange, click one to see it.',
      showFaded: 'Show faded memories', name: 'Name', summary: 'What Zib remembers', save: 'Save', saved: 'Saved',
      pin: 'Keep forever', unpin: 'Stop keeping forever', fade: 'Let it fade', restore: 'Bring it back', forget: 'Forget this',
      sure: 'Click again to forget for good', gravity: 'Importance', facts: 'Where it came from',
      sensitive: 'Private — Zib only brings it up if you do', forgetDay: 'Forget this whole day', copy: 'Copy', copied: 'Copied',
      noSummary: "(Zib hasn't written this day up yet)", pause: 'Zib remembers our chats',
      pauseSub: 'Turn this off and Zib stops writing anything new down.', paused: 'Memory is paused', resumed: 'Memory is on',
      export: 'Download everything',
      exportSub: 'A file with everything Zib remembers about you. It goes to your Downloads folder.',
      password: 'Your password', exportGo: 'Prepare download', exported: 'Saved to Downloads', deleteAll: 'Delete all my memory',
      deleteSub: "This erases everything and destroys the key. It can't be undone.", typeDelete: 'Type DELETE to confirm',
      deleteGo: 'Delete everything', deleted: 'All memory deleted.', wrongPw: 'That password is wrong.',
      failed: 'Something went wrong.', log: 'Who looked at your memory', logEmpty: 'Nothing yet.',
      counts: '{n} memories · {d} days · {c} made for you', wSub: '{n} memories', wPaused: 'paused', wTop: 'On her mind',
      wLatest: 'Latest day', wOpen: 'Open my memory', wToday: 'Today so far', wNoted: 'noted',
      wSleep: 'She sorts today into her map while she sleeps.', wPrivate: '🔒 a private note', wOff: "Memory isn't on yet.",
      wOffSub: 'When it is, the things Zib remembers about you show up here.', wNone: 'Nothing yet.',
      wNoneSub: "Talk with Zib and she'll start remembering."
    },
    es: {
      title: 'Mi memoria', close: 'Cerrar', tabMap: 'Mapa', tabDays: 'Días', tabMade: 'Hecho para ti', tabPrivacy: 'Privacidad',
      loading: 'Cargando…', unavailable: 'La memoria no está disponible ahora.',
      empty: 'Aún no hay nada. Zib empezará a recordar mientras hablan.',
      mapHint: 'Las burbujas más grandes son lo que Zib más piensa. Arrastra para ordenarlas y haz clic en una para verla.',
      showFaded: 'Mostrar recuerdos desvanecidos', name: 'Nombre', summary: 'Lo que Zib recuerda', save: 'Guardar', saved: 'Guardado',
      pin: 'Guardar para siempre', unpin: 'Dejar de guardar para siempre', fade: 'Dejar que se desvanezca', restore: 'Recuperarlo',
      forget: 'Olvidar esto', sure: 'Haz clic otra vez para olvidarlo del todo', gravity: 'Importancia', facts: 'De dónde viene',
      sensitive: 'Privado: Zib solo lo menciona si tú lo haces', forgetDay: 'Olvidar todo este día', copy: 'Copiar', copied: 'Copiado',
      noSummary: '(Zib aún no ha escrito este día)', pause: 'Zib recuerda nuestras charlas',
      pauseSub: 'Si lo apagas, Zib deja de anotar cosas nuevas.', paused: 'La memoria está en pausa', resumed: 'La memoria está activa',
      export: 'Descargar todo',
      exportSub: 'Un archivo con todo lo que Zib recuerda de ti. Se guarda en tu carpeta de Descargas.',
      password: 'Tu contraseña', exportGo: 'Preparar descarga', exported: 'Guardado en Descargas', deleteAll: 'Borrar toda mi memoria',
      deleteSub: 'Esto lo borra todo y destruye la clave. No se puede deshacer.', typeDelete: 'Escribe DELETE para confirmar',
      deleteGo: 'Borrarlo todo', deleted: 'Toda la memoria se ha borrado.', wrongPw: 'Esa contraseña es incorrecta.',
      failed: 'Algo salió mal.', log: 'Quién ha mirado tu memoria', logEmpty: 'Nada todavía.',
      counts: '{n} recuerdos · {d} días · {c} hechos para ti', wSub: '{n} recuerdos', wPaused: 'en pausa', wTop: 'En su mente',
      wLatest: 'Último día', wOpen: 'Abrir mi memoria', wToday: 'Hoy hasta ahora', wNoted: 'anotado',
      wSleep: 'Ordena el día en su mapa mientras duerme.', wPrivate: '🔒 una nota privada', wOff: 'La memoria aún no está activa.',
      wOffSub: 'Cuando lo esté, aquí aparecerá lo que Zib recuerda de ti.', wNone: 'Nada todavía.',
      wNoneSub: 'Habla con Zib y empezará a recordar.'
    },
    ja: {
      title: 'わたしの記憶', close: '閉じる', tabMap: 'マップ', tabDays: '日々', tabMade: 'あなたへ', tabPrivacy: 'プライバシー',
      loading: '読み込み中…', unavailable: '今は記憶を表示できません。',
      empty: 'まだ何もありません。話すうちにジブが覚えていきます。',
      mapHint: '大きな泡ほどジブがよく考えていることです。ドラッグで並べ替え、クリックで中身を見られます。',
      showFaded: '薄れた記憶も表示', name: '名前', summary: 'ジブが覚えていること', save: '保存', saved: '保存しました',
      pin: 'ずっと覚えておく', unpin: 'ずっと覚えておくのをやめる', fade: '薄れさせる', restore: '思い出させる', forget: 'これを忘れる',
      sure: 'もう一度クリックすると完全に忘れます', gravity: '大切さ', facts: 'どこから覚えたか',
      sensitive: '非公開 — あなたが話したときだけジブが触れます', forgetDay: 'この日をまるごと忘れる', copy: 'コピー', copied: 'コピーしました',
      noSummary: '(ジブはまだこの日をまとめていません)', pause: 'ジブが会話を覚える',
      pauseSub: 'オフにすると、ジブは新しいことを書き留めなくなります。', paused: '記憶を一時停止しました', resumed: '記憶はオンです',
      export: 'すべてダウンロード',
      exportSub: 'ジブがあなたについて覚えていることをすべて1つのファイルに。ダウンロードフォルダに保存されます。',
      password: 'パスワード', exportGo: 'ダウンロードを準備', exported: 'ダウンロードに保存しました', deleteAll: '記憶をすべて削除',
      deleteSub: 'すべてを消去し、鍵も破棄します。元に戻せません。', typeDelete: '確認のため DELETE と入力',
      deleteGo: 'すべて削除', deleted: '記憶をすべて削除しました。', wrongPw: 'パスワードが違います。',
      failed: '問題が発生しました。', log: '記憶を見た人', logEmpty: 'まだありません。',
      counts: '記憶{n}件 · {d}日 · 作品{c}件', wSub: '記憶{n}件', wPaused: '一時停止中', wTop: '気になっていること',
      wLatest: '最近の日', wOpen: 'わたしの記憶を開く', wToday: '今日これまで', wNoted: 'メモしました',
      wSleep: '今日のことは、眠っているあいだにマップへ整理します。', wPrivate: '🔒 非公開のメモ', wOff: '記憶はまだオンになっていません。',
      wOffSub: 'オンになると、ジブが覚えていることがここに表示されます。', wNone: 'まだ何もありません。',
      wNoneSub: 'ジブと話すと、覚えはじめます。'
    }
  };

  var TYPES = ['person', 'place', 'project', 'preference', 'event', 'joke', 'topic', 'creation'];
  var TABS = ['map', 'days', 'made', 'privacy'];
  var TAB_KEYS = { map: 'tabMap', days: 'tabDays', made: 'tabMade', privacy: 'tabPrivacy' };

  var REFRESH_MS = 300000;
  var AFTER_REPLY_MS = [7000, 16000, 40000];
  var FRESH_MS = 120000;
  // An armed two-click button falls back after this, so a stray click later forgets nothing.
  var ARM_MS = 4000;
  var LOG_SHOWN = 40;

  var HEAT_DECAY = 0.992;
  var HEAT_STOP = 0.04;
  var HEAT_TOUCH = 0.5;
  var STILL_STEPS = 300;
  var MOVE_SLOP_PX = 3;
  // Pairs of repulsion worked out per animation frame at most: a big map
  // spreads one step over several frames instead of stalling the page.
  var PAIR_BUDGET = 250000;

  function noop() {}
  function $(id) { return document.getElementById(id); }

  function lang() {
    var i18n = window.VonuI18n;
    return i18n && i18n.lang ? i18n.lang : 'en';
  }

  function locale() {
    var i18n = window.VonuI18n;
    return i18n && typeof i18n.locale === 'function' ? i18n.locale() : 'en-US';
  }

  function tr(key, vars) {
    var set = TEXTS[lang()] || TEXTS.en;
    var text = Object.prototype.hasOwnProperty.call(set, key) ? set[key]
      : Object.prototype.hasOwnProperty.call(TEXTS.en, key) ? TEXTS.en[key] : key;
    Object.keys(vars || {}).forEach(function (name) { text = text.replace('{' + name + '}', String(vars[name])); });
    return text;
  }

  // Elements from parts; strings become text nodes, never markup.
  function el(tag, attrs, kids) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      var v = attrs[k];
      if (v === null || v === undefined || v === false) return;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else if (k.indexOf('on') === 0) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v === true ? '' : String(v));
    });
    (kids || []).forEach(function (kid) {
      if (kid !== null && kid !== undefined && kid !== false) node.appendChild(typeof kid === 'string' ? document.createTextNode(kid) : kid);
    });
    return node;
  }

  var SVG_NS = 'http://www.w3.org/2000/svg';
  function svgEl(tag, attrs) {
    var node = document.createElementNS(SVG_NS, tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, String(attrs[k])); });
    return node;
  }

  function crossIcon() {
    var icon = svgEl('svg', { width: 16, height: 16, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
      'stroke-width': 2, 'stroke-linecap': 'round', 'aria-hidden': 'true', focusable: 'false' });
    icon.appendChild(svgEl('path', { d: 'M6 6l12 12M18 6 6 18' }));
    return icon;
  }

  function str(value) { return value === null || value === undefined ? '' : String(value); }
  function massOf(node) { return typeof node.mass === 'number' && isFinite(node.mass) ? node.mass : 0; }
  function typeOf(node) { return TYPES.indexOf(node && node.type) >= 0 ? node.type : 'topic'; }
  function isSensitive(item) { return !!item && item.sensitivity === 'sensitive'; }
  function listOf(answer, key) {
    return answer && Array.isArray(answer[key]) ? answer[key].filter(function (x) { return x && typeof x === 'object'; }) : [];
  }
  function countOf(status, key) {
    var n = status && status.counts ? Number(status.counts[key]) : 0;
    return isFinite(n) ? n : 0;
  }

  function dayLabel(day) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(str(day));
    try {
      if (!m) throw new Error('no day');
      var d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
      return d.toLocaleDateString(locale(), { weekday: 'short', month: 'short', day: 'numeric' });
    } catch (e) {
      return str(day);
    }
  }

  function noteTime(ts) {
    try { return new Date(Number(ts) * 1000).toLocaleTimeString(locale(), { hour: '2-digit', minute: '2-digit' }); } catch (e) { return ''; }
  }

  function logTime(ts) {
    try { return new Date(Number(ts) * 1000).toLocaleString(locale()); } catch (e) { return ''; }
  }

  function api(path, options) { return V.api('/api/memory/' + path, options); }
  function enc(part) { return encodeURIComponent(str(part)); }
  function failedToast() { V.toast(tr('failed'), 'err'); }

  /* ---- the widget ---- */

  var gen = 0; // raised on sign-out: a load of the old session stores nothing
  var wd = freshWidget();
  var freshTimer = 0;
  var pending = [];

  function freshWidget() {
    return { status: null, nodes: [], latest: null, today: null, seen: null, fresh: {}, off: false, loaded: false, busy: false };
  }

  function byWeight(a, b) {
    if (!!a.pinned !== !!b.pinned) return a.pinned ? -1 : 1;
    return massOf(b) - massOf(a);
  }

  function refresh() {
    if (!V.token() || wd.busy) return Promise.resolve();
    var mine = gen;
    var state = wd;
    var current = function () { return mine === gen; };
    state.busy = true;
    return api('status').then(function (status) {
      if (!current()) return null;
      state.status = status;
      state.off = false;
      var none = function () { return null; };
      return Promise.all([api('map').then(null, none), api('days').then(null, none)]).then(function (answers) {
        if (!current()) return null;
        state.nodes = listOf(answers[0], 'nodes').filter(function (n) { return !n.archived; }).sort(byWeight);
        var days = listOf(answers[1], 'days');
        state.latest = days[0] || null;
        if (!state.latest || state.latest.folded_at) {
          state.today = null;
          return null;
        }
        var day = state.latest.day;
        return api('days/' + enc(day)).then(function (detail) {
          if (!current()) return;
          var notes = listOf(detail, 'notes').slice().reverse();
          var now = Date.now();
          if (state.seen) notes.forEach(function (n) { if (state.seen.indexOf(str(n.id)) < 0) state.fresh[str(n.id)] = now; });
          state.seen = notes.map(function (n) { return str(n.id); });
          state.today = { day: day, notes: notes };
        }, function () {
          if (current()) state.today = null;
        });
      });
    }, function () {
      if (!current()) return;
      state.off = true;
      state.status = null;
    }).then(function () {
      if (!current()) return;
      state.busy = false;
      state.loaded = true;
      renderWidget();
    });
  }

  function widgetSize(body) {
    var cell = body.closest ? body.closest('.w') : null;
    return cell ? cell.getAttribute('data-size') : null;
  }

  function emptyBlock(title, sub) {
    return el('div', { class: 'wempty' }, [el('p', { class: 'wempty-title', text: title }), el('p', { class: 'cap', text: sub })]);
  }

  function noteRow(note, fresh) {
    return el('li', { class: 'mmw-note' + (fresh ? ' new' : '') }, [
      el('span', { class: 'mmw-note-text', text: note.sensitive ? tr('wPrivate') : str(note.text) }),
      el('span', { class: 'mmw-time', text: noteTime(note.ts) })
    ]);
  }

  // Drops fresh marks past their time and redraws when the next one ends.
  function liveFresh(now) {
    var left = [];
    Object.keys(wd.fresh).forEach(function (id) {
      if (now - wd.fresh[id] >= FRESH_MS) delete wd.fresh[id];
      else left.push(wd.fresh[id]);
    });
    clearTimeout(freshTimer);
    if (left.length) freshTimer = setTimeout(renderWidget, Math.min.apply(null, left) + FRESH_MS - now);
    return left.length > 0;
  }

  function renderWidget() {
    var body = $('memBody');
    if (!body) return;
    var sub = $('memSub');
    body.textContent = '';
    if (!wd.loaded) {
      if (sub) sub.textContent = '';
      body.appendChild(el('div', { class: 'mmw-sk' }, [el('div', { class: 'sk', style: 'width:80%' }), el('div', { class: 'sk', style: 'width:60%' })]));
      return;
    }
    if (wd.off) {
      if (sub) sub.textContent = '';
      body.appendChild(emptyBlock(tr('wOff'), tr('wOffSub')));
      return;
    }
    if (sub) {
      var line = tr('wSub', { n: countOf(wd.status, 'nodes') });
      if (wd.status && wd.status.paused) line += ' · ' + tr('wPaused');
      sub.textContent = line;
      if (liveFresh(Date.now())) {
        sub.appendChild(document.createTextNode(' '));
        sub.appendChild(el('span', { class: 'chip ok mmw-noted' }, [el('i'), tr('wNoted')]));
      }
    }
    var todayNotes = wd.today && wd.today.notes.length ? wd.today.notes : null;
    if (!wd.nodes.length && !wd.latest) {
      body.appendChild(emptyBlock(tr('wNone'), tr('wNoneSub')));
    } else {
      var size = widgetSize(body);
      var small = size === null || size === 's' || size === 'w2';
      if (todayNotes) {
        body.appendChild(el('h4', { class: 'mmw-h', text: tr('wToday') }));
        body.appendChild(el('ul', { class: 'mmw-notes' }, todayNotes.slice(0, small ? 3 : 6).map(function (n) {
          return noteRow(n, Object.prototype.hasOwnProperty.call(wd.fresh, str(n.id)));
        })));
        if (!wd.nodes.length) body.appendChild(el('p', { class: 'cap', text: tr('wSleep') }));
      }
      if (wd.nodes.length) {
        var shown = wd.nodes.slice(0, small ? 4 : 9);
        var most = Math.max.apply(null, shown.map(massOf).concat([1]));
        body.appendChild(el('h4', { class: 'mmw-h', text: tr('wTop') }));
        body.appendChild(el('div', { class: 'mmw-top' }, shown.map(function (n) {
          var fill = el('i');
          fill.style.width = Math.max(6, Math.round(massOf(n) / most * 100)) + '%';
          return el('button', { type: 'button', class: 'mmw-node t-' + typeOf(n), 'data-node': str(n.id),
            onclick: function () { open('map', n.id); } }, [
            el('span', { class: 'mm-dot' }),
            el('span', { class: 'mmw-name', text: (isSensitive(n) ? '🔒 ' : '') + str(n.name) + (n.pinned ? ' 📌' : '') }),
            el('span', { class: 'mmw-bar' }, [fill])
          ]);
        })));
      }
      if (wd.latest && !todayNotes) {
        body.appendChild(el('button', { type: 'button', class: 'mmw-latest', onclick: function () { open('days'); } }, [
          el('span', { class: 'mmw-h', text: tr('wLatest') + ' · ' + dayLabel(wd.latest.day) }),
          el('span', { class: 'mmw-summary', text: str(wd.latest.summary) || tr('noSummary') })
        ]));
      }
    }
    body.appendChild(el('button', { type: 'button', class: 'btn sec sm mmw-open', text: tr('wOpen'), onclick: function () { open('map'); } }));
  }

  /* ---- two-click buttons ---- */

  // The first click arms (the label asks), the second acts; armed, it
  // falls back after ARM_MS.
  function twoClick(label, sureLabel, action, cls) {
    var timer = 0;
    var button = el('button', { type: 'button', class: 'btn sec sm mm-danger ' + (cls || ''), text: label });
    function disarm() {
      clearTimeout(timer);
      button.classList.remove('armed');
      button.textContent = label;
    }
    button.addEventListener('click', function () {
      if (!button.classList.contains('armed')) {
        button.classList.add('armed');
        button.textContent = sureLabel;
        timer = setTimeout(disarm, ARM_MS);
        return;
      }
      disarm();
      action();
    });
    return button;
  }

  /* ---- the screen ---- */

  var scr = { root: null, body: null, tab: 'map', showFaded: false, sim: null, wantNode: null, seq: 0, tabs: {} };

  function onKey(e) {
    if (e.key !== 'Escape' || !scr.root) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    close();
  }

  function build() {
    var heading = el('h2', { id: 'mmTitle', class: 'mm-title', text: tr('title') });
    var tabs = el('div', { class: 'mm-tabs', role: 'tablist' });
    scr.tabs = {};
    TABS.forEach(function (name) {
      var b = el('button', { type: 'button', role: 'tab', class: 'mm-tab', 'data-tab': name, text: tr(TAB_KEYS[name]),
        onclick: function () {
          scr.wantNode = null;
          switchTab(name);
        } });
      scr.tabs[name] = b;
      tabs.appendChild(b);
    });
    var closeBtn = el('button', { type: 'button', class: 'ibtn mm-close', 'aria-label': tr('close'), title: tr('close'), onclick: close },
      [crossIcon()]);
    scr.body = el('div', { class: 'mm-body' });
    scr.root = el('div', { class: 'mm-screen', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'mmTitle' }, [
      el('div', { class: 'mm-head', 'data-shell-drag-region': true }, [heading, tabs, closeBtn]),
      el('div', { class: 'mm-scroll' }, [scr.body])
    ]);
    document.body.appendChild(scr.root);
    document.addEventListener('keydown', onKey, true);
    closeBtn.focus();
  }

  function open(tab, nodeId) {
    scr.wantNode = nodeId === undefined || nodeId === null ? null : String(nodeId);
    if (!scr.root) build();
    switchTab(TABS.indexOf(tab) >= 0 ? tab : 'map');
  }

  function close() {
    stopSim();
    scr.seq++;
    if (scr.root) scr.root.remove();
    scr.root = null;
    scr.body = null;
    document.removeEventListener('keydown', onKey, true);
    return refresh();
  }

  function note(key) { return el('p', { class: 'mm-note', text: tr(key) }); }

  function switchTab(name) {
    stopSim();
    scr.tab = name;
    var mine = ++scr.seq;
    var alive = function () { return !!scr.root && scr.seq === mine; };
    TABS.forEach(function (t) {
      var on = t === name ? 'true' : 'false';
      scr.tabs[t].setAttribute('aria-selected', on);
      scr.tabs[t].setAttribute('aria-pressed', on);
    });
    scr.body.textContent = '';
    scr.body.appendChild(note('loading'));
    var renderers = { map: renderMap, days: renderDays, made: renderMade, privacy: renderPrivacy };
    return Promise.resolve().then(function () { return renderers[name](alive); }).then(null, function (e) {
      if (!alive()) return;
      if (e) console.error(e);
      fill(el('p', { class: 'mm-note mm-error', text: tr('unavailable') }));
    });
  }

  function fill() {
    scr.body.textContent = '';
    Array.prototype.forEach.call(arguments, function (kid) { if (kid) scr.body.appendChild(kid); });
  }

  function redraw(name) { if (scr.root && scr.tab === name) switchTab(name); }

  function emptyState() { return el('div', { class: 'mm-empty' }, [el('p', { text: tr('empty') })]); }

  /* ---- map tab ---- */

  function radius(mass) { return Math.max(9, Math.min(36, 7 + 5 * Math.sqrt(Math.max(0, mass)))); }

  function canvas(panelWidth) {
    var w = Math.max(360, panelWidth > 0 ? panelWidth : 640);
    return { W: w, H: Math.max(360, Math.min(620, Math.round(0.72 * w))) };
  }

  function reducedMotion() {
    try { return window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { return false; }
  }

  function todaySection() {
    var notes = wd.today && wd.today.notes.length ? wd.today.notes : null;
    if (!notes) return null;
    return el('section', { class: 'mm-card mm-today' }, [
      el('h3', { text: tr('wToday') }),
      el('ul', { class: 'mmw-notes' }, notes.map(function (n) { return noteRow(n, false); })),
      el('p', { class: 'cap', text: tr('wSleep') })
    ]);
  }

  function renderMap(alive) {
    var none = function () { return null; };
    return Promise.all([api('map?include_archived=' + (scr.showFaded ? 'true' : 'false')), api('status').then(null, none)])
      .then(function (answers) {
        if (!alive()) return;
        var status = answers[1];
        var counts = status ? el('p', { class: 'cap mm-counts', text: tr('counts',
          { n: countOf(status, 'nodes'), d: countOf(status, 'days'), c: countOf(status, 'creations') }) }) : null;
        var nodes = listOf(answers[0], 'nodes');
        if (!nodes.length) {
          fill(counts, todaySection() || emptyState());
          return;
        }
        var faded = el('input', { type: 'checkbox' });
        faded.checked = scr.showFaded;
        faded.addEventListener('change', function () {
          scr.showFaded = faded.checked;
          redraw('map');
        });
        var graph = el('div', { class: 'mm-graph' });
        var side = el('aside', { class: 'mm-side' }, [el('p', { class: 'cap', text: tr('mapHint') })]);
        fill(counts,
          el('div', { class: 'mm-toprow' }, [el('p', { class: 'cap', text: tr('mapHint') }),
            el('label', { class: 'mm-check' }, [faded, ' ', tr('showFaded')])]),
          el('div', { class: 'mm-mapwrap' }, [graph, side]));
        drawGraph(graph, side, nodes, listOf(answers[0], 'edges'));
      });
  }

  function drawGraph(graph, side, list, edgeList) {
    var size = canvas(graph.getBoundingClientRect().width);
    var W = size.W;
    var H = size.H;
    var svg = svgEl('svg', { class: 'mm-svg', viewBox: '0 0 ' + W + ' ' + H, role: 'group', 'aria-label': tr('tabMap') });
    var edgeLayer = svgEl('g', { class: 'mm-edges' });
    var nodeLayer = svgEl('g', { class: 'mm-nodes' });
    svg.appendChild(edgeLayer);
    svg.appendChild(nodeLayer);
    var N = list.length;
    var byId = Object.create(null);
    var nodes = list.map(function (item, i) {
      var r = radius(massOf(item));
      var sens = isSensitive(item);
      var g = svgEl('g', { class: 'mm-node t-' + typeOf(item) + (item.pinned ? ' pin' : '') + (item.archived ? ' faded' : '') + (sens ? ' sens' : ''),
        tabindex: 0, role: 'button', 'data-node': str(item.id) });
      g.setAttribute('aria-label', str(item.name));
      g.appendChild(svgEl('circle', { r: r }));
      var label = svgEl('text', { 'text-anchor': 'middle', dy: r + 13 });
      label.textContent = (sens ? '🔒 ' : '') + str(item.name);
      g.appendChild(label);
      nodeLayer.appendChild(g);
      var n = { id: str(item.id), item: item, r: r, el: g, vx: 0, vy: 0, fx: 0, fy: 0,
        at: '', x: W / 2 + 0.3 * W * Math.cos(2 * Math.PI * i / N), y: H / 2 + 0.3 * H * Math.sin(2 * Math.PI * i / N) };
      byId[n.id] = n;
      return n;
    });
    var edges = [];
    edgeList.forEach(function (e) {
      var a = byId[str(e.from_id)];
      var b = byId[str(e.to_id)];
      if (!a || !b) return;
      var line = svgEl('line', {});
      edgeLayer.appendChild(line);
      edges.push({ a: a, b: b, el: line, at: '' });
    });
    graph.appendChild(svg);
    var sim = { svg: svg, nodes: nodes, edges: edges, W: W, H: H, heat: 1, drag: null, raf: 0, row: 0,
      still: reducedMotion(), stillLeft: 0, steps: 0, frames: 0, frameWork: 0, maxWork: 0, selected: null, side: side };
    scr.sim = sim;
    nodes.forEach(function (n) { wireNode(sim, n); });
    if (sim.still) {
      sim.stillLeft = STILL_STEPS;
      runStill(sim);
    } else {
      paint(sim);
      startSim(sim);
    }
    if (scr.wantNode !== null && byId[scr.wantNode]) select(sim, byId[scr.wantNode]);
  }

  // Repulsion rows from sim.row on, whole rows up to `budget` pairs; true
  // when the step is complete (springs, centring and the move done too).
  function advance(sim, budget) {
    var nodes = sim.nodes;
    var N = nodes.length;
    var work = 0;
    while (sim.row < N && work + (N - 1 - sim.row) <= budget) {
      var a = nodes[sim.row];
      for (var j = sim.row + 1; j < N; j++) {
        var b = nodes[j];
        var dx = a.x - b.x;
        var dy = a.y - b.y;
        var d2 = dx * dx + dy * dy + 0.01;
        var s = a.r + b.r + 40;
        var f = Math.min(40, 1.1 * s * s / d2);
        var d = Math.sqrt(d2);
        var px = f * dx / d;
        var py = f * dy / d;
        a.fx += px; a.fy += py;
        b.fx -= px; b.fy -= py;
      }
      work += N - 1 - sim.row;
      sim.row++;
    }
    sim.frameWork += work;
    if (sim.row < N) return false;
    finishStep(sim);
    return true;
  }

  function finishStep(sim) {
    sim.edges.forEach(function (e) {
      var dx = e.b.x - e.a.x;
      var dy = e.b.y - e.a.y;
      var d = Math.sqrt(dx * dx + dy * dy) + 0.01;
      var f = 0.02 * (d - (e.a.r + e.b.r + 80));
      e.a.fx += f * dx / d; e.a.fy += f * dy / d;
      e.b.fx -= f * dx / d; e.b.fy -= f * dy / d;
    });
    var W = sim.W;
    var H = sim.H;
    sim.nodes.forEach(function (n) {
      var vx = n.vx + n.fx + (W / 2 - n.x) * 0.0022;
      var vy = n.vy + n.fy + (H / 2 - n.y) * 0.0022;
      n.fx = 0;
      n.fy = 0;
      if (sim.drag && sim.drag.node === n) {
        n.vx = 0;
        n.vy = 0;
        return;
      }
      n.vx = vx * 0.82;
      n.vy = vy * 0.82;
      n.x = clamp(n.x + n.vx * sim.heat, n.r + 4, W - n.r - 4);
      n.y = clamp(n.y + n.vy * sim.heat, n.r + 4, H - n.r - 18);
    });
    sim.row = 0;
    sim.steps++;
  }

  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }

  // A write of the same figures still repaints the whole map, so unmoved
  // nodes and edges keep their attributes.
  function paint(sim) {
    sim.edges.forEach(function (e) {
      var x1 = e.a.x.toFixed(1);
      var y1 = e.a.y.toFixed(1);
      var x2 = e.b.x.toFixed(1);
      var y2 = e.b.y.toFixed(1);
      var at = x1 + ',' + y1 + ',' + x2 + ',' + y2;
      if (at === e.at) return;
      e.at = at;
      e.el.setAttribute('x1', x1);
      e.el.setAttribute('y1', y1);
      e.el.setAttribute('x2', x2);
      e.el.setAttribute('y2', y2);
    });
    sim.nodes.forEach(function (n) {
      var at = 'translate(' + n.x.toFixed(1) + ',' + n.y.toFixed(1) + ')';
      if (at === n.at) return;
      n.at = at;
      n.el.setAttribute('transform', at);
    });
  }

  // A whole row always fits, however big the map.
  function budgetFor(sim) { return Math.max(PAIR_BUDGET, sim.nodes.length); }

  function endFrame(sim) {
    sim.frames++;
    if (sim.frameWork > sim.maxWork) sim.maxWork = sim.frameWork;
    sim.frameWork = 0;
  }

  function frame(sim) {
    sim.raf = 0;
    if (scr.sim !== sim) return;
    if (advance(sim, budgetFor(sim))) {
      paint(sim);
      sim.heat *= HEAT_DECAY;
    }
    endFrame(sim);
    if (sim.heat < HEAT_STOP && !sim.drag && sim.row === 0) return;
    sim.raf = requestAnimationFrame(function () { frame(sim); });
  }

  function startSim(sim) {
    if (!sim.raf && scr.sim === sim) sim.raf = requestAnimationFrame(function () { frame(sim); });
  }

  // Reduced motion: the steps run under the same budget without drawing,
  // then the map is painted once.
  function runStill(sim) {
    sim.raf = 0;
    if (scr.sim !== sim) return;
    while (sim.stillLeft > 0) {
      if (!advance(sim, budgetFor(sim) - sim.frameWork)) break;
      sim.stillLeft--;
    }
    endFrame(sim);
    if (sim.stillLeft > 0) {
      sim.raf = requestAnimationFrame(function () { runStill(sim); });
      return;
    }
    paint(sim);
  }

  function stopSim() {
    var sim = scr.sim;
    scr.sim = null;
    if (sim && sim.raf) cancelAnimationFrame(sim.raf);
    if (sim) sim.raf = 0;
  }

  function toView(sim, e) {
    var m = sim.svg.getScreenCTM();
    if (!m) return null;
    var p = sim.svg.createSVGPoint();
    p.x = e.clientX;
    p.y = e.clientY;
    return p.matrixTransform(m.inverse());
  }

  function touched(sim) {
    sim.heat = Math.max(sim.heat, HEAT_TOUCH);
    if (sim.still) {
      if (!sim.stillLeft) paint(sim);
    } else {
      startSim(sim);
    }
  }

  function wireNode(sim, n) {
    n.el.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      try { n.el.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      sim.drag = { node: n, id: e.pointerId, x: e.clientX, y: e.clientY, moved: false };
      if (!sim.still) startSim(sim);
    });
    n.el.addEventListener('pointermove', function (e) {
      var drag = sim.drag;
      if (!drag || drag.node !== n || drag.id !== e.pointerId) return;
      if (Math.abs(e.clientX - drag.x) > MOVE_SLOP_PX || Math.abs(e.clientY - drag.y) > MOVE_SLOP_PX) drag.moved = true;
      var p = toView(sim, e);
      if (p) {
        n.x = clamp(p.x, n.r + 4, sim.W - n.r - 4);
        n.y = clamp(p.y, n.r + 4, sim.H - n.r - 18);
      }
      touched(sim);
    });
    function release(e) {
      var drag = sim.drag;
      if (!drag || drag.node !== n || drag.id !== e.pointerId) return;
      sim.drag = null;
      if (drag.moved) touched(sim);
      else if (e.type === 'pointerup') select(sim, n);
    }
    n.el.addEventListener('pointerup', release);
    n.el.addEventListener('pointercancel', release);
    n.el.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      select(sim, n);
    });
  }

  function select(sim, n) {
    sim.selected = n;
    sim.nodes.forEach(function (m) { m.el.classList.toggle('sel', m === n); });
    sim.edges.forEach(function (e) { e.el.classList.toggle('hot', e.a === n || e.b === n); });
    showNode(sim, n);
  }

  function showNode(sim, n) {
    var side = sim.side;
    side.textContent = '';
    side.appendChild(note('loading'));
    var stillHere = function () { return scr.sim === sim && sim.selected === n; };
    api('nodes/' + enc(n.id)).then(function (detail) {
      if (stillHere()) fillSide(side, n, detail || {});
    }, function () {
      if (!stillHere()) return;
      side.textContent = '';
      side.appendChild(el('p', { class: 'mm-note mm-error', text: tr('failed') }));
    });
  }

  function fillSide(side, n, detail) {
    var id = n.id;
    var name = el('input', { type: 'text', class: 'mm-field', maxlength: 120, 'aria-label': tr('name') });
    name.value = str(detail.name);
    var summary = el('textarea', { class: 'mm-field', rows: 4, maxlength: 500, 'aria-label': tr('summary') });
    summary.value = str(detail.summary);
    var mass = typeof detail.mass === 'number' && isFinite(detail.mass) ? detail.mass : 0;
    var bar = el('i');
    bar.style.width = Math.max(0, Math.min(100, Math.round(mass / 8 * 100))) + '%';
    var patch = function (body) { return api('nodes/' + enc(id), { method: 'PATCH', body: body }); };
    var again = function () {
      scr.wantNode = id;
      redraw('map');
    };
    var save = el('button', { type: 'button', class: 'btn sm mm-save', text: tr('save'), onclick: function () {
      patch({ name: name.value, summary: summary.value }).then(function () { V.toast(tr('saved')); }, function (e) {
        V.toast(e && e.message ? e.message : tr('failed'), 'err');
      });
    } });
    var pin = el('button', { type: 'button', class: 'btn sec sm mm-pin', text: tr(detail.pinned ? 'unpin' : 'pin'), onclick: function () {
      patch({ pinned: !detail.pinned }).then(again, failedToast);
    } });
    var fade = el('button', { type: 'button', class: 'btn sec sm mm-fade', text: tr(detail.archived ? 'restore' : 'fade'), onclick: function () {
      patch({ archived: !detail.archived }).then(again, failedToast);
    } });
    var forget = twoClick(tr('forget'), tr('sure'), function () {
      api('nodes/' + enc(id), { method: 'DELETE' }).then(function () {
        scr.wantNode = null;
        redraw('map');
      }, failedToast);
    }, 'mm-forget');
    var facts = Array.isArray(detail.facts) ? detail.facts.filter(function (f) { return f && typeof f === 'object'; }) : [];
    side.textContent = '';
    [
      el('h4', { class: 'mm-h', text: tr('name') }), name,
      el('h4', { class: 'mm-h', text: tr('summary') }), summary,
      isSensitive(detail) ? el('p', { class: 'cap mm-sens', text: '🔒 ' + tr('sensitive') }) : null,
      el('h4', { class: 'mm-h', text: tr('gravity') }), el('div', { class: 'mm-gravity' }, [bar]),
      el('div', { class: 'mm-actions' }, [save, pin, fade, forget]),
      facts.length ? el('h4', { class: 'mm-h', text: tr('facts') }) : null,
      facts.length ? el('ul', { class: 'mm-facts' }, facts.map(function (f) {
        return el('li', { text: str(f.text) + ' · ' + str(f.day) });
      })) : null
    ].forEach(function (kid) { if (kid) side.appendChild(kid); });
  }

  /* ---- days and made tabs ---- */

  function card(headKids, onOpen) {
    var box = el('div', { class: 'mm-content' });
    var head = el('button', { type: 'button', class: 'mm-cardhead', 'aria-expanded': 'false' }, headKids);
    var root = el('section', { class: 'mm-card' }, [head, box]);
    head.addEventListener('click', function () {
      if (root.classList.contains('open')) {
        root.classList.remove('open');
        head.setAttribute('aria-expanded', 'false');
        box.textContent = '';
        return;
      }
      onOpen().then(function (kids) {
        if (!kids || !root.isConnected) return;
        box.textContent = '';
        kids.forEach(function (k) { if (k) box.appendChild(k); });
        root.classList.add('open');
        head.setAttribute('aria-expanded', 'true');
      }, failedToast);
    });
    return root;
  }

  function renderDays(alive) {
    return api('days').then(function (answer) {
      if (!alive()) return;
      var days = listOf(answer, 'days');
      if (!days.length) {
        fill(emptyState());
        return;
      }
      fill.apply(null, days.map(function (d) {
        var title = dayLabel(d.day) + (d.mood ? ' · ' + str(d.mood) : '');
        return card([el('span', { class: 'mm-cardtitle', text: title }),
          el('span', { class: 'mm-cardsub', text: str(d.summary) || tr('noSummary') })], function () {
          return api('days/' + enc(d.day)).then(function (detail) {
            return [el('pre', { class: 'mm-pre', text: str(detail && detail.page) }),
              twoClick(tr('forgetDay'), tr('sure'), function () {
                api('days/' + enc(d.day), { method: 'DELETE' }).then(function () { redraw('days'); }, failedToast);
              }, 'mm-forget')];
          });
        });
      }));
    });
  }

  function copyText(text) {
    function fallback() {
      var area = el('textarea', { class: 'mm-hidden', 'aria-hidden': 'true' });
      area.value = text;
      document.body.appendChild(area);
      area.select();
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      area.remove();
      if (ok) V.toast(tr('copied'));
      else failedToast();
    }
    var clip = navigator.clipboard;
    if (!clip || typeof clip.writeText !== 'function') {
      fallback();
      return;
    }
    clip.writeText(text).then(function () { V.toast(tr('copied')); }, fallback);
  }

  function renderMade(alive) {
    return api('creations').then(function (answer) {
      if (!alive()) return;
      var made = listOf(answer, 'creations');
      if (!made.length) {
        fill(emptyState());
        return;
      }
      fill.apply(null, made.map(function (c) {
        var title = str(c.title) + ' · ' + str(c.kind) + ' · ' + dayLabel(c.day);
        return card([el('span', { class: 'mm-cardtitle', text: title })], function () {
          return api('creations/' + enc(c.id)).then(function (detail) {
            var text = str(detail && detail.text);
            return [el('pre', { class: 'mm-pre', text: text }),
              el('div', { class: 'mm-actions' }, [
                el('button', { type: 'button', class: 'btn sec sm mm-copy', text: tr('copy'), onclick: function () { copyText(text); } }),
                twoClick(tr('forget'), tr('sure'), function () {
                  api('creations/' + enc(c.id), { method: 'DELETE' }).then(function () { redraw('made'); }, failedToast);
                }, 'mm-forget')
              ])];
          });
        });
      }));
    });
  }

  /* ---- privacy tab ---- */

  function wrongOr(e) { V.toast(tr(e && e.status === 403 ? 'wrongPw' : 'failed'), 'err'); }

  function renderPrivacy(alive) {
    return Promise.all([api('status'), api('access-log')]).then(function (answers) {
      if (!alive()) return;
      var status = answers[0] || {};
      var toggle = el('button', { type: 'button', class: 'mm-switch', role: 'switch', 'aria-label': tr('pause') });
      var showPaused = function (paused) { toggle.setAttribute('aria-checked', paused ? 'false' : 'true'); };
      showPaused(!!status.paused);
      toggle.addEventListener('click', function () {
        var pauseNow = toggle.getAttribute('aria-checked') === 'true';
        api('pause', { method: 'POST', body: { paused: pauseNow } }).then(function (answer) {
          var paused = !!(answer && answer.paused);
          showPaused(paused);
          V.toast(tr(paused ? 'paused' : 'resumed'));
        }, failedToast);
      });

      var pw = el('input', { type: 'password', class: 'mm-field mm-export-pw', autocomplete: 'current-password', 'aria-label': tr('password'),
        placeholder: tr('password') });
      var go = el('button', { type: 'button', class: 'btn sm mm-export', text: tr('exportGo') });
      go.addEventListener('click', function () {
        go.disabled = true;
        api('export', { method: 'POST', body: { password: pw.value } }).then(function (answer) {
          return api('export/' + enc(answer && answer.token));
        }).then(function (whole) {
          return V.invoke('save_download', { name: 'my-memory.json', contents: JSON.stringify(whole, null, 2) });
        }).then(function () {
          pw.value = '';
          V.toast(tr('exported'));
        }, wrongOr).then(function () { go.disabled = false; });
      });

      var delPw = el('input', { type: 'password', class: 'mm-field mm-delete-pw', autocomplete: 'current-password', 'aria-label': tr('password'),
        placeholder: tr('password') });
      var confirmField = el('input', { type: 'text', class: 'mm-field mm-confirm', autocomplete: 'off', spellcheck: 'false',
        placeholder: tr('typeDelete'), 'aria-label': tr('typeDelete') });
      var del = el('button', { type: 'button', class: 'btn sm mm-delete', text: tr('deleteGo') });
      del.addEventListener('click', function () {
        api('delete-all', { method: 'POST', body: { password: delPw.value, confirm: confirmField.value } }).then(function () {
          V.toast(tr('deleted'));
          delPw.value = '';
          confirmField.value = '';
          refresh();
        }, wrongOr);
      });

      var log = listOf(answers[1], 'log');
      fill(
        el('section', { class: 'mm-card mm-row' }, [
          el('div', {}, [el('h3', { text: tr('pause') }), el('p', { class: 'cap', text: tr('pauseSub') })]), toggle]),
        el('section', { class: 'mm-card' }, [el('h3', { text: tr('export') }), el('p', { class: 'cap', text: tr('exportSub') }),
          el('div', { class: 'mm-actions' }, [pw, go])]),
        el('section', { class: 'mm-card mm-deletezone' }, [el('h3', { text: tr('deleteAll') }), el('p', { class: 'cap', text: tr('deleteSub') }),
          el('div', { class: 'mm-actions' }, [delPw, confirmField, del])]),
        el('section', { class: 'mm-card' }, [el('h3', { text: tr('log') }),
          log.length ? el('ul', { class: 'mm-log' }, log.slice(0, LOG_SHOWN).map(function (e) {
            return el('li', { text: logTime(e.ts) + ' · ' + str(e.actor) + ' · ' + str(e.action) });
          })) : el('p', { class: 'cap', text: tr('logEmpty') })])
      );
    });
  }

  /* ---- triggers ---- */

  function cancelPending() {
    pending.forEach(clearTimeout);
    pending = [];
  }

  function signedOut() {
    gen++;
    cancelPending();
    clearTimeout(freshTimer);
    wd = freshWidget();
    if (scr.root) {
      stopSim();
      scr.seq++;
      scr.root.remove();
      scr.root = null;
      scr.body = null;
      document.removeEventListener('keydown', onKey, true);
    }
    renderWidget();
  }

  document.addEventListener('click', function (e) {
    var target = e.target && e.target.closest ? e.target.closest('[data-open-memory]') : null;
    if (target) open('map');
  });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible' && wd.loaded) refresh();
  });
  setInterval(refresh, REFRESH_MS);
  V.listen('vonu-bubble', function (bubble) {
    if (!bubble || !bubble.done) return;
    cancelPending();
    pending = AFTER_REPLY_MS.map(function (ms) { return setTimeout(refresh, ms); });
  });
  V.listen('signed-out', signedOut);

  window.VonuMemory = {
    refresh: refresh,
    renderWidget: renderWidget,
    open: open,
    close: close,
    // The map's layout work, for tests and measurements.
    layout: function () {
      var sim = scr.sim;
      return sim ? { nodes: sim.nodes.length, steps: sim.steps, frames: sim.frames, maxWork: sim.maxWork, budget: PAIR_BUDGET,
        heat: sim.heat, running: !!sim.raf } : null;
    }
  };
})();
