// The one web context all windows share: persistent website data under the
// XDG data and cache folders, and the program's own URI scheme.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace gtkshell {

class WebContext {
 public:
  // The scheme of `own_origin` serves the embedded assets; `bundle_id`
  // names the data folders.
  WebContext(const std::string& bundle_id, const std::string& own_origin);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }

 private:
  WebKitWebContext* context_ = nullptr;
};

}  // namespace gtkshell
