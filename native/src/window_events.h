// What the program does when one of its windows goes away.
#pragma once

#include <string_view>

#include "src/app.h"

// `label`'s window has been destroyed. Main thread.
void handle_window_destroyed(App& app, std::string_view label);
