// The compiled-in configuration: identity, windows, bridge scripts and
// updater settings. Built once at start-up by build_app_context.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct WindowDef {
  std::string label;
  std::string page;
  std::string title;
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool visible = false;
  bool focus = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool file_drop = false;
  bool overlay_title_bar = false;
  std::optional<std::pair<int, int>> window_buttons;  // traffic-light inset
  bool transparent_background = false;                // #00000000
  bool under_window_effect = false;
  bool background_throttling = false;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string bundle_id;
  std::string package_name;
  std::string description;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// A development build may trust the local companion service's own
// certificate for its host; release builds trust nothing extra.
struct DevTrust {
  std::string cert_path;
  std::string host;
};

struct AppContext {
  Identity identity;
  std::vector<WindowDef> windows;
  UpdaterConfig updater;
  std::string service_host;  // host[:port] of the companion service
  std::string own_origin;    // origin the pages are served from
  std::optional<DevTrust> dev_trust;
};

// The trust a development build takes from its environment: the certificate
// file named by `cert_path`, for the host of `service_host` (port dropped).
std::optional<DevTrust> dev_trust_from(const char* cert_path, std::string_view service_host);

AppContext build_app_context();

const WindowDef* find_window(const AppContext& ctx, std::string_view label);

// "<own origin>/<page>"
std::string page_url(const AppContext& ctx, std::string_view page);

}  // namespace shell
