// An app with fake ports and the real mascot effects, its settings file in a
// folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fakes.h"
#include "src/mate_window.h"
#include "src/app_config.h"

struct MateFixture : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  fakes::Screen screen;
  fakes::Clock clock;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  MateDesk desk{screen, clock};
  MateWindow mate{desk};
  std::filesystem::path dir;

  // The worked example's monitor: scale factor 2, a menu bar of 50.
  static constexpr shell::Monitor kRetina{{0, 50, 3024, 1840}, 2.0};

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("tembrolin-mate-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    app.settings_effects = &mate;
    screen.primary = kRetina;
    start(Settings{});
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A fresh state holding `s`; nothing recorded yet.
  void start(const Settings& s) {
    auto state = std::make_unique<AppState>();
    state->settings_path = dir / "settings.json";
    state->settings.set(s);
    state->last_auto_move.set(clock.now());  // created now, on the test's clock
    app.register_state(std::move(state));
    clear();
  }
  void clear() {
    windows.ops.clear();
    pages.delivered.clear();
    screen.asked.clear();
  }
  AppState& state() { return app.state(); }
  void change(void (*edit)(Settings&)) {
    state().settings.with([&](Settings& s) { edit(s); });
  }
  Settings saved() {
    std::ifstream in(dir / "settings.json");
    std::ostringstream text;
    text << in.rdbuf();
    return read_settings(nlohmann::json::parse(text.str())).value();
  }
  bool saved_exists() { return std::filesystem::exists(dir / "settings.json"); }
  using Ops = std::vector<std::string>;
};
