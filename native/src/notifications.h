// Notifications: the permission, the reminder notification and the
// desktop's notification settings, over the `Notifier` port.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "shell/ports.h"
#include "shell/result.h"
#include "src/answer_channel.h"
#include "src/app.h"
#include "src/settings_programs.h"

namespace notifications {

inline constexpr std::string_view ASK_FAILED = "Notification authorization failed";
inline constexpr std::string_view NO_NOTIFIER = "Notifications are not available in this program.";

struct Waits {
  std::chrono::milliseconds status = std::chrono::seconds(10);
  std::chrono::milliseconds prompt = std::chrono::seconds(300);
  std::chrono::milliseconds show = std::chrono::seconds(10);
};

// 0 "undetermined", 1 "denied", anything else "granted".
std::string_view status_word(int status);

// &, < and > as entities, for servers that read bodies as markup.
std::string escape_markup(std::string_view text);

// The permission word ("undetermined", "denied", "granted"), or an error
// text. Blocking: each waits on the system for at most its bound.
shell::Result<std::string> permission(shell::Notifier* notifier, const Waits& waits = {});
shell::Result<std::string> request(shell::Notifier* notifier, const Waits& waits = {});

// Shown only while the permission is granted and reminder notifications are
// on; silent otherwise. Blocking.
shell::Status show_reminder(App& app, const std::string& title, const std::string& body, const Waits& waits = {});

using ::SettingsProgram;

// The desktops' notification settings programs.
const std::vector<SettingsProgram>& settings_programs();

// Starts the first settings program that exists.
shell::Status open_settings(App& app, const std::vector<SettingsProgram>& programs = settings_programs());

}  // namespace notifications
