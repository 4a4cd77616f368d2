// Start-up: the login flag, the setup hook, run events and notification clicks.
#pragma once

#include <string>
#include <vector>

#include "shell/result.h"
#include "src/app.h"
#include "src/dashboard.h"

// True when some argument is exactly "--autostart".
bool scan_autostart(int argc, const char* const* argv);

// Setup work of facilities outside the core, each run at its step of setup;
// an empty hook is skipped.
struct SetupHooks {
  std::function<shell::Status()> register_notification_action;
  std::function<shell::Status(App&)> build_tray_and_menus;
  std::function<void(App&)> start_watchers;  // a failure is fatal
};

// Runs once on the main thread after the configured windows exist; a
// failure is the error that ends start-up.
// `config_folder` holds settings.json (see config_dir).
shell::Status setup(App& app, bool started_at_login, const std::filesystem::path& config_folder,
                    const SetupHooks& hooks = {});

enum class RunEvent { exit_requested, exit, reopen, other };
void handle_run_event(App& app, RunEvent event);

// Any thread.
void handle_notification_action(App& app);

// The folder that holds settings.json: the XDG config folder joined with the
// bundle identifier, else ".".
std::filesystem::path config_dir(const std::string& bundle_id);
