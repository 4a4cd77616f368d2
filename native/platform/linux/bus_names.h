// Whether a name on a D-Bus bus has an owner or can be started by the bus.
#pragma once

#include <gio/gio.h>

namespace linux_platform {

bool bus_can_reach(GDBusConnection* bus, const char* name);

// The session bus, or null where there is none. Without an address GIO
// would try to start a bus of its own, so none is looked for then.
GDBusConnection* session_bus_or_null();

}  // namespace linux_platform
