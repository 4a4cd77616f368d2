// Injected after the page script into every window of the measured program.
// Reports DOMContentLoaded with where the page's time went until then and
// its first frames, then does what the answer says: sample the window's
// frames, open the round-trip page, or nothing.
(function () {
  'use strict';
  if (window.top !== window || !window.__SHELL__ || location.pathname === '/__bench.html') return;
  var core = window.__SHELL__.core;

  // requestAnimationFrame intervals over `ms`, once she is drawn (the
  // memory after them is the memory with her). A dot no one can see moves
  // every frame, so every frame is painted, as under an animated mascot.
  function frames(ms) {
    var dot = document.createElement('div');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
    document.body.appendChild(dot);
    var intervals = [];
    var first = null, last = null;
    function tick(t) {
      if (first === null) first = t;
      if (last !== null) intervals.push(t - last);
      last = t;
      dot.style.transform = 'translateX(' + (intervals.length % 2) + 'px)';
      if (t - first < ms) requestAnimationFrame(tick);
      else { dot.remove(); core.invoke('bench_frames', { intervals_ms: intervals }); }
    }
    requestAnimationFrame(tick);
  }

  var drawn = false;
  var whenDrawnFns = [];
  function whenDrawn(fn) {
    if (drawn) fn();
    else whenDrawnFns.push(fn);
  }

  // Until DOMContentLoaded: when the parser put each script into the
  // document, and when each script ran and each style sheet loaded, in ms
  // since the page's time origin.
  var steps = [];
  function path(url) { return String(url).replace(/^[a-z]+:\/\/[^/]*/, ''); }
  function onLoaded(e) {
    var el = e.target;
    if (el && (el.src || el.href)) steps.push({ step: 'loaded', name: path(el.src || el.href), at: performance.now() });
  }
  document.addEventListener('load', onLoaded, true);
  var seen = 0;
  var parsing = new MutationObserver(function () {
    var scripts = document.getElementsByTagName('script');
    for (; seen < scripts.length; seen++) {
      var el = scripts[seen];
      steps.push({ step: 'parsed', name: el.src ? path(el.src) : 'inline: ' + el.text.trim().slice(0, 40), at: performance.now() });
    }
  });
  parsing.observe(document, { childList: true, subtree: true });

  // The first rendering updates (requestAnimationFrame callbacks) since the
  // page began: a frame starts once the one before it was painted.
  var paints = [];
  (function frame() {
    requestAnimationFrame(function () {
      paints.push(performance.now());
      if (paints.length < 4) frame();
      else core.invoke('bench_paints', { origin_epoch_ms: performance.timeOrigin, frames_ms: paints });
    });
  })();

  // The first frame the mascot's kit draws with her on its stage: when she
  // is first seen. Her glow, the only sprite, may be there before her.
  var kit;
  Object.defineProperty(window, 'PIXI', { configurable: true, get: function () { return kit; }, set: function (v) {
    kit = v;
    var render = v && v.Renderer && v.Renderer.prototype.render;
    if (!render) return;
    v.Renderer.prototype.render = function (stage) {
      var out = render.apply(this, arguments);
      var her = stage && stage.children && stage.children.some(function (c) { return !(c instanceof v.Sprite); });
      if (render && her) {
        v.Renderer.prototype.render = render;
        render = null;
        core.invoke('bench_drawn', { origin_epoch_ms: performance.timeOrigin, at_ms: performance.now() });
        drawn = true;
        whenDrawnFns.splice(0).forEach(function (fn) { fn(); });
      }
      return out;
    };
  } });

  function timing() {
    parsing.disconnect();
    document.removeEventListener('load', onLoaded, true);
    var out = { origin_epoch_ms: performance.timeOrigin, steps: steps };
    var nav = performance.getEntriesByType && performance.getEntriesByType('navigation')[0];
    if (nav) {
      ['responseEnd', 'domInteractive', 'domContentLoadedEventStart'].forEach(function (k) { out[k] = nav[k]; });
    }
    return out;
  }

  document.addEventListener('DOMContentLoaded', function () {
    var epoch = performance.timeOrigin + performance.now();
    core.invoke('bench_dcl', { epoch_ms: epoch, timing: timing() }).then(function (next) {
      if (!next) return;
      if (next.next === 'frames') whenDrawn(function () { frames(next.ms); });
      else if (next.next === 'round_trips') location.replace('/__bench.html?calls=' + next.calls + '&batches=' + next.batches);
    });
  });
})();
