/*
 * Assembles the built-in settings and answers small questions about them. The windows and the page
 * origin are written out here, while the service host and updater values come from build macros. A
 * development build also derives a certificate trust from the service host, so that host must be
 * set first. The lookups work on the finished context and leave it unchanged.
 */
#include "config.h"

#include <cstdlib>

#include "build_settings.h"

namespace shell {

AppContext build_app_context() {
  AppContext ctx;
  ctx.identity = {"Tembrolin", "0.7.2", "app.tembrolin.desktop", "vonu-mate-spike",
                  "Tembrolin for Mac — Zib on the desktop + the dashboard"};
  ctx.own_origin = "tembrolin://app";
  ctx.service_host = TEMBROLIN_SERVICE_HOST;
  ctx.updater = {{TEMBROLIN_UPDATER_ENDPOINT}, TEMBROLIN_UPDATER_PUBKEY};
#if TEMBROLIN_DEV_TRUST
  // getenv gives null when the variable is unset; dev_trust_from turns that into no trust.
  ctx.dev_trust = dev_trust_from(std::getenv("TEMBROLIN_DEV_CERT"), ctx.service_host);
#endif

  WindowDef dashboard;
  dashboard.label = "dashboard";
  dashboard.page = "dashboard.html";
  dashboard.title = "Tembrolin";
  dashboard.width = 1280;
  dashboard.height = 820;
  dashboard.min_size = std::pair{1100, 700};
  dashboard.centered = true;
  dashboard.resizable = true;
  dashboard.decorations = true;
  dashboard.shadow = true;
  dashboard.transparent = true;
  dashboard.focus = true;
  dashboard.overlay_title_bar = true;
  dashboard.window_buttons = std::pair{18, 20};
  dashboard.transparent_background = true;
  dashboard.under_window_effect = true;

  WindowDef mate;
  mate.label = "mate";
  mate.page = "mate.html";
  mate.title = "Zib";
  mate.width = 280;
  mate.height = 400;
  mate.resizable = false;
  mate.decorations = false;
  mate.shadow = false;
  mate.transparent = true;
  mate.focus = false;
  mate.always_on_top = true;
  mate.all_workspaces = true;
  mate.skip_taskbar = true;
  mate.accept_first_mouse = true;

  ctx.windows = {dashboard, mate};
  return ctx;
}

std::optional<DevTrust> dev_trust_from(const char* cert_path, std::string_view service_host) {
  if (!cert_path || !*cert_path || service_host.empty()) return std::nullopt;
  std::string_view host = service_host;
  if (host.front() == '[') {
    auto end = host.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    // Brackets mark an IPv6 literal, whose own colons must not be taken for the port: "[::1]:8443"
    // gives "::1".
    host = host.substr(1, end - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // "localhost:8443" becomes "localhost"; a host without a colon is kept whole.
    host = host.substr(0, colon);
  }
  // Input such as ":8443" or "[]" leaves no host to trust.
  if (host.empty()) return std::nullopt;
  return DevTrust{cert_path, std::string(host)};
}

// The result points into ctx.windows, so it is valid only while that vector lives unchanged. Null
// when no label matches.
const WindowDef* find_window(const AppContext& ctx, std::string_view label) {
  for (const auto& w : ctx.windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string page_url(const AppContext& ctx, std::string_view page) {
  return ctx.own_origin + "/" + std::string(page);
}

}  // namespace shell
