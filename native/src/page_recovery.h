// The program's pages after a web process that drew them ended (hers, or the
// one the other windows share): reloaded, the mascot placed and let through
// again as a new page expects; or, when they end again and again, left down
// behind a notice in the dashboard window whose Reload button brings them
// back. Main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/web_process.h"
#include "src/app.h"

// The dashboard's notice once the pages of the windows `down` are given up.
shell::Notice pages_down_notice(const std::vector<std::string>& down);

class PageRecovery {
 public:
  using Log = std::function<void(const std::string& line)>;
  PageRecovery(App& app, shell::PageLoads& loads, const shell::Clock& clock, Log log,
               shell::RecoveryLimits limits = {});

  // The view of `label` reports that its web process ended.
  void web_process_ended(shell::WebProcessEnd why, std::string_view label);

 private:
  void give_up();
  void reload();

  App& app_;
  shell::PageLoads& loads_;
  shell::WebProcessGuard guard_;
  Log log_;
};
