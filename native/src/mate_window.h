// The mascot's window: its size and place, whether it shows, whether it
// lets the pointer through, and the user's drags of it. Everything here runs
// on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/app.h"
#include "src/settings_effects.h"

// What placing the mascot needs beyond the app's own ports.
struct MateDesk {
  shell::Screen& screen;
  shell::Clock& clock;
};

// Sizes the window from `scale` and moves it to the dragged-to position or
// its corner. Unforced, a target equal to the last one changes nothing.
void place_mate(App& app, const MateDesk& desk, bool force);

// Places, makes click-through and shows the window while `mate_enabled` is
// on, else hides it; the tray's check item follows.
void apply_mate_visibility(App& app, const MateDesk& desk);

// Whether the window takes pointer events; the window is told only of a change.
void set_mate_hit(App& app, bool hit);

// Forgets the dragged-to position, saves, sends the mascot to its corner and
// tells every window. Answers the record after the reset.
Settings reset_mate_position(App& app);

// A window reported a new outer position (physical pixels). For the mascot,
// outside the guard time after its own placement and while movable, the
// position is the user's: stored and saved.
void handle_window_moved(App& app, const shell::Clock& clock, std::string_view label, int32_t x, int32_t y);

class MateWatcher;

// The mascot as the settings effects see it, and the owner of its watcher.
// The talk shortcut's effect is handed in (none: nothing to register).
// Destroy it before the app, on the main thread.
class MateWindow : public SettingsEffects {
 public:
  using Shortcut = std::function<shell::Status(App&)>;
  explicit MateWindow(MateDesk desk, Shortcut shortcut = {});
  ~MateWindow() override;

  shell::Status apply_shortcut(App& app) override { return shortcut_ ? shortcut_(app) : shell::Status{}; }
  void apply_mate_visibility(App& app) override { ::apply_mate_visibility(app, desk_); }
  void place_mate(App& app, bool force) override { ::place_mate(app, desk_, force); }

  // Starts the pointer watcher, once; a second call does nothing.
  void start_watchers(App& app);
  void window_moved(App& app, std::string_view label, int32_t x, int32_t y) {
    handle_window_moved(app, desk_.clock, label, x, y);
  }

 private:
  MateDesk desk_;
  Shortcut shortcut_;
  std::unique_ptr<MateWatcher> watcher_;
};
