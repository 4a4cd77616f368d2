// The program's pages after the web process that drew them ended: reloaded,
// the mascot placed and let through again as a new page expects; or, when
// it ends again and again, left down behind a notice in the dashboard window
// whose Reload button brings them back. Main thread.
#pragma once

#include <functional>
#include <string>

#include "shell/web_process.h"
#include "src/app.h"

// The dashboard's notice once the pages are given up.
shell::Notice pages_down_notice();

class PageRecovery {
 public:
  using Log = std::function<void(const std::string& line)>;
  PageRecovery(App& app, shell::PageLoads& loads, const shell::Clock& clock, Log log,
               shell::RecoveryLimits limits = {});

  // One view's report that its web process ended.
  void web_process_ended(shell::WebProcessEnd why);

 private:
  void reload();

  App& app_;
  shell::PageLoads& loads_;
  shell::WebProcessGuard guard_;
  Log log_;
};
