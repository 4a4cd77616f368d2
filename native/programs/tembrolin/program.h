// The program's composition root: the application context, the shell on
// GTK (web context, windows, bridge), the Linux adapters, the app, and its
// life under one instance per session. main() runs it as it is; the
// benchmark runs it with hooks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/window_host.h"

class App;

namespace program {

// Ways to run the same program with extra parts. The defaults are the product.
struct ProgramHooks {
  // Serves the own scheme instead of the embedded assets alone.
  gtkshell::WebContext::Serve serve;
  // Wraps the program's command handler once the app is connected.
  std::function<shell::CommandHandler(App&, shell::CommandHandler)> commands;
  // Shared web process, extra page script.
  gtkshell::HostOptions host;
};

// Built on a thread of its own with a stack of a known size; exits the
// process with the failure status when that thread cannot be made.
shell::AppContext app_context();

// How a run ended: the exit status, and the program to start in this
// process's place when an installed update asked for a restart.
struct Ending {
  int status = 0;
  std::optional<std::filesystem::path> restart;
};

// Opens the display and runs the program until it exits.
Ending run_program(const shell::AppContext& ctx, bool started_at_login, const char* program_name,
                   const ProgramHooks& hooks = {});

// Replaces this process with `program`, given the same arguments; returns the
// failure status only when that cannot be done. Call once the run has ended,
// so the one-instance name is free for the new program.
int restart_in_place(const std::filesystem::path& program, char** argv);

}  // namespace program
