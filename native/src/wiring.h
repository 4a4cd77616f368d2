// Connects the application to the page bridge: the program's commands and
// the shell's own commands (events, window operations, identity).
#pragma once

#include "src/app.h"

void connect_bridge(App& app);

// A colour as the pages pass it: [r, g, b, a], {r, g, b, a} or "#rrggbb[aa]".
std::optional<shell::Rgba> parse_color(const shell::json& value);
