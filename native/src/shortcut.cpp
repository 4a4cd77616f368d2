#include "src/shortcut.h"

#include <memory>

#include "src/failure_log.h"
#include "src/shortcut_keys.h"

shell::Status apply_shortcut(App& app) {
  const Settings settings = app.state().settings.get();
  const std::string text(shortcut::trim_white_space(settings.talk_shortcut));
  shell::Hotkeys* hotkeys = app.ports.hotkeys;
  if (hotkeys) hotkeys->unregister_all();
  if (text.empty() || !settings.talk_enabled) return {};
  auto chord = shortcut::parse_accelerator(text);
  if (!chord) return shell::fail(chord.error());
  // Without a facility (the test harness) a well-formed shortcut is accepted
  // and simply never fires.
  if (!hotkeys) return {};
  // A fresh handler per registration: a release lost with an earlier
  // registration cannot swallow the first press of this one.
  hotkeys->set_handler(talk_shortcut_handler(app));
  return hotkeys->register_chord(*chord);
}

void pause_shortcut(App& app, bool paused) {
  if (!paused) {
    if (auto applied = apply_shortcut(app); !applied) log_failure("talk shortcut not registered", applied.error());
    return;
  }
  if (app.ports.hotkeys) app.ports.hotkeys->unregister_all();
}

void handle_talk_shortcut(App& app, const std::string&, bool pressed) {
  app.bridge.emit_to("dashboard", "talk-shortcut", pressed ? "down" : "up");
}

shell::Hotkeys::Handler talk_shortcut_handler(App& app) {
  auto edges = std::make_shared<shortcut::KeyEdges>();
  return [&app, edges](const std::string& shortcut, bool pressed) {
    if (auto edge = edges->take(pressed)) handle_talk_shortcut(app, shortcut, *edge);
  };
}
