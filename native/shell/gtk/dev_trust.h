// Applies a development build's trust in the local service's certificate.
#pragma once

#include <optional>

#include "shell/config.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace gtkshell {

// Before any page loads. A certificate that cannot be read is reported on
// standard error and nothing is trusted.
void apply_dev_trust(WebKitWebContext* context, const std::optional<shell::DevTrust>& trust);

}  // namespace gtkshell
