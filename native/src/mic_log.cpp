/*
 * Appends timestamped lines to a log file under the user's state directory. Each call works out
 * the path and opens its own stream, so threads share no stream object.
 */
#include "src/mic_log.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace mic {

namespace fs = std::filesystem;

std::optional<fs::path> log_file() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base;
  if (state && *state && fs::path(state).is_absolute()) {
    base = state;
  } else if (home && *home) {
    base = fs::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return base / "Tembrolin" / "tembrolin.log";
}

void log(std::string_view message) {
  const auto file = log_file();
  // With no usable directory the message is dropped.
  if (!file) return;
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);  // a failure shows at the open
  std::ofstream out(*file, std::ios::app | std::ios::binary);
  if (!out) return;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Built whole first, so the line goes to the stream in one insertion.
  std::string line = std::to_string(seconds);
  line += ' ';
  line += message;
  line += '\n';
  out << line;
}

}  // namespace mic
