// The updater's process state.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

class App;

namespace updates {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string date;
};

struct UpdateState {
  std::mutex mutex;
  std::optional<UpdateInfo> pending;
  std::optional<std::string> version;
  std::atomic<bool> downloading{false};
  std::atomic<bool> ui_requested{false};
};

// A menu asked for a check: the Settings page is told now, or reads the
// flag when it loads. The caller then opens the Settings window.
void request_check_ui(App& app);

}  // namespace updates
