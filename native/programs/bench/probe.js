// Injected after the page script into every window of the measured program.
// Reports DOMContentLoaded, then does what the answer says: sample the
// window's frames, open the round-trip page, or nothing.
(function () {
  'use strict';
  if (window.top !== window || !window.__SHELL__ || location.pathname === '/__bench.html') return;
  var core = window.__SHELL__.core;

  // requestAnimationFrame intervals over `ms`, after the load event. A dot
  // no one can see moves every frame, so every frame is painted, as under
  // an animated mascot.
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

  function whenLoaded(fn) {
    if (document.readyState === 'complete') fn();
    else window.addEventListener('load', fn, { once: true });
  }

  document.addEventListener('DOMContentLoaded', function () {
    var epoch = performance.timeOrigin + performance.now();
    core.invoke('bench_dcl', { epoch_ms: epoch }).then(function (next) {
      if (!next) return;
      if (next.next === 'frames') whenLoaded(function () { frames(next.ms); });
      else if (next.next === 'round_trips') location.replace('/__bench.html?calls=' + next.calls);
    });
  });
})();
