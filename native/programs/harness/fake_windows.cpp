/*
 * Stands in for the desktop: window operations and opened URLs go to the event log, and no real
 * window is touched. Two label sets track which windows are open and which are shown, so exists
 * and is_visible agree with the calls made before. Operations are logged before the sets are
 * consulted, so a call on an unknown label still leaves an entry. mutex_ guards the sets alone and
 * is taken after record returns, so it is not held while the log takes its own lock.
 */
#include "programs/harness/fake_windows.h"

namespace harness {

using nlohmann::json;

// The given labels count as open from the start, with no "open" entry logged, and none is visible.
RecordingWindows::RecordingWindows(EventLog& log, std::vector<std::string> labels)
    : log_(log), open_(labels.begin(), labels.end()) {}

// op and label are set last, so they win over arguments of the same name.
void RecordingWindows::record(std::string_view op, std::string_view label, json args) {
  args["op"] = op;
  args["label"] = label;
  log_.add(std::move(args));
}

bool RecordingWindows::open(const shell::WindowDef& def) {
  record("open", def.label, {{"page", def.page}, {"title", def.title}, {"width", def.width}, {"height", def.height}});
  std::lock_guard lock(mutex_);
  // False if the label was already open, though the call has been logged.
  return open_.emplace(def.label).second;
}

bool RecordingWindows::exists(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return open_.contains(label);
}

bool RecordingWindows::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return visible_.contains(label);
}

void RecordingWindows::show(std::string_view label) {
  record("show", label);
  std::lock_guard lock(mutex_);
  // Only an open window can become visible, which keeps visible_ a subset of open_.
  if (open_.contains(label)) visible_.emplace(label);
}

void RecordingWindows::hide(std::string_view label) {
  record("hide", label);
  std::lock_guard lock(mutex_);
  // find accepts a string_view through std::less<>; erasing by such a key directly would need
  // C++23, hence the iterator.
  if (auto it = visible_.find(label); it != visible_.end()) visible_.erase(it);
}

void RecordingWindows::focus(std::string_view label) { record("focus", label); }
void RecordingWindows::unminimize(std::string_view label) { record("unminimize", label); }

void RecordingWindows::close(std::string_view label) {
  record("close", label);
  std::lock_guard lock(mutex_);
  // Cleared as well, or a window reopened under this label would count as visible before any show.
  if (auto it = visible_.find(label); it != visible_.end()) visible_.erase(it);
  if (auto it = open_.find(label); it != open_.end()) open_.erase(it);
}

void RecordingWindows::set_size(std::string_view label, int width, int height) {
  record("set_size", label, {{"width", width}, {"height", height}});
}

void RecordingWindows::set_position(std::string_view label, int x, int y) {
  record("set_position", label, {{"x", x}, {"y", y}});
}

void RecordingWindows::set_ignore_cursor(std::string_view label, bool ignore) {
  record("set_ignore_cursor", label, {{"ignore", ignore}});
}

void RecordingWindows::request_attention(std::string_view label, bool on) {
  record("request_attention", label, {{"on", on}});
}

void RecordingWindows::set_theme(std::string_view label, std::optional<std::string> theme) {
  // No theme is logged as null, so the key is present either way.
  record("set_theme", label, {{"theme", theme ? json(*theme) : json(nullptr)}});
}

void RecordingWindows::set_background_color(std::string_view label, std::optional<shell::Rgba> color) {
  json c = nullptr;
  if (color) c = {{"r", color->r}, {"g", color->g}, {"b", color->b}, {"a", color->a}};
  record("set_background_color", label, {{"color", c}});
}

void RecordingWindows::set_effects(std::string_view label, const std::vector<std::string>& effects) {
  record("set_effects", label, {{"effects", effects}});
}

void RecordingWindows::start_dragging(std::string_view label) { record("start_dragging", label); }

std::optional<shell::Monitor> FixedScreen::primary_monitor() { return shell::Monitor{{0, 0, 1920, 1080}, 1.0}; }
std::optional<shell::Monitor> FixedScreen::monitor_of(std::string_view) { return primary_monitor(); }

bool RecordingLauncher::open_url(const std::string& url) {
  log_.add({{"op", "open_url"}, {"url", url}});
  return true;
}

}  // namespace harness
