// The program entry: how it was started, the application context, then the
// program itself (shell/gtk/program.h) until it exits.
#include "../shell/gtk/program.h"
#include "startup.h"

int main(int argc, char** argv) {
  const bool started_at_login = scan_autostart(argc, argv);
  const shell::AppContext ctx = gtkshell::app_context();
  return gtkshell::run_program(ctx, started_at_login, argc > 0 ? argv[0] : "tembrolin");
}
