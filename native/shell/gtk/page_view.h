// A web view for one window's page: the page script, the bridge's message
// handler with reply, and the navigation policy. Used by window_host only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/bridge.h"
#include "shell/owned.h"
#include "shell/ports.h"

namespace gtkshell {

struct PageDeps {
  shell::Bridge& bridge;
  shell::MainThread& main;
  shell::Launcher& launcher;
  std::string own_origin;
};

// Shared by every view, so that related views agree with the first one.
struct ViewConfig {
  using Settings = shell::Owned<WebKitSettings, g_object_unref>;
  using Policies = shell::Owned<WebKitWebsitePolicies, g_object_unref>;
  WebKitWebContext* context;
  Settings settings;
  Settings uncomposited;  // the same, for pages painted without GL compositing
  Policies policies;
  std::string extra_script;  // after the page script; none in the product
};

ViewConfig make_view_config(WebKitWebContext* context);

// A floating view for `label`. With `related` set, the view shares that
// view's web process; it still gets its own content manager, so its page
// script (label and secret) is its own. Views of one process may differ in
// `composited`: WebKit decides it per page.
WebKitWebView* create_page_view(const ViewConfig& config, WebKitWebView* related, const std::string& label,
                                const PageDeps& deps, bool composited);

}  // namespace gtkshell
