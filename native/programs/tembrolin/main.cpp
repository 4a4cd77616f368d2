// The program entry: how it was started, the application context, then the
// program itself (program.h) until it exits.
#include "programs/tembrolin/program.h"
#include "src/startup.h"

int main(int argc, char** argv) {
  const bool started_at_login = scan_autostart(argc, argv);
#ifdef TEMBROLIN_PLAYS_VERSION
  // A test build: the same program as a later release would be.
  shell::AppContext ctx = program::app_context();
  ctx.identity.version = TEMBROLIN_PLAYS_VERSION;
#else
  const shell::AppContext ctx = program::app_context();
#endif
  const program::Ending ending = program::run_program(ctx, started_at_login, argc > 0 ? argv[0] : "tembrolin");
  if (ending.restart && argc > 0) return program::restart_in_place(*ending.restart, argv);
  return ending.status;
}
