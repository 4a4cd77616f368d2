#include "src/window_events.h"

#include "src/shortcut.h"

void handle_window_destroyed(App& app, std::string_view label) {
  // The Settings page pauses the shortcut while it records a new one; a
  // window closed mid-recording must not leave it paused.
  if (label == "settings" && app.has_state()) pause_shortcut(app, false);
}
