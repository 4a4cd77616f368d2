// The application handle every command and handler receives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/executor.h"
#include "shell/ports.h"
#include "src/calendar_store.h"
#include "src/mac_tokens.h"
#include "src/mic_capture.h"
#include "src/music.h"
#include "src/settings.h"
#include "src/updates.h"

namespace mic {
class Access;
}
struct SettingsEffects;

// A value and the one mutex that guards it.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// A tray check item, as the tray adapter hands it out.
struct TrayItem {
  virtual ~TrayItem() = default;
  virtual void set_checked(bool on) = 0;
};

struct AppState {
  std::filesystem::path settings_path;
  Guarded<Settings> settings;
  Guarded<bool> mate_hit{false};
  Guarded<std::chrono::steady_clock::time_point> last_auto_move{std::chrono::steady_clock::now()};
  Guarded<std::optional<std::pair<int32_t, int32_t>>> mate_pos;
  Guarded<std::shared_ptr<TrayItem>> tray_mate_item;
  Guarded<std::shared_ptr<mic::MicHandle>> mic;
  mic::CaptureThreads mic_threads;
  // Document tokens and whether Accessibility was asked for, for the whole run.
  mac_skills::Shared mac;
  // Set by the first calendar watch, never cleared: one watcher per process.
  std::atomic<bool> calendar_watching{false};
  music::Ducking music;
};

struct Ports {
  shell::MainThread& main;
  shell::Windows& windows;
  shell::Pages& pages;
  shell::Launcher& launcher;
  // Null where the program runs without them (the harness, most tests).
  shell::Hotkeys* hotkeys = nullptr;
  shell::AudioInput* audio_input = nullptr;
  // Null: the system's own answer (see mic_access.h).
  mic::Access* mic_access = nullptr;
  // Null where there is no desktop notification service to reach.
  shell::Notifier* notifier = nullptr;
  // Null: never trusted to paste into another program's field.
  shell::Accessibility* accessibility = nullptr;
  // Null where no calendar can be reached: access reads as denied.
  calendar::CalendarStore* calendar = nullptr;
  // Null where the program runs without a tray or window menus.
  shell::Tray* tray = nullptr;
  shell::WindowMenus* window_menus = nullptr;
  // Null where the program cannot update itself (the harness, most tests).
  updates::Updater* updater = nullptr;
};

class App {
 public:
  App(const shell::AppContext& ctx, Ports ports, shell::Executor& exec, shell::Bridge& bridge)
      : ctx(ctx), ports(ports), exec(exec), bridge(bridge) {}

  const shell::AppContext& ctx;
  Ports ports;
  shell::Executor& exec;
  shell::Bridge& bridge;
  updates::UpdateState update_state;
  // Put in front of the skills' program paths; empty: the build's tool root.
  std::string tool_root;
  // The shortcut and mascot effects of settings changes; none when null.
  SettingsEffects* settings_effects = nullptr;

  // Registered once by setup; fetching it earlier is a programming error.
  AppState& state() {
    if (!state_) std::abort();
    return *state_;
  }
  bool has_state() const { return state_ != nullptr; }
  void register_state(std::unique_ptr<AppState> s) { state_ = std::move(s); }

 private:
  std::unique_ptr<AppState> state_;
};
