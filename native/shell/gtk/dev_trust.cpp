#include "shell/gtk/dev_trust.h"

#include <webkit2/webkit2.h>

#include <cstdio>

namespace gtkshell {

void apply_dev_trust(WebKitWebContext* context, const std::optional<shell::DevTrust>& trust) {
  if (!trust) return;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) cert = g_tls_certificate_new_from_file(trust->cert_path.c_str(), &error);
  if (!cert) {
    std::fprintf(stderr, "[vonu] development certificate not trusted: %s\n", error ? error->message : "unreadable");
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert, trust->host.c_str());
}

}  // namespace gtkshell
