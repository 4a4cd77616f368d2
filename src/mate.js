// The mascot page: Zib on a transparent canvas in the "mate" window. It
// frames the model and keeps her alive (breath, sway, blinks, gaze,
// lip-sync, emotions, idle motions), follows the settings record, shows the
// speech bubble, tells the window where the pointer may click through,
// answers touches and drags, and lowers the music while she speaks or listens.
(function () {
  'use strict';

  // ---- the page bridge ----------------------------------------------------------------

  var shell = window.__SHELL__;
  function invoke(cmd, args) {
    try { return shell.core.invoke(cmd, args); } catch (e) { return Promise.reject(String(e && e.message || e)); }
  }
  function listen(event, fn) {
    try { shell.event.listen(event, function (e) { fn(e ? e.payload : undefined); }); } catch (e) { /* no bridge */ }
  }
  function emit(event, payload) {
    try { return shell.event.emit(event, payload); } catch (e) { return Promise.reject(String(e && e.message || e)); }
  }
  var currentWindow = null;
  try { currentWindow = shell.window.getCurrentWindow(); } catch (e) { /* no bridge */ }

  var root = document.documentElement;
  var MODEL_URL = 'assets/models/zib_pro/zib_pro.model3.json';
  var MOUTH = 'ParamA';

  function own(object, key) { return Object.prototype.hasOwnProperty.call(object, key); }
  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
  function quiet(promise) { if (promise && typeof promise.then === 'function') promise.then(null, function () {}); }

  // ---- page state ---------------------------------------------------------------------

  // The native record's defaults until the first record arrives.
  var settings = (shell && shell.app && shell.app.settingsDefaults) || {};
  var BUB_ZONE = 110;
  var app = null;
  var model = null;
  var ready = false;
  var gazeX = 0, gazeY = 0;
  var gazeTX = 0, gazeTY = 0;
  var lean = 0;
  var lastActivity = Date.now();
  var speakingFlag = false;
  var listening = false;
  var listenAmt = 0;
  var envelopes = [];
  var mouth = 0;
  var lastEmotionAt = 0;
  var currentEmotion = 'neutral';
  var boredTimer = null;
  // Bumped by every "settings-changed", so an older get_settings answer
  // arriving after a newer broadcast is not applied over it.
  var settingsGeneration = 0;

  // The emotion table: expression and motion ("Idle", or [group, index] of
  // the unnamed group).
  var EMO = {
    neutral: ['exp_01', 'Idle'],
    happy: ['exp_02', ['', 0]],
    excited: ['exp_04', ['', 2]],
    playful: ['exp_02', ['', 2]],
    teasing: ['exp_02', ['', 1]],
    proud: ['exp_04', ['', 2]],
    shy: ['exp_06', ['', 1]],
    flustered: ['exp_06', ['', 0]],
    tsundere: ['exp_08', ['', 1]],
    pouty: ['exp_08', 'Idle'],
    annoyed: ['exp_08', 'Idle'],
    worried: ['exp_05', 'Idle'],
    concerned: ['exp_05', ['', 1]],
    sleepy: ['exp_03', ['', 1]],
    serious: ['exp_01', 'Idle'],
    thoughtful: ['exp_01', ['', 1]],
    thinking: ['exp_01', ['', 1]],
    gentle: ['exp_02', ['', 0]],
    bored: ['exp_05', ['', 1]],
  };
  // Tags that take another tag's colour.
  var DOT = { flustered: 'shy', tsundere: 'pouty', concerned: 'worried', thinking: 'thoughtful' };

  // ---- the bubble zone and framing ----------------------------------------------------

  function setBubZone() {
    BUB_ZONE = Math.round(110 * clamp(window.innerWidth / 280, 0.6, 1.6));
    root.style.setProperty('--bub-zone', BUB_ZONE + 'px');
  }

  // Bust framing: the top 52 % of her height fills the window below the
  // bubble zone, her top edge 3 % of her drawn height above its bottom.
  function layout() {
    if (!app || !model) return;
    var W = window.innerWidth;
    var H = window.innerHeight;
    setBubZone();
    app.renderer.resize(W, H);
    var im = model.internalModel;
    var mh = (im && im.originalHeight) || (im && im.height) || model.height / (model.scale.y || 1);
    var s = (H - BUB_ZONE) / (0.52 * mh);
    if (!isFinite(s) || !(s > 0)) return;
    model.scale.set(s);
    if (model.anchor) model.anchor.set(0.5, 0.5);
    var D = mh * s;
    model.x = W / 2;
    model.y = BUB_ZONE + D / 2 - 0.03 * D;
  }

  // ---- the glow -----------------------------------------------------------------------

  // The glow's box (body::before in mate.html, without the reach it is
  // grown by) and its look: radial-gradient(ellipse at 50% 78%, colour,
  // transparent 68%) under blur(30px). The gradient keeps its colour and
  // fades its alpha, so the blurred picture is that colour under a blurred
  // alpha: worked out here once per window size, on a grid coarse enough
  // to be cheap and fine enough for a blur this wide.
  var GLOW_SIGMA = 30;
  var GLOW_REACH = 90; // the blur's reach past the box: 3 sigma
  var GLOW_CELL = 3; // px per mask sample

  function glowAlpha(w, h) {
    // Cells stretch to fill the grown box exactly, as the mask image does.
    var cols = Math.ceil((w + 2 * GLOW_REACH) / GLOW_CELL);
    var rows = Math.ceil((h + 2 * GLOW_REACH) / GLOW_CELL);
    var cw = (w + 2 * GLOW_REACH) / cols, ch = (h + 2 * GLOW_REACH) / rows;
    // How much of a cell at `at` (its centre, box coordinates) lies in [0, size].
    function inside(at, cell, size) {
      return Math.max(0, Math.min(at + cell / 2, size) - Math.max(at - cell / 2, 0)) / cell;
    }
    var a = new Float32Array(cols * rows);
    // An ellipse at "farthest-corner": the farthest side's aspect, through the corner.
    var cx = 0.5 * w, cy = 0.78 * h;
    var rx = Math.SQRT2 * Math.max(cx, w - cx), ry = Math.SQRT2 * Math.max(cy, h - cy);
    var top = rows, bottom = -1, left = cols, right = -1; // the cells the box reaches
    for (var j = 0; j < rows; j++) {
      var y = (j + 0.5) * ch - GLOW_REACH;
      var fy = inside(y, ch, h);
      if (!fy) continue;
      top = Math.min(top, j);
      bottom = j;
      for (var i = 0; i < cols; i++) {
        var x = (i + 0.5) * cw - GLOW_REACH;
        var fx = inside(x, cw, w);
        if (!fx) continue;
        left = Math.min(left, i);
        right = Math.max(right, i);
        var d = Math.sqrt((x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry));
        a[j * cols + i] = fx * fy * Math.max(0, 1 - d / 0.68);
      }
    }
    // The Gaussian blur, one axis at a time.
    function kernelFor(cell) {
      var sigma = GLOW_SIGMA / cell;
      var radius = Math.ceil(3 * sigma);
      var kernel = new Float32Array(2 * radius + 1);
      var sum = 0;
      for (var k = -radius; k <= radius; k++) sum += kernel[k + radius] = Math.exp(-k * k / (2 * sigma * sigma));
      for (k = 0; k < kernel.length; k++) kernel[k] /= sum;
      return kernel;
    }
    // Outputs [0, count) along lines [lineFrom, lineTo], from input that is
    // zero outside [from, to] along the line: only the taps that can count.
    function pass(src, kernel, stepAlong, count, stepAcross, lineFrom, lineTo, from, to) {
      var radius = (kernel.length - 1) / 2;
      var out = new Float32Array(src.length);
      for (var line = lineFrom; line <= lineTo; line++) {
        var base = line * stepAcross;
        for (var n = 0; n < count; n++) {
          var v = 0;
          for (var m = Math.max(n - radius, from), last = Math.min(n + radius, to); m <= last; m++) {
            v += kernel[m - n + radius] * src[base + m * stepAlong];
          }
          out[base + n * stepAlong] = v;
        }
      }
      return out;
    }
    // The gradient is centred across and the box too, so the picture is its
    // own mirror image: the left half is worked out and mirrored.
    function mirror(alpha) {
      for (var row = 0; row < alpha.length; row += cols) {
        for (var i = 0; i < cols >> 1; i++) alpha[row + cols - 1 - i] = alpha[row + i];
      }
    }
    var half = (cols + 1) >> 1;
    var across = pass(a, kernelFor(cw), 1, half, cols, top, bottom, left, right);
    var alpha = pass(across, kernelFor(ch), cols, rows, 1, 0, half - 1, top, bottom);
    mirror(alpha);
    return { cols: cols, rows: rows, alpha: alpha };
  }

  // The glow is drawn in her canvas, under her: a layer of its own costs the
  // compositor more than she does. Its style (body::before, never shown)
  // decides its colour, fade and breathing, read at each of her frames. Its
  // breathing animation (mate-glow) is paused, so the engine need not run it
  // 60 times a second, and her frames work it out from its keyframes.
  var glow = null; // { sprite, grid, w, h } for the window's size
  var glowAnimation = null;
  var glowBreath = null; // its keyframes as numbers, or null: the engine works them out
  var glowLooked = -1; // the applied record the animation was looked up for
  var recordsApplied = 0;
  var glowStart = 0;
  var glowColour = '';

  function buildGlow() {
    var w = 0.76 * window.innerWidth, h = 0.58 * window.innerHeight;
    if (!(w > 0 && h > 0) || (glow && glow.w === w && glow.h === h)) return;
    var grid = glowAlpha(w, h);
    var canvas = document.createElement('canvas');
    canvas.width = grid.cols;
    canvas.height = grid.rows;
    var ctx = canvas.getContext('2d');
    var image = ctx.createImageData(grid.cols, grid.rows);
    for (var i = 0; i < grid.alpha.length; i++) {
      image.data[4 * i] = image.data[4 * i + 1] = image.data[4 * i + 2] = 255;
      image.data[4 * i + 3] = Math.round(255 * grid.alpha[i]);
    }
    ctx.putImageData(image, 0, 0);
    var texture = PIXI.Texture.from(canvas);
    var sprite;
    if (glow) {
      sprite = glow.sprite;
      var old = sprite.texture;
      sprite.texture = texture;
      old.destroy(true);
    } else {
      sprite = new PIXI.Sprite(texture);
      sprite.anchor.set(0.5);
      sprite.visible = false;
      app.stage.addChildAt(sprite, 0);
    }
    // The blurred box: grown by the blur's reach, its bottom at 2 % of the window.
    sprite.x = window.innerWidth / 2;
    sprite.y = 0.98 * window.innerHeight + GLOW_REACH - (h + 2 * GLOW_REACH) / 2;
    glow = { sprite: sprite, grid: grid, w: w, h: h, unit: (w + 2 * GLOW_REACH) / grid.cols, unitY: (h + 2 * GLOW_REACH) / grid.rows };
    glowColour = ''; // the new glow reads its colour again
  }

  // "rgb(...)", "rgba(...)" or "color(srgb r g b / a)" as [0xRRGGBB, alpha].
  function parseColour(text) {
    var n = String(text).match(/[\d.]+/g) || [];
    if (/^color\(/.test(text)) n = n.map(function (v, i) { return i < 3 ? 255 * v : v; });
    if (n.length < 3) return [0, 0];
    var rgb = n.slice(0, 3).map(function (v) { return clamp(Math.round(Number(v)), 0, 255); });
    return [(rgb[0] << 16) | (rgb[1] << 8) | rgb[2], n.length > 3 ? Number(n[3]) : 1];
  }

  function stepGlow() {
    var on = document.body.classList.contains('emotion-glow');
    // Worked out when first shown (it is off by default) and for each new
    // window size while it shows.
    if (on || (glow && glow.sprite.visible)) buildGlow();
    if (!glow) return;
    if (!on && glow.outFor === recordsApplied) return; // faded out: nothing to read until a record turns it on
    var breath = null; // off: the fade is the engine's
    if (on) {
      if (glowLooked !== recordsApplied || (glowAnimation && glowAnimation.playState === 'idle')) {
        glowLooked = recordsApplied;
        var all = typeof document.body.getAnimations === 'function' ? document.body.getAnimations({ subtree: true }) : [];
        var found = all.filter(function (a) { return a.animationName === 'mate-glow'; })[0] || null;
        if (found && found !== glowAnimation) { // none with reduced motion; the one paused here keeps its clock
          glowStart = performance.now() - (found.currentTime || 0);
          found.pause();
        }
        glowAnimation = found;
        glowBreath = found && breathing(found.effect);
      }
      if (glowBreath) breath = breathAt(glowBreath, performance.now() - glowStart);
      if (glowAnimation && !breath) glowAnimation.currentTime = performance.now() - glowStart;
    }
    var style = getComputedStyle(document.body, '::before');
    var sprite = glow.sprite;
    var opacity = breath ? breath.opacity : Number(style.opacity);
    if (style.color !== glowColour) {
      glowColour = style.color;
      var c = parseColour(glowColour);
      sprite.tint = c[0];
      glow.colourAlpha = c[1];
    }
    sprite.alpha = opacity * glow.colourAlpha;
    sprite.visible = sprite.alpha > 0;
    glow.outFor = !on && !sprite.visible ? recordsApplied : -1;
    var m = /^matrix\(([^,]+),[^,]+,[^,]+,([^,]+)/.exec(style.transform);
    var scale = breath ? breath.scale : m ? [Number(m[1]), Number(m[2])] : [1, 1];
    sprite.scale.set(glow.unit * scale[0], glow.unitY * scale[1]);
  }

  // The breathing worked out here from its keyframes, the way the engine
  // would: stepping the paused animation instead makes the engine composite
  // her window once more each frame. Null for anything but the plain
  // opacity-and-scale keyframes this page has (the engine then steps it).
  function breathing(effect) {
    var timing = effect.getTiming();
    var period = Number(timing.duration);
    if (!(period > 0) || timing.direction !== 'normal' || timing.easing !== 'linear') return null;
    var frames = effect.getKeyframes().map(function (k) {
      return { at: k.computedOffset, ease: easing(k.easing), opacity: Number(k.opacity), scale: scaleOf(k.transform) };
    });
    var usable = frames.length > 1 && frames.every(function (f) {
      return f.ease && isFinite(f.opacity) && f.scale && isFinite(f.scale[0]) && isFinite(f.scale[1]);
    });
    return usable ? { period: period, delay: Number(timing.delay) || 0, frames: frames } : null;
  }

  function breathAt(b, ms) {
    var p = ((((ms - b.delay) % b.period) + b.period) % b.period) / b.period;
    var i = 0;
    while (i < b.frames.length - 2 && b.frames[i + 1].at <= p) i++;
    var a = b.frames[i], z = b.frames[i + 1];
    var u = z.at > a.at ? a.ease(clamp((p - a.at) / (z.at - a.at), 0, 1)) : 1;
    var mix = function (x, y) { return x + (y - x) * u; };
    return { opacity: mix(a.opacity, z.opacity), scale: [mix(a.scale[0], z.scale[0]), mix(a.scale[1], z.scale[1])] };
  }

  // "scale(x)", "scale(x, y)" or "none" as [x, y]; null for any other transform.
  function scaleOf(text) {
    if (text === 'none') return [1, 1];
    var m = /^scale\(([-\d.e]+)(?:,\s*([-\d.e]+))?\)$/.exec(text || '');
    return m ? [Number(m[1]), Number(m[2] === undefined ? m[1] : m[2])] : null;
  }

  var EASINGS = { linear: [0, 0, 1, 1], ease: [0.25, 0.1, 0.25, 1], 'ease-in': [0.42, 0, 1, 1],
    'ease-out': [0, 0, 0.58, 1], 'ease-in-out': [0.42, 0, 0.58, 1] };

  // A CSS timing function as a function of progress; null for steps.
  function easing(text) {
    var m = /^cubic-bezier\(([^)]+)\)$/.exec(text);
    var c = own(EASINGS, text) ? EASINGS[text] : m ? m[1].split(',').map(Number) : null;
    if (!c || c.length !== 4 || !c.every(isFinite)) return null;
    var curve = function (a, b, t) { return ((1 - 3 * b + 3 * a) * t + (3 * b - 6 * a)) * t * t + 3 * a * t; };
    return function (x) {
      var lo = 0, hi = 1;
      for (var n = 0; n < 40; n++) { // bisection: the curve's x is monotonic
        var t = (lo + hi) / 2;
        if (curve(c[0], c[2], t) < x) lo = t; else hi = t;
      }
      return curve(c[1], c[3], (lo + hi) / 2);
    };
  }

  // How much of the alpha at (x, y), window pixels, is the glow's.
  function glowAlphaAt(x, y) {
    if (!glow || !glow.sprite.visible) return 0;
    var s = glow.sprite;
    var i = Math.floor((x - s.x) / s.scale.x + glow.grid.cols / 2);
    var j = Math.floor((y - s.y) / s.scale.y + glow.grid.rows / 2);
    if (i < 0 || j < 0 || i >= glow.grid.cols || j >= glow.grid.rows) return 0;
    return s.alpha * glow.grid.alpha[j * glow.grid.cols + i];
  }

  // ---- her clipping masks -------------------------------------------------------------

  // The kit draws the clipping masks (the eye whites that clip her irises)
  // into a 256 px texture, each filling it, whatever their size on screen;
  // on a software renderer those fragments cost about as much as the rest
  // of her. Twice their size on screen looks the same.
  var maskFitFor = 0; // the model scale the masks were fitted to

  function fitMasks() {
    var im = model.internalModel;
    var renderer = im.renderer;
    var clip = renderer && renderer._clippingManager;
    if (!clip || maskFitFor === model.scale.x) return;
    var extent = 0;
    clip._clippingContextListForMask.forEach(function (c) {
      extent = Math.max(extent, c._allClippedDrawRect.width, c._allClippedDrawRect.height);
    });
    if (!(extent > 0)) return; // not drawn yet
    maskFitFor = model.scale.x;
    var onScreen = 1.1 * extent * im.pixelsPerUnit * model.scale.x * app.renderer.resolution; // with the kit's margin
    var size = 32;
    while (size < 2 * onScreen && size < 256) size *= 2;
    if (size === renderer.getClippingMaskBufferSize()) return;
    renderer.setClippingMaskBufferSize(size);
    renderer.startUp(app.renderer.gl); // the new masks' GL context
  }

  // ---- her texture ----------------------------------------------------------------------

  // PixiJS samples a mipmapped texture between two levels; from the nearest
  // level alone a software renderer reads half the texels, and only her
  // finest lines tell. Runs after the kit's first draw has uploaded it.
  function sampleNearestLevel() {
    var renderer = app.renderer;
    var gl = renderer.gl;
    model.textures.forEach(function (texture) {
      renderer.texture.bind(texture.baseTexture, 0);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_NEAREST);
    });
  }

  // ---- speech: envelopes and the mouth ------------------------------------------------

  function envelopeEnd(e) { return e.start + e.values.length * e.frameMs; }

  function envelopeValue(now) {
    while (envelopes.length && now > envelopeEnd(envelopes[0]) + 200) envelopes.shift();
    for (var i = 0; i < envelopes.length; i++) {
      var e = envelopes[i];
      var index = Math.floor((now - e.start) / e.frameMs);
      if (index >= 0 && index < e.values.length) return e.values[index];
    }
    return 0;
  }

  function speakingNow() {
    if (speakingFlag) return true;
    var now = Date.now();
    for (var i = 0; i < envelopes.length; i++) {
      var e = envelopes[i];
      if (e.start - 100 <= now && now <= envelopeEnd(e)) return true;
    }
    return false;
  }

  function setParam(id, value) {
    try { model.internalModel.coreModel.setParameterValueById(id, value); } catch (e) { /* the frame goes on */ }
  }

  // Runs after motions and expressions have written their values, so the
  // mouth wins over a motion's.
  function mouthHook() {
    if (speakingNow() || mouth > 0.01) setParam(MOUTH, mouth);
  }

  // ---- the frame ----------------------------------------------------------------------

  var t = 0;
  var nextBlink = 1.5;
  var blinkPhase = -1; // below 0: no blink running

  function frameCap(now) {
    var active = speakingNow() || Math.abs(lean) > 0.05 || now - lastActivity < 4000;
    if (active) return 60;
    if (!settings.battery_saver) return 30;
    return now - lastActivity > 120000 ? 10 : 24;
  }

  function frame() {
    var dt = app.ticker.deltaMS / 1000;
    t += dt;
    var now = Date.now();
    mouth += (envelopeValue(now) - mouth) * 0.45;
    app.ticker.maxFPS = frameCap(now);
    gazeX += (gazeTX - gazeX) * 0.12;
    gazeY += (gazeTY - gazeY) * 0.12;
    lean *= 0.93;
    if (Math.abs(lean) < 0.02) lean = 0;
    listenAmt += ((listening ? 1 : 0) - listenAmt) * 0.08;
    fitMasks();
    stepGlow();

    setParam('ParamBreath', (Math.sin(1.4 * t) + 1) / 2);
    setParam('ParamAngleX', 14 * gazeX);
    setParam('ParamAngleY', 10 * gazeY + 5 * listenAmt);
    setParam('ParamAngleZ', 3 * Math.sin(0.17 * t) + 7 * lean);
    setParam('ParamBodyAngleX', 3 * Math.sin(0.19 * t) + 10 * lean);
    setParam('ParamEyeBallX', gazeX);
    setParam('ParamEyeBallY', gazeY);

    // Blinks: 60 ms closing, 60 ms opening, 2 to 6 s apart.
    if (blinkPhase < 0 && t >= nextBlink) blinkPhase = 0;
    if (blinkPhase >= 0) {
      blinkPhase += dt;
      var open = blinkPhase < 0.06 ? 1 - blinkPhase / 0.06 : blinkPhase < 0.12 ? (blinkPhase - 0.06) / 0.06 : 1;
      setParam('ParamEyeLOpen', open);
      setParam('ParamEyeROpen', open);
      if (blinkPhase >= 0.12) {
        blinkPhase = -1;
        nextBlink = t + 2 + 4 * Math.random();
      }
    }
  }

  // ---- emotions and motions -----------------------------------------------------------

  function playMotion(m) {
    try {
      quiet(Array.isArray(m) ? model.motion(m[0], m[1]) : model.motion(m));
    } catch (e) { /* ignored */ }
  }

  function applyEmotion(name) {
    var known = typeof name === 'string' && own(EMO, name);
    var row = known ? EMO[name] : EMO.neutral;
    currentEmotion = name;
    var key = !known ? 'neutral' : own(DOT, name) ? DOT[name] : name;
    root.style.setProperty('--emotion-current', 'var(--emotion-' + key + ')');
    if (!ready) return;
    try { quiet(model.expression(row[0])); } catch (e) { /* ignored */ }
    playMotion(row[1]);
    lastEmotionAt = Date.now();
    if (boredTimer) {
      clearInterval(boredTimer);
      boredTimer = null;
    }
    if (name === 'bored') {
      boredTimer = setInterval(function () {
        if (currentEmotion !== 'bored' || speakingNow()) return;
        try { quiet(model.expression('exp_05')); } catch (e) { /* ignored */ }
        playMotion(Math.random() < 0.5 ? ['', 1] : 'Idle');
      }, 40000);
    }
  }

  // After 45 s without a sign of life, an idle motion; the next one 15 to
  // 20 s later if nothing else happens.
  function startIdle() {
    setInterval(function () {
      var now = Date.now();
      if (!ready || speakingNow() || now - lastActivity < 45000) return;
      var choices = ['Idle', ['', 0], ['', 1]];
      playMotion(choices[Math.floor(Math.random() * choices.length)]);
      lastActivity = now - 30000;
    }, 5000);
  }

  // ---- settings and appearance --------------------------------------------------------

  function applyAppearance() {
    // The early head script's theme rule: root attributes, stored name,
    // stylesheet switches and the window's light or dark (nothing else: the
    // mascot's window stays transparent).
    try { window.OrvelTheme.apply(settings); } catch (e) { /* the page keeps its theme */ }
  }

  function applySettings(record) {
    if (record && typeof record === 'object') settings = record;
    recordsApplied++;
    applyAppearance();
    document.body.classList.toggle('emotion-glow', settings.emotion_glow !== false && !settings.battery_saver);
    if (!settings.bubble) hideBubble();
    applyTicker();
  }

  function applyTicker() {
    if (!app) return;
    if (settings.mate_enabled) app.ticker.start();
    else app.ticker.stop();
  }

  // ---- the bubble ---------------------------------------------------------------------

  var bubbleEl = document.getElementById('bubble');
  var bubbleText = document.getElementById('bubbleText');
  var bubbleTimer = null;
  var bubbleThinking = false;

  function bubbleAllowed() { return Boolean(settings.bubble && settings.mate_enabled); }

  function cancelBubbleHide() {
    if (bubbleTimer) {
      clearTimeout(bubbleTimer);
      bubbleTimer = null;
    }
  }

  // The reply is service text: it goes in as a text node, never as markup.
  function showBubble(text, done) {
    if (!bubbleAllowed()) return;
    cancelBubbleHide();
    bubbleThinking = false;
    bubbleText.removeAttribute('aria-label');
    var dot = document.createElement('span');
    dot.className = 'dot';
    bubbleText.replaceChildren(dot, document.createTextNode(text));
    bubbleEl.classList.add('on');
    bubbleText.scrollTop = bubbleText.scrollHeight; // the newest words in view
    if (done) bubbleTimer = setTimeout(hideBubble, Math.min(12000, 3500 + 45 * text.length));
  }

  function showThinking(label) {
    if (!bubbleAllowed()) return;
    cancelBubbleHide();
    bubbleThinking = true;
    var dots = document.createElement('span');
    dots.className = 'thinkdots';
    for (var i = 0; i < 3; i++) dots.appendChild(document.createElement('i'));
    bubbleText.replaceChildren(dots);
    if (label) bubbleText.setAttribute('aria-label', String(label));
    else bubbleText.removeAttribute('aria-label');
    bubbleEl.classList.add('on');
  }

  function hideBubble() {
    cancelBubbleHide();
    bubbleThinking = false;
    bubbleText.removeAttribute('aria-label');
    bubbleEl.classList.remove('on');
  }

  function onBubbleEvent(p) {
    p = p && typeof p === 'object' ? p : {};
    if (p.thinking === true) showThinking(p.label);
    else if (p.thinking === false) {
      if (bubbleThinking) hideBubble();
    } else if (typeof p.text === 'string' && p.text) showBubble(p.text, Boolean(p.done));
    else if (p.done) hideBubble();
  }

  // ---- the pointer: hit test and gaze -------------------------------------------------

  var px = new Uint8Array(4);
  var lastHit = null; // null: nothing sent yet

  // Her own pixels or the bubble (with its tail below the text box) take
  // the pointer; everywhere else clicks go through to the desktop.
  function isHit(x, y) {
    if (bubbleEl.classList.contains('on')) {
      var r = bubbleText.getBoundingClientRect();
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom + 6) return true;
    }
    if (!ready) return false;
    try {
      var renderer = app.renderer;
      if (renderer.renderTexture) renderer.renderTexture.bind(null);
      var gl = renderer.gl;
      var canvas = app.view;
      var gx = Math.round(x * renderer.resolution);
      var gy = Math.round(canvas.height - y * renderer.resolution - 1); // GL rows count from the bottom
      if (gx < 0 || gy < 0 || gx >= canvas.width || gy >= canvas.height) return false;
      gl.readPixels(gx, gy, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      // Her own alpha, under which the glow shows: a = hers + glow * (1 - hers).
      var g = glowAlphaAt(x, y);
      return px[3] / 255 - g > (40 / 255) * (1 - g);
    } catch (e) {
      var b = model.getBounds();
      return x > b.x + 0.25 * b.width && x < b.x + 0.75 * b.width && y > b.y;
    }
  }

  function onCursor(p) {
    p = p && typeof p === 'object' ? p : {};
    if (!settings.gaze) {
      gazeTX = 0;
      gazeTY = 0;
    } else if (isFinite(p.x) && isFinite(p.y)) { // without coordinates the old target stays: NaN would stick
      var headX = window.innerWidth / 2;
      var headY = BUB_ZONE + 0.25 * (window.innerHeight - BUB_ZONE);
      gazeTX = clamp((p.x - headX) / 700, -1, 1);
      gazeTY = clamp(-(p.y - headY) / 450, -1, 1);
    }
    var hit = p.inside === true && isHit(p.x, p.y);
    if (hit !== lastHit && !dragging) {
      lastHit = hit;
      quiet(invoke('set_mate_hit', { hit: hit }));
    }
  }

  // ---- touches ------------------------------------------------------------------------

  var down = null; // the pending press: x, y (client), t, onBubble
  var dragging = false;
  var lastPatAt = 0;

  function onPress(e) {
    if (e.button !== 0) return;
    down = { x: e.clientX, y: e.clientY, t: Date.now(), onBubble: bubbleEl.contains(e.target) };
  }

  function onMove(e) {
    if (!down || dragging || !(e.buttons & 1)) return;
    if (!settings.movable || Math.hypot(e.clientX - down.x, e.clientY - down.y) <= 4) return;
    dragging = true;
    down = null; // the release is no click
    // Hit reports wait until the window has settled where the drag left it.
    var settle = function () { setTimeout(function () { dragging = false; }, 300); };
    var started;
    try { started = currentWindow.startDragging(); } catch (err) { started = null; }
    Promise.resolve(started).then(settle, settle);
  }

  function onRelease(e) {
    if (!down) return;
    var press = down;
    down = null;
    var now = Date.now();
    if (now - press.t > 450) return;
    if (press.onBubble) {
      quiet(invoke('show_dashboard'));
      return;
    }
    if (!ready) return;
    lastActivity = now;
    var b = model.getBounds();
    lean = e.clientX < window.innerWidth / 2 ? 1.2 : -1.2;
    if (e.clientY < b.y + 0.30 * b.height) {
      // A pat on the head: she reacts every time, the dashboard hears of it
      // at most every 20 s.
      try { quiet(model.expression('exp_06')); } catch (err) { /* ignored */ }
      playMotion(['', 0]);
      if (now - lastPatAt > 20000) {
        lastPatAt = now;
        quiet(emit('mate-pat', { where: 'head' }));
      }
    }
  }

  function onContextMenu(e) {
    e.preventDefault();
    quiet(invoke('show_dashboard'));
  }

  // ---- emotions from the dashboard ----------------------------------------------------

  // At most one new emotion every 1,400 ms; later ones wait their turn.
  function onEmotion(label) {
    var name = label ? String(label) : 'neutral';
    var now = Date.now();
    lastActivity = now;
    var since = now - lastEmotionAt;
    if (since >= 1400) applyEmotion(name);
    else setTimeout(function () { applyEmotion(name); }, 1400 - since);
  }

  // ---- music ducking ------------------------------------------------------------------

  var ducked = false;
  var restoreTimer = null;

  function musicCall(cmd) {
    quiet(invoke('bridge_exec', { path: '/music.' + cmd, payload: {} }));
  }

  // One "duck" when speech or listening begins, one "restore" 900 ms after
  // both have ended; a new turn within that keeps the music low.
  function duckSync() {
    if (speakingFlag || listening) {
      if (restoreTimer) {
        clearTimeout(restoreTimer);
        restoreTimer = null;
      }
      if (!ducked) {
        ducked = true;
        musicCall('duck');
      }
    } else if (ducked && !restoreTimer) {
      restoreTimer = setTimeout(function () {
        restoreTimer = null;
        if (speakingFlag || listening) return;
        ducked = false;
        musicCall('restore');
      }, 900);
    }
  }

  // ---- start-up -----------------------------------------------------------------------

  // Her renderer is set up once her page is parsed: the WebGL context and the
  // kit's shaders cost a software renderer some 40 ms, and nothing draws before
  // her model has loaded. Until then her page already takes its events.
  function setUpRenderer() {
    try {
      PIXI.live2d.Live2DModel.registerTicker(PIXI.Ticker);
      // The glow is the only sprite: a batch shader choosing among 16 or more
      // textures costs a software renderer that many samples a pixel.
      PIXI.settings.SPRITE_MAX_TEXTURES = 1;
      app = new PIXI.Application({
        width: window.innerWidth,
        height: window.innerHeight,
        backgroundAlpha: 0,
        antialias: false,
        autoDensity: true,
        resolution: Math.min(window.devicePixelRatio || 1, 2),
        preserveDrawingBuffer: true, // the hit test reads a pixel back
      });
      document.body.insertBefore(app.view, document.body.firstChild);
      app.ticker.maxFPS = 30;
      if (recordsApplied) applyTicker(); // a record came first
    } catch (e) {
      app = null;
      console.error('[mate] renderer failed', e);
      return;
    }
    PIXI.live2d.Live2DModel.from(MODEL_URL).then(function (m) {
      model = m;
      app.stage.addChild(m);
      layout();
      window.addEventListener('resize', layout);
      m.internalModel.on('beforeModelUpdate', mouthHook);
      app.ticker.add(frame);
      app.ticker.addOnce(sampleNearestLevel, null, PIXI.UPDATE_PRIORITY.UTILITY); // after her first draw
      ready = true;
      applyEmotion('neutral');
      startIdle();
    }, function (err) {
      console.error('[mate] model failed', err);
    });
  }

  setBubZone();
  setTimeout(setUpRenderer, 0);

  listen('settings-changed', function (record) {
    settingsGeneration++;
    applySettings(record);
  });
  listen('vonu-mouth-env', function (env) {
    if (!env || !Array.isArray(env.values)) return;
    envelopes.push(env);
    lastActivity = Date.now();
  });
  listen('vonu-speaking', function (on) {
    speakingFlag = !!on;
    lastActivity = Date.now();
    if (!speakingFlag) envelopes = [];
    duckSync();
  });
  listen('vonu-listening', function (on) {
    listening = !!on;
    lastActivity = Date.now();
    duckSync();
  });
  listen('vonu-emotion', onEmotion);
  listen('vonu-bubble', onBubbleEvent);
  listen('mate-cursor', onCursor);
  window.addEventListener('mousedown', onPress);
  window.addEventListener('mousemove', onMove);
  window.addEventListener('mouseup', onRelease);
  window.addEventListener('dblclick', function () { quiet(invoke('show_dashboard')); });
  window.addEventListener('contextmenu', onContextMenu);

  var askedAt = settingsGeneration;
  invoke('get_settings').then(function (record) {
    if (settingsGeneration === askedAt) applySettings(record);
  }, function () { /* the defaults stay until the first broadcast */ });
})();
