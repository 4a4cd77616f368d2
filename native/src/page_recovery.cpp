#include "src/page_recovery.h"

#include "src/bridge_commands.h"
#include "src/dashboard.h"
#include "src/mate_window.h"
#include "src/mic.h"
#include "src/settings_changes.h"

namespace {

constexpr std::string_view kDashboard = "dashboard";

}  // namespace

shell::Notice pages_down_notice() {
  return {"The dashboard and Zib stopped working several times in a row, so they were not loaded again.", "Reload"};
}

PageRecovery::PageRecovery(App& app, shell::PageLoads& loads, const shell::Clock& clock, Log log,
                           shell::RecoveryLimits limits)
    : app_(app), loads_(loads), guard_(clock, limits), log_(std::move(log)) {}

void PageRecovery::web_process_ended(shell::WebProcessEnd why) {
  const shell::Recovery what = guard_.ended();
  if (what == shell::Recovery::none) return;
  if (log_) log_(shell::recovery_log_line(why, what));
  // The mascot page that lowered the playing player will not ask for it back.
  restore_music_soon(app_);
  if (what == shell::Recovery::reload) {
    // The other views of the process report the same end right after this one.
    app_.ports.main.post([this] { reload(); });
    return;
  }
  set_mate_hit(app_, false);  // her window shows nothing now: let the pointer through it
  loads_.show_notice(kDashboard, pages_down_notice(), [this] {
    guard_.retry();
    reload();
  });
  show_dashboard_window(app_);
}

void PageRecovery::reload() {
  guard_.reloading();
  // What the old pages held goes with them: the capture streamed to a page
  // that is gone, and a new mascot page has told nobody where she is hit.
  mic::stop_capture(app_);
  loads_.reload_pages();
  settings_effects_of(app_).apply_mate_visibility(app_);
}
