// The shape of an app's compiled-in configuration: identity, windows, who
// may use the bridge, updater settings. The app fills it in at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/bridge.h"

namespace shell {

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
  Acl acl;
  UpdaterConfig updater;
  std::string service_host;  // host[:port] of the companion service
  std::string own_origin;    // origin the pages are served from
  json page_values;          // handed to the pages as __SHELL__.app
  std::optional<DevTrust> dev_trust;
};

// The trust a development build takes from its environment: the certificate
// file named by `cert_path`, for the host of `service_host` (port dropped).
std::optional<DevTrust> dev_trust_from(const char* cert_path, std::string_view service_host);

// What the bridge of this app is told: its origin, the service host, the
// permission table and the page values, over `transport` (a WebSocket
// transport appends the window's label to `websocket_url`).
BridgeOptions bridge_options(const AppContext& ctx, Transport transport = Transport::webkit,
                             std::string websocket_url = {});

const WindowDef* find_window(const AppContext& ctx, std::string_view label);

// "<own origin>/<page>"
std::string page_url(const AppContext& ctx, std::string_view page);

}  // namespace shell
