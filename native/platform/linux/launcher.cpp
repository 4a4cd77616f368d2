/*
 * Hands URLs and files to the desktop through GIO, asks the file manager over D-Bus to reveal a
 * file, and spawns programs by absolute path. Opening and spawning report their outcome on return,
 * while a reveal may answer later: its callback travels on the heap with the D-Bus call. That late
 * answer and the reaping of children both need a running GLib main loop.
 */
#include "platform/linux/launcher.h"

#include <gio/gio.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace linux_platform {

bool GioLauncher::open_url(const std::string& url) {
  std::string uri = url;
  if (!url.empty() && url.front() == '/') {
    g_autofree gchar* file_uri = g_filename_to_uri(url.c_str(), nullptr, nullptr);
    if (!file_uri) return false;
    uri = file_uri;
  } else {
    g_autofree gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) return false;
  }
  // The desktop's handler for the URI's type; never a shell, never a search of PATH.
  g_autoptr(GError) error = nullptr;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
}

namespace {

constexpr int SHOW_ITEMS_TIMEOUT_MS = 5000;

void show_items_answered(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes over the function that show_file allocated, so it is freed on every way out. An error or
  // timeout leaves the reply null and answers false.
  std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (*done) (*done)(reply != nullptr);
}

}  // namespace

void GioLauncher::show_file(const std::string& path, std::function<void(bool shown)> done) {
  g_autofree gchar* uri =
      path.empty() || path.front() != '/' ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Without a session bus address GIO would try to start a bus of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  g_autoptr(GDBusConnection) bus =
      uri && address && *address ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
  if (!bus) {
    if (done) done(false);
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, SHOW_ITEMS_TIMEOUT_MS, nullptr, show_items_answered,
                         new std::function<void(bool)>(std::move(done)));
}

shell::Status GioLauncher::start_program(const std::string& path, const std::vector<std::string>& args) {
  if (path.empty() || path.front() != '/') return shell::fail("a program is started by its absolute path only");
  // The pointers are borrowed from `path` and `args`, which need to live only until posix_spawn
  // returns. It returns the error number itself instead of setting errno.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ); err != 0) {
    return shell::fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  }
  // Not waited for; the main loop reaps it.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

}  // namespace linux_platform
