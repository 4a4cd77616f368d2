#include "src/startup.h"

#include <cstdlib>
#include <cstring>

#include "src/atomic_file.h"
#include "src/bridge_commands.h"
#include "src/failure_log.h"
#include "src/settings_changes.h"
#include "src/shortcut.h"

bool scan_autostart(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--autostart") == 0) return true;
  return false;
}

// An empty or relative variable is passed over: XDG_CONFIG_HOME first, then HOME with ".config",
// and last the current directory.
std::filesystem::path config_dir(const std::string& bundle_id) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / bundle_id;
  const char* home = std::getenv("HOME");
  if (home && *home && std::filesystem::path(home).is_absolute())
    return std::filesystem::path(home) / ".config" / bundle_id;
  return ".";
}

shell::Status setup(App& app, bool started_at_login, const std::filesystem::path& config_folder,
                    const SetupHooks& hooks) {
  if (hooks.register_notification_action) {
    if (auto registered = hooks.register_notification_action(); !registered) return registered;
  }

  auto state = std::make_unique<AppState>();
  state->settings_path = config_folder / "settings.json";
  // Left by a save that was killed mid-write; nothing else would ever remove them.
  atomic_file::remove_stale_temporaries(state->settings_path);
  Settings settings = load_settings(state->settings_path);
  const bool dashboard_at_login = settings.dashboard_at_login;
  state->settings.set(std::move(settings));
  app.register_state(std::move(state));

  if (hooks.build_tray_and_menus) {
    if (auto built = hooks.build_tray_and_menus(app); !built) return built;
  }

  // A shortcut that cannot be registered is reported; the program runs without it.
  if (auto applied = apply_shortcut(app); !applied) log_failure("talk shortcut not registered", applied.error());

  settings_effects_of(app).apply_mate_visibility(app);
  if (!(started_at_login && !dashboard_at_login)) show_dashboard_window(app);
  if (hooks.start_watchers) hooks.start_watchers(app);
  return {};
}

void handle_run_event(App& app, RunEvent event) {
  switch (event) {
    case RunEvent::exit_requested:
    case RunEvent::exit: restore_music_at_exit(app); break;
    case RunEvent::reopen: show_dashboard_window(app); break;
    case RunEvent::other: break;
  }
}

void handle_notification_action(App& app) {
  // The task holds `app` by reference, so `app` must still exist when the main queue runs it.
  app.ports.main.post([&app] { show_dashboard_window(app); });
}
