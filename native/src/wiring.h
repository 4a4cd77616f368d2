// Connects the application to the page bridge: the program's commands and
// the shell's own commands (events, window operations, identity).
#pragma once

#include "app.h"

void connect_bridge(App& app);
