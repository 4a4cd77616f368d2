// The GTK application: one instance per user session, the main loop and
// the order of its life (start, reopen, exit).
#pragma once

#include <functional>
#include <string>

#include "shell/gtk/main_loop.h"
#include "shell/result.h"

namespace gtkshell {

// Opens the default display, or fails with the reason it could not.
shell::Status open_display();

struct Lifecycle {
  // The first activation: 0, or the exit status that ends the run at once.
  std::function<int()> start;
  // Every later activation, as when the program is launched a second time.
  std::function<void()> reopen;
  // On the main thread, just before the loop ends.
  std::function<void()> exit_requested;
};

// Runs the application under `app_id` until `main.request_exit`. A second
// launch hands over to the running instance (which is reopened) and returns
// 0 at once. Returns the exit status.
int run_application(const std::string& app_id, const char* program, GlibMainThread& main, const Lifecycle& lifecycle);

}  // namespace gtkshell
