/*
 * Turns the notifier's callbacks into blocking calls: each hands over a channel's sender and waits
 * for the answer within a bound from Waits. request and show_reminder both begin with permission,
 * so nothing is prompted or shown before the current state is known. show_reminder must run off
 * the thread that serves app.ports.main, or it would wait for a task that thread cannot start.
 */
#include "src/notifications.h"

#include <memory>
#include <optional>
#include <utility>

namespace notifications {

std::string_view status_word(int status) {
  switch (status) {
    case 0: return "undetermined";
    case 1: return "denied";
    default: return "granted";
  }
}

// Each input character is handled once, so the ampersand of an added entity is not escaped again:
// "a<b" becomes "a&lt;b".
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

shell::Result<std::string> permission(shell::Notifier* notifier, const Waits& waits) {
  // Without a notifier the answer is a plain denial, so request and show_reminder return before
  // they would use the null pointer.
  if (!notifier) return std::string("denied");
  AnswerChannel<int> channel;
  notifier->status(channel.sender());
  auto got = channel.receive(waits.status);
  if (!got) return shell::fail(got.error());
  return std::string(status_word(*got));
}

shell::Result<std::string> request(shell::Notifier* notifier, const Waits& waits) {
  auto now = permission(notifier, waits);
  // A settled permission or an error goes back as it is, without a prompt.
  if (!now || *now != "undetermined") return now;
  AnswerChannel<std::optional<bool>> channel;
  notifier->request(channel.sender());
  auto got = channel.receive(waits.prompt);
  if (!got) return shell::fail(got.error());
  const std::optional<bool> granted = *got;
  // An empty answer means that asking failed, which is not the same as a refusal.
  if (!granted) return shell::fail(std::string(ASK_FAILED));
  return std::string(*granted ? "granted" : "denied");
}

shell::Status show_reminder(App& app, const std::string& title, const std::string& body, const Waits& waits) {
  auto now = permission(app.ports.notifier, waits);
  if (!now) return shell::fail(now.error());
  if (*now != "granted") return {};
  const bool on = app.state().settings.with([](const Settings& s) { return s.reminder_notifications; });
  if (!on) return {};

  // Servers that read markup would render the page's text as markup.
  shell::NotificationText text{title, body, escape_markup(body)};
  AnswerChannel<shell::Status> channel;
  // The task can still be pending when the wait below runs out, so it owns its text and sender
  // instead of referring to this call's locals.
  app.ports.main.post([notifier = app.ports.notifier, text = std::move(text), done = channel.sender()]() mutable {
    notifier->show(text, std::move(done));
  });
  auto got = channel.receive(waits.show);
  if (!got) return shell::fail(got.error());
  return *got;
}

const std::vector<SettingsProgram>& settings_programs() {
  static const std::vector<SettingsProgram> programs = {
      {"/usr/bin/gnome-control-center", {"notifications"}},
      {"/usr/bin/systemsettings", {"kcm_notifications"}},
      {"/usr/bin/xfce4-notifyd-config", {}},
      {"/usr/bin/mate-notification-properties", {}},
  };
  return programs;
}

shell::Status open_settings(App& app, const std::vector<SettingsProgram>& programs) {
  return open_first_program(app.ports.launcher, programs, "No notification settings were found on this desktop.");
}

}  // namespace notifications
