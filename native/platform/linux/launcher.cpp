#include "launcher.h"

#include <gio/gio.h>

namespace linux_platform {

bool GioLauncher::open_url(const std::string& url) {
  std::string uri = url;
  if (!url.empty() && url.front() == '/') {
    gchar* file_uri = g_filename_to_uri(url.c_str(), nullptr, nullptr);
    if (!file_uri) return false;
    uri = file_uri;
    g_free(file_uri);
  } else {
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) return false;
    g_free(scheme);
  }
  // The desktop's handler for the URI's type; never a shell, never a search of PATH.
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace linux_platform
