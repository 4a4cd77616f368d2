// A scripted page bridge, for pages that need full control of what native
// commands answer; it runs in the page (pass it to addInitScript). `app` is
// the build's app values, with the service at `serviceHost`; `answers` maps
// a command to {value}, {error} or {hold: true}; a list is used up in order,
// its last entry then stays.
export function scriptedShell({ answers, settings, app, serviceHost }) {
  const log = (window.__log = window.__log || []);
  const listeners = {};
  const held = {};
  let channels = 0;
  function Channel() { this.id = ++channels; this.onmessage = null; window.__channels.push(this); }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };
  window.__channels = [];
  const script = {
    answers: Object.assign({ get_settings: { value: settings }, get_autostart: { value: false },
      mic_permission: { value: 'granted' }, mic_request: { value: 'granted' } }, answers),
    fire(event, payload) { (listeners[event] || []).slice().forEach((fn) => fn({ event, payload })); },
    // Answers the latest held call of `cmd`.
    release(cmd, outcome) {
      const h = held[cmd].pop();
      if ('error' in outcome) h.reject(outcome.error); else h.resolve(outcome.value === undefined ? null : outcome.value);
    },
    // One message on the latest data channel, as the native side would send it.
    chunk(data) { const ch = window.__channels[window.__channels.length - 1]; ch.onmessage(data); },
  };
  window.__script = script;
  window.__SHELL__ = {
    app: { ...app, serviceHost },
    core: {
      Channel,
      invoke(cmd, args) {
        log.push({ kind: 'invoke', cmd, at: Date.now(), channel: !!(args && args.onChunk instanceof Channel),
          args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
        let a = script.answers[cmd];
        if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
        if (a && a.hold) return new Promise((resolve, reject) => { (held[cmd] = held[cmd] || []).push({ resolve, reject }); });
        if (a && 'error' in a) return Promise.reject(a.error);
        return Promise.resolve(a && 'value' in a ? a.value : null);
      },
    },
    event: {
      listen(event, fn) { (listeners[event] = listeners[event] || []).push(fn); return Promise.resolve(() => {}); },
      emit(event, payload) { log.push({ kind: 'emit', event, payload, at: Date.now() }); script.fire(event, payload); return Promise.resolve(null); },
    },
    window: { getCurrentWindow: () => ({ label: 'dashboard' }) },
  };
}
