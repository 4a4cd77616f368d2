#include "src/page_recovery.h"

#include <algorithm>

#include "src/bridge_commands.h"
#include "src/dashboard.h"
#include "src/mate_window.h"
#include "src/mic.h"
#include "src/settings_changes.h"

namespace {

constexpr std::string_view kDashboard = "dashboard";
constexpr std::string_view kMate = "mate";

bool has(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Her page is alone in its web process; the others share one.
bool others_down(const std::vector<std::string>& down) {
  return std::any_of(down.begin(), down.end(), [](const std::string& label) { return label != kMate; });
}

}  // namespace

shell::Notice pages_down_notice(const std::vector<std::string>& down) {
  if (!others_down(down)) return {"Zib stopped working several times in a row, so she was not loaded again.", "Reload"};
  if (!has(down, kMate)) {
    return {"The dashboard stopped working several times in a row, so it was not loaded again.", "Reload"};
  }
  return {"The dashboard and Zib stopped working several times in a row, so they were not loaded again.", "Reload"};
}

PageRecovery::PageRecovery(App& app, shell::PageLoads& loads, const shell::Clock& clock, Log log,
                           shell::RecoveryLimits limits)
    : app_(app), loads_(loads), guard_(clock, limits), log_(std::move(log)) {}

void PageRecovery::web_process_ended(shell::WebProcessEnd why, std::string_view label) {
  // The mascot page that lowered the playing player will not ask for it back.
  if (label == kMate) restore_music_soon(app_);
  const shell::Recovery what = guard_.ended();
  if (what == shell::Recovery::none) return;
  if (log_) log_(shell::recovery_log_line(why, what));
  // The other views of the process report the same end right after this one.
  if (what == shell::Recovery::reload) {
    app_.ports.main.post([this] { reload(); });
  } else {
    app_.ports.main.post([this] { give_up(); });
  }
}

void PageRecovery::give_up() {
  const auto down = loads_.ended_pages();
  if (has(down, kMate)) set_mate_hit(app_, false);  // her window shows nothing now: let the pointer through it
  loads_.show_notice(kDashboard, pages_down_notice(down), [this] {
    guard_.retry();
    reload();
  });
  show_dashboard_window(app_);
}

void PageRecovery::reload() {
  guard_.reloading();
  // What the old pages held goes with them: the capture streamed to a page
  // that is gone, and a new mascot page has told nobody where she is hit.
  const auto down = loads_.ended_pages();
  if (others_down(down)) mic::stop_capture(app_);
  loads_.reload_pages();
  if (has(down, kMate)) settings_effects_of(app_).apply_mate_visibility(app_);
}
