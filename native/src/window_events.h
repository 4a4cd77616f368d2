// What the program does when one of its windows moves, is asked to close or
// goes away. Main thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/ports.h"
#include "src/app.h"

struct WindowEvent {
  enum class Kind { moved, close_requested, destroyed, other };
  Kind kind = Kind::other;
  // moved: the outer frame's new top-left corner, physical pixels.
  int32_t x = 0, y = 0;
};

// Whether the window stays: true keeps a window whose close was requested.
using KeepWindow = bool;

KeepWindow handle_window_event(App& app, const shell::Clock& clock, std::string_view label, const WindowEvent& event);
