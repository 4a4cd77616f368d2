// The one web context all windows share: persistent website data under the
// XDG data and cache folders, and the program's own URI scheme.
#pragma once

#include <glib-object.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.h"
#include "shell/owned.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace gtkshell {

// Mesa's software renderer starts a drawing thread per core. The windows are
// small and draw a few frames a second: waking fifteen threads for each frame
// cost about three times the CPU of two, for the same frames. A value the
// user set stays; drivers for real GPUs ignore it. Call before any thread
// starts: the web processes inherit the environment.
void limit_software_gl_threads();

class WebContext {
 public:
  // What a request path of the own scheme is answered with; none is a 404.
  using Serve = std::function<std::optional<assets::Asset>(std::string_view path)>;

  // The scheme of `own_origin` serves `serve`, else the embedded assets;
  // `bundle_id` names the data folders.
  WebContext(const std::string& bundle_id, const std::string& own_origin, Serve serve = {});
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_.get(); }

 private:
  // The context's scheme handler points into serve_: the context goes first.
  Serve serve_;
  shell::Owned<WebKitWebContext, g_object_unref> context_;
};

}  // namespace gtkshell
