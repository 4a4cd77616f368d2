#include "src/notifications.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace notifications {

namespace {

// One answer from a callback the system may call late, never, or drop.
template <typename T>
class Channel {
 public:
  // The sending half: dropping every copy uncalled closes the channel.
  std::function<void(T)> sender() {
    auto sent = std::make_shared<Sender>(state_);
    return [sent](T value) { sent->send(std::move(value)); };
  }

  // The value, or the error text of a time-out or a closed channel.
  shell::Result<T> receive(std::chrono::milliseconds within) {
    std::unique_lock lock(state_->mutex);
    const bool settled = state_->ready.wait_for(lock, within, [&] { return state_->value || state_->closed; });
    if (state_->value) return std::move(*state_->value);
    return shell::fail(std::string(settled ? NO_ANSWER : TIMED_OUT));
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
  };
  struct Sender {
    explicit Sender(std::shared_ptr<State> s) : state(std::move(s)) {}
    ~Sender() {
      std::lock_guard lock(state->mutex);
      state->closed = true;
      state->ready.notify_all();
    }
    void send(T value) {
      std::lock_guard lock(state->mutex);
      if (!state->value && !state->closed) state->value = std::move(value);
      state->ready.notify_all();
    }
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::string_view status_word(int status) {
  switch (status) {
    case 0: return "undetermined";
    case 1: return "denied";
    default: return "granted";
  }
}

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
  if (!notifier) return std::string("denied");
  Channel<int> channel;
  notifier->status(channel.sender());
  auto got = channel.receive(waits.status);
  if (!got) return shell::fail(got.error());
  return std::string(status_word(*got));
}

shell::Result<std::string> request(shell::Notifier* notifier, const Waits& waits) {
  auto now = permission(notifier, waits);
  if (!now || *now != "undetermined") return now;
  Channel<std::optional<bool>> channel;
  notifier->request(channel.sender());
  auto got = channel.receive(waits.prompt);
  if (!got) return shell::fail(got.error());
  const std::optional<bool> granted = *got;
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
  Channel<shell::Status> channel;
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
  for (const auto& program : programs) {
    std::error_code ignored;
    if (!std::filesystem::exists(program.path, ignored)) continue;
    return app.ports.launcher.start_program(program.path, program.args);
  }
  return shell::fail("No notification settings were found on this desktop.");
}

}  // namespace notifications
