// The program entry: how it was started, the application context, then the
// program itself (program.h) until it exits.
#include "programs/tembrolin/program.h"
#include "src/startup.h"

int main(int argc, char** argv) {
  const bool started_at_login = scan_autostart(argc, argv);
  const shell::AppContext ctx = program::app_context();
  return program::run_program(ctx, started_at_login, argc > 0 ? argv[0] : "tembrolin");
}
