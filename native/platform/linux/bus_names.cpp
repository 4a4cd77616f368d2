/*
 * Asks the bus daemon for its two name lists to tell whether a service can be reached, and opens
 * the session bus only when its address is set.
 */
#include "platform/linux/bus_names.h"

#include <cstdlib>

namespace linux_platform {

namespace {

constexpr int CALL_TIMEOUT_MS = 10000;

bool name_listed(GDBusConnection* bus, const char* method, const char* wanted) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr);
  // A failed or timed-out call counts as not listed.
  if (!reply) return false;
  bool found = false;
  g_autoptr(GVariantIter) names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const gchar* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, wanted) == 0;
  return found;
}

}  // namespace

bool bus_can_reach(GDBusConnection* bus, const char* name) {
  // A running service costs one call, an absent one two.
  return bus && (name_listed(bus, "ListNames", name) || name_listed(bus, "ListActivatableNames", name));
}

GDBusConnection* session_bus_or_null() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  // The connection is GIO's shared one; the caller owns one reference to it.
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace linux_platform
