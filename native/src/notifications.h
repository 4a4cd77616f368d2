// Notifications: the permission, the reminder notification and the
// desktop's notification settings, over the `Notifier` port.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "shell/ports.h"
#include "src/app.h"

namespace notifications {

inline constexpr std::string_view TIMED_OUT = "timed out waiting on channel";
inline constexpr std::string_view NO_ANSWER = "channel is empty and sending half is closed";
inline constexpr std::string_view ASK_FAILED = "Notification authorization failed";
inline constexpr std::string_view NO_NOTIFIER = "Notifications are not available in this program.";

struct Waits {
  std::chrono::milliseconds status = std::chrono::seconds(10);
  std::chrono::milliseconds prompt = std::chrono::seconds(300);
  std::chrono::milliseconds show = std::chrono::seconds(10);
};

// A permission word ("undetermined", "denied", "granted"), or an error text.
struct Word {
  std::string text;
};
struct Failure {
  std::string text;
};
using Outcome = std::variant<Word, Failure>;

// 0 "undetermined", 1 "denied", anything else "granted".
std::string_view status_word(int status);

// &, < and > as entities, for servers that read bodies as markup.
std::string escape_markup(std::string_view text);

// Blocking: each waits on the system for at most its bound.
Outcome permission(shell::Notifier* notifier, const Waits& waits = {});
Outcome request(shell::Notifier* notifier, const Waits& waits = {});

// Shown only while the permission is granted and reminder notifications are
// on; silent otherwise. Blocking. None, or the error text.
std::optional<std::string> show_reminder(App& app, const std::string& title, const std::string& body,
                                         const Waits& waits = {});

// One desktop's notification settings: the program by absolute path and its arguments.
struct SettingsProgram {
  std::string path;
  std::vector<std::string> args;
};
const std::vector<SettingsProgram>& settings_programs();

// Starts the first settings program that exists. None, or the error text.
std::optional<std::string> open_settings(App& app, const std::vector<SettingsProgram>& programs = settings_programs());

}  // namespace notifications
