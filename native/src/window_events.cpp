#include "src/window_events.h"

#include "src/mate_window.h"
#include "src/shortcut.h"

KeepWindow handle_window_event(App& app, const shell::Clock& clock, std::string_view label, const WindowEvent& event) {
  if (!app.has_state()) return false;
  switch (event.kind) {
    case WindowEvent::Kind::moved: handle_window_moved(app, clock, label, event.x, event.y); return false;
    case WindowEvent::Kind::close_requested:
      // The dashboard hosts the background work: closing it only hides it.
      if (label != "dashboard") return false;
      app.ports.windows.hide(label);
      return true;
    case WindowEvent::Kind::destroyed:
      // The Settings page pauses the shortcut while it records a new one; a
      // window closed mid-recording must not leave it paused.
      if (label == "settings") pause_shortcut(app, false);
      return false;
    case WindowEvent::Kind::other: return false;
  }
  return false;
}
