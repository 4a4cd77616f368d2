#include "shell/gtk/application.h"

#include <gtk/gtk.h>

namespace gtkshell {

namespace {

struct Run {
  const Lifecycle& lifecycle;
  bool started = false;
  int failure = 0;
};

void on_activate(GApplication* app, Run* run) {
  if (run->started) {
    if (run->lifecycle.reopen) run->lifecycle.reopen();
    return;
  }
  // Set before start runs, so an activation arriving meanwhile counts as a reopen.
  run->started = true;
  run->failure = run->lifecycle.start ? run->lifecycle.start() : 0;
  if (run->failure) {
    g_application_quit(app);
    return;
  }
  // Closing every window must not end the program; only request_exit does.
  g_application_hold(app);
}

// The one-instance name goes now and for certain, not some time after the
// application object is finalised, so a program started in this process's
// place (an update's restart) can take it at once. GApplication may have let
// it go already, asynchronously, on the same shared connection: the bus
// answers this call only after that one, in order.
void release_instance_name(const std::string& app_id) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer) g_variant_unref(answer);
}

}  // namespace

shell::Status open_display() {
  if (gtk_init_check(nullptr, nullptr)) return {};
  const char* name = g_getenv("DISPLAY");
  return shell::fail(std::string("cannot open display: ") + (name ? name : ""));
}

int run_application(const std::string& app_id, const char* program, GlibMainThread& main, const Lifecycle& lifecycle) {
  g_autoptr(GtkApplication) app = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!app) return 1;
  Run run{lifecycle};
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &run);
  main.set_exit_handler([&lifecycle, app] {
    if (lifecycle.exit_requested) lifecycle.exit_requested();
    g_application_quit(G_APPLICATION(app));
  });

  // The arguments were read already; GApplication would refuse ours.
  char* argv[] = {const_cast<char*>(program), nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  if (run.started) release_instance_name(app_id);
  main.close();
  main.set_exit_handler({});
  if (run.failure) return run.failure;
  return status != 0 ? status : main.exit_status();
}

}  // namespace gtkshell
