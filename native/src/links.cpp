#include "src/links.h"

shell::Status open_external(App& app, const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("mailto:", 0) != 0)
    return shell::fail("Only https and mailto links can be opened.");
  if (!app.ports.launcher.open_url(url)) return shell::fail("The desktop couldn't open the link.");
  return {};
}
