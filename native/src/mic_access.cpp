/*
 * Grants microphone access on a desktop that has no permission of its own, and turns a status
 * number into the word the commands compare.
 */
#include "src/mic_access.h"

namespace mic {

namespace {

struct DesktopAccess : Access {
  std::optional<int> status() override { return 3; }
  // Answers before returning, on the caller's thread.
  void request(std::function<void(bool)> answer) override { answer(true); }
  void open_settings() override {}
};

}  // namespace

Access& desktop_access() {
  static DesktopAccess access;  // stateless
  return access;
}

std::string_view status_word(std::optional<int> status) {
  switch (status.value_or(0)) {
    case 1: return "restricted";
    case 2: return "denied";
    case 3: return "granted";
    default: return "undetermined";
  }
}

}  // namespace mic
