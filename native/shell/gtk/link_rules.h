// Which link targets leave the program for the desktop browser. Pure, so it
// can move to the core unchanged.
#pragma once

#include <string_view>

namespace gtkshell {

// window.open and links with a target open outside only for https.
inline bool opens_externally(std::string_view uri) {
  return uri.substr(0, 8) == "https://";
}

}  // namespace gtkshell
