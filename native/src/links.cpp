/*
 * Lets only https and mailto links through to the desktop's opener, and turns a refusal or a
 * failed opening into an error text.
 */
#include "src/links.h"

#include <string_view>

namespace {

// Schemes are case-insensitive: the pages check them so, and so does this.
bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

shell::Status open_external(App& app, const std::string& url) {
  if (!has_scheme(url, "https://") && !has_scheme(url, "mailto:"))
    return shell::fail("Only https and mailto links can be opened.");
  if (!app.ports.launcher.open_url(url)) return shell::fail("The desktop couldn't open the link.");
  return {};
}
