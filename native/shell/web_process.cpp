/*
 * Decides whether a web process end leads to a reload or to giving up, and words the log line.
 * ended counts recent ends; reloading or retry must follow before another end is counted.
 */
#include "shell/web_process.h"

namespace shell {

std::string_view web_process_end_name(WebProcessEnd why) {
  switch (why) {
    case WebProcessEnd::crashed: return "WEBKIT_WEB_PROCESS_CRASHED";
    case WebProcessEnd::exceeded_memory_limit: return "WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT";
    case WebProcessEnd::terminated_by_api: return "WEBKIT_WEB_PROCESS_TERMINATED_BY_API";
  }
  return "unknown";
}

WebProcessGuard::WebProcessGuard(const Clock& clock, RecoveryLimits limits) : clock_(clock), limits_(limits) {}

Recovery WebProcessGuard::ended() {
  // Further reports of an end already being handled are neither counted nor acted on.
  if (handled_) return Recovery::none;
  handled_ = true;
  const auto now = clock_.now();
  while (!ends_.empty() && now - ends_.front() >= limits_.within) ends_.pop_front();
  // Oldest first, so expired times leave from the front; this end counts towards the limit too.
  ends_.push_back(now);
  return static_cast<int>(ends_.size()) >= limits_.ends ? Recovery::give_up : Recovery::reload;
}

// Keeps the recorded ends, so repeated failures still add up; retry forgets them.
void WebProcessGuard::reloading() { handled_ = false; }

void WebProcessGuard::retry() {
  ends_.clear();
  handled_ = false;
}

std::string recovery_log_line(WebProcessEnd why, Recovery what) {
  std::string line = "the web process ended (";
  line += web_process_end_name(why);
  line += ")";
  switch (what) {
    case Recovery::reload: return line + "; reloading the pages";
    case Recovery::give_up: return line + " again and again; the pages stay down until Reload is pressed";
    case Recovery::none: break;
  }
  return line;
}

}  // namespace shell
