// The whole program on GTK: the application context, the shell (web
// context, windows, bridge), the app, and its life under one instance per
// session. main() runs it as it is; the benchmark runs it with hooks.
#pragma once

#include <functional>
#include <string>

#include "../bridge.h"
#include "../config.h"
#include "web_context.h"
#include "window_host.h"

class App;

namespace gtkshell {

// Ways to run the same program with extra parts. The defaults are the product.
struct ProgramHooks {
  // Serves the own scheme instead of the embedded assets alone.
  WebContext::Serve serve;
  // Wraps the program's command handler once the app is connected.
  std::function<shell::CommandHandler(App&, shell::CommandHandler)> commands;
  // Shared web process, extra page script.
  HostOptions host;
};

// Built on a thread of its own with a stack of a known size; exits the
// process with the failure status when it cannot be built.
shell::AppContext app_context();

// Opens the display and runs the program until it exits; returns the status.
int run_program(const shell::AppContext& ctx, bool started_at_login, const char* program_name,
                const ProgramHooks& hooks = {});

}  // namespace gtkshell
