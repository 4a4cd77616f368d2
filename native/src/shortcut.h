// The global talk shortcut: registered from the settings, paused while the
// Settings page records a new one, reported to the dashboard.
#pragma once

#include <string>

#include "shell/result.h"
#include "src/app.h"

// Makes the registered global shortcut match `talk_shortcut` and
// `talk_enabled` (done also when nothing is to be registered), or fails with
// why the shortcut cannot be used. Main thread.
shell::Status apply_shortcut(App& app);

// true: no global shortcut until the next apply_shortcut; false:
// apply_shortcut, a failure logged.
// The window-event handler applies the shortcut again when the Settings
// window is destroyed, so a pause never outlives the recording page.
void pause_shortcut(App& app, bool paused);

// Sends "talk-shortcut" "down" (pressed) or "up" to the dashboard only. Any thread.
void handle_talk_shortcut(App& app, const std::string& shortcut, bool pressed);

// The handler for the global-shortcut facility: handle_talk_shortcut with
// key repeat folded away, so a hold is one "down" and one "up".
shell::Hotkeys::Handler talk_shortcut_handler(App& app);
