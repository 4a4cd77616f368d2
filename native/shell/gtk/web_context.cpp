/*
 * Builds the web context and answers requests to the program's own URI scheme from memory. The
 * constructor registers serve_asset with a pointer to serve_. On each request serve_asset asks
 * that function for the path, and finish wraps the result, or a 404, in a stream and a response.
 */
#include "shell/gtk/web_context.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/assets.h"

namespace gtkshell {

namespace {

// The body moves to a heap string that the GBytes deletes with its last reference, so the stream
// stays readable after this returns.
GInputStream* stream_of(std::string body) {
  auto* owned = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  return g_memory_input_stream_new_from_bytes(bytes);
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& content_type) {
  // Read before the move below, which leaves body's size unspecified.
  const auto size = static_cast<gint64>(body.size());
  g_autoptr(GInputStream) stream = stream_of(std::move(body));
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& serve = *static_cast<const WebContext::Serve*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A string_view must not be built from a null pointer, so a null path is looked up as an empty
  // one.
  auto asset = serve(path ? path : "");
  if (!asset) {
    finish(request, 404, "Not Found", {}, "text/plain");
    return;
  }
  finish(request, 200, nullptr, std::move(asset->body), asset->content_type);
}

std::string under(const char* base, const std::string& name) {
  g_autofree gchar* joined = g_build_filename(base, name.c_str(), nullptr);
  return joined;
}

}  // namespace

void limit_software_gl_threads() { g_setenv("LP_NUM_THREADS", "2", FALSE); }

WebContext::WebContext(const std::string& bundle_id, const std::string& own_origin, Serve serve)
    : serve_(serve ? std::move(serve) : Serve(assets::serve)) {
  const std::string data = under(g_get_user_data_dir(), bundle_id);
  const std::string cache = under(g_get_user_cache_dir(), bundle_id);
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_.reset(webkit_web_context_new_with_website_data_manager(manager));

  g_autofree gchar* scheme = g_uri_parse_scheme(own_origin.c_str());
  if (!scheme) return;
  webkit_web_context_register_uri_scheme(get(), scheme, serve_asset, &serve_, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace gtkshell
