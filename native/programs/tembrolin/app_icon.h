// The application icon compiled into the program: the windows' default icon
// and the tray's picture, which a tray host reads from a file.
#pragma once

#include <string>

namespace program {

// Makes the icon every window's default.
void set_default_window_icon();

// Writes the icon into an icon theme folder of the user's cache, named
// `name`, unless it is there already; answers the theme folder, or empty
// when it cannot be written (the tray then falls back to the installed icon).
std::string write_icon_theme(const std::string& bundle_id, const std::string& name);

}  // namespace program
