// The web process that draws the pages can end under the program (a crash
// in the GL driver, the OOM killer). Each end reloads the pages, until they
// end too often in a short time: then they are left down until asked for
// again, rather than reloaded in a loop.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "shell/ports.h"

namespace shell {

enum class WebProcessEnd { crashed, exceeded_memory_limit, terminated_by_api };

// WebKit's name of the reason, as the log shows it.
std::string_view web_process_end_name(WebProcessEnd why);

enum class Recovery {
  reload,   // load every page again
  give_up,  // ended too often: leave the pages down and say so
  none,     // an end already dealt with
};

struct RecoveryLimits {
  int ends = 3;  // this many ends within `within` give up
  std::chrono::steady_clock::duration within = std::chrono::minutes(1);
};

class WebProcessGuard {
 public:
  explicit WebProcessGuard(const Clock& clock, RecoveryLimits limits = {});

  // A view's web process ended. Views that share one process each report
  // its end, before their reload begins; all of those are one end.
  Recovery ended();
  // The pages are loading again: an end from now on is a new one.
  void reloading();
  // The pages were asked for after being given up: counting starts afresh.
  void retry();

 private:
  const Clock& clock_;
  RecoveryLimits limits_;
  std::deque<std::chrono::steady_clock::time_point> ends_;  // within the limit's time, oldest first
  bool handled_ = false;                                    // an end is being dealt with: reports are that end's
};

// The log line for one end and what is done about it.
std::string recovery_log_line(WebProcessEnd why, Recovery what);

}  // namespace shell
