/*
 * Decides where the mascot window sits and keeps settings, stored state and window in step.
 * place_mate records its target in mate_pos and the time in last_auto_move before it moves the
 * window. handle_window_moved uses that time to tell the program's own moves from the user's, and
 * writes the user's to the settings and to mate_pos. mate_hit mirrors whether the window takes
 * pointer events.
 */
#include "src/mate_window.h"

#include "src/mate_placement.h"
#include "src/mate_watcher.h"
#include "src/settings_changes.h"

namespace {

constexpr std::string_view kMate = "mate";
// A move reported this soon after our own placement is that placement.
constexpr auto kMoveGuard = std::chrono::milliseconds(600);

}  // namespace

void place_mate(App& app, const MateDesk& desk, bool force) {
  shell::Windows& windows = app.ports.windows;
  if (!windows.exists(kMate)) return;
  AppState& state = app.state();
  const Settings s = state.settings.get();
  const LogicalSize size = mate_logical_size(s.scale);

  std::pair<int32_t, int32_t> target;
  if (s.movable && s.custom_pos) {
    target = *s.custom_pos;  // wherever the user left it, on a screen or not
  } else {
    std::optional<shell::Monitor> monitor = desk.screen.primary_monitor();
    if (!monitor) monitor = desk.screen.monitor_of(kMate);
    if (!monitor) return;
    target = corner_position(*monitor, size, s.corner);
  }

  const bool moves = state.mate_pos.with([&](MatePos& pos) {
    // Only the position is compared, so a new scale that leaves the target where it was needs
    // force to reach the window.
    if (!force && pos == target) return false;
    pos = target;
    return true;
  });
  if (!moves) return;
  // Set before the window is moved, so that the report of this move already falls within the guard
  // time.
  state.last_auto_move.set(desk.clock.now());
  windows.set_size(kMate, static_cast<int>(size.width), static_cast<int>(size.height));
  windows.set_position(kMate, target.first, target.second);
}

void apply_mate_visibility(App& app, const MateDesk& desk) {
  shell::Windows& windows = app.ports.windows;
  if (!windows.exists(kMate)) return;
  AppState& state = app.state();
  const bool on = state.settings.with([](Settings& s) { return s.mate_enabled; });
  if (on) {
    place_mate(app, desk, true);
    // Told directly, since set_mate_hit would skip the window whenever mate_hit is already false.
    windows.set_ignore_cursor(kMate, true);
    state.mate_hit.set(false);
    // The window is made sticky when it is created and stays so.
    windows.show(kMate);
  } else {
    windows.hide(kMate);
  }
  state.tray_mate_item.with([on](std::shared_ptr<TrayItem>& item) {
    if (item) item->set_checked(on);
  });
}

void set_mate_hit(App& app, bool hit) {
  shell::Windows& windows = app.ports.windows;
  app.state().mate_hit.with([&](bool& stored) {
    if (stored == hit) return;
    stored = hit;
    if (windows.exists(kMate)) windows.set_ignore_cursor(kMate, !hit);
  });
}

Settings reset_mate_position(App& app) {
  AppState& state = app.state();
  state.settings.with([&](Settings& s) {
    s.custom_pos.reset();
    save_settings(state.settings_path, s);
  });
  // The placement reads the settings, so the reset has to come first. Forced, so that the window
  // is moved even if the last target was that corner already.
  settings_effects_of(app).place_mate(app, true);
  broadcast_settings(app);
  return state.settings.get();
}

void handle_window_moved(App& app, const shell::Clock& clock, std::string_view label, int32_t x, int32_t y) {
  if (label != kMate || !app.has_state()) return;
  AppState& state = app.state();
  // A report 599 ms after a placement is still ignored; at 600 ms it counts as the user's.
  if (clock.now() - state.last_auto_move.get() < kMoveGuard) return;
  // Every move is saved at once: the save replaces the file whole, so the
  // last position of a drag is the one that stays.
  state.settings.with([&](Settings& s) {
    if (!s.movable) return;
    s.custom_pos = std::pair{x, y};
    save_settings(state.settings_path, s);
    // Lets the next unforced place_mate find its target unchanged and leave the window where it
    // was dropped.
    state.mate_pos.set(std::pair{x, y});
  });
}

MateWindow::MateWindow(MateDesk desk, Shortcut shortcut) : desk_(desk), shortcut_(std::move(shortcut)) {}
// Defined here because the header only declares MateWatcher, and unique_ptr needs the complete
// type to delete it.
MateWindow::~MateWindow() = default;

void MateWindow::start_watchers(App& app) {
  if (!watcher_) watcher_ = std::make_unique<MateWatcher>(app, desk_);
}
