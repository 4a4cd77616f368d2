// The app as the shell is told of it: identity, windows, the permission
// table, the service and updater settings, the values its pages read.
// Compiled in.
#pragma once

#include "shell/config.h"

shell::AppContext build_app_context();

// The Settings window, built on demand rather than at start-up.
shell::WindowDef settings_window();
