/* The dashboard's breathing glows keep one clock: each runs its cycle from
   the start of the page's timeline, not from when it appeared. Their
   keyframes step at shared instants, so on one clock the engine draws one
   frame for all of them where it would draw one for each. */
(function () {
  'use strict';

  var NAMES = { breathe: true, 'edge-breathe': true, 'edge-breathe-fine': true };

  // A negative delay shifts the cycle without restarting it, and leaves
  // pausing to the style sheet (setting the start time from script would not).
  function align(a) {
    if (!NAMES[a.animationName] || a.startTime === null || !a.effect || !a.effect.target) return;
    var timing = a.effect.getTiming();
    var period = Number(timing.duration);
    if (!(period > 0)) return;
    var delay = -(((a.startTime % period) + period) % period);
    if (Math.abs(delay - timing.delay) < 0.5) return;
    a.effect.target.style.animationDelay = delay + 'ms';
  }

  function alignAll() {
    document.getAnimations().forEach(function (a) {
      if (NAMES[a.animationName]) a.ready.then(align, function () {});
    });
  }

  document.addEventListener('animationstart', function (e) {
    if (!NAMES[e.animationName]) return;
    e.target.getAnimations().forEach(function (a) {
      if (a.animationName === e.animationName) align(a);
    });
  });
  // The sign-in layer pauses the glows it covers; they resume off the clock.
  var login = document.getElementById('loginView');
  if (login) new MutationObserver(alignAll).observe(login, { attributes: true, attributeFilter: ['hidden'] });
  // Any that started before this listener: looked up at the first frame, as
  // looking now would work out the page's style before the scripts after
  // this one change it, and again after them.
  requestAnimationFrame(alignAll);
})();
