#include "shell/config.h"

namespace shell {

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

BridgeOptions bridge_options(const AppContext& ctx, Transport transport, std::string websocket_url) {
  return {ctx.own_origin, transport, std::move(websocket_url), ctx.service_host, ctx.acl, ctx.page_values};
}

// The result points into ctx.windows, so it is valid only while that vector lives unchanged. Null
// when no label matches.
const WindowDef* find_window(const AppContext& ctx, std::string_view label) {
  for (const auto& w : ctx.windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string page_url(const AppContext& ctx, std::string_view page) { return ctx.own_origin + "/" + std::string(page); }

}  // namespace shell
