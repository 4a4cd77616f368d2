// Web and mail links that pages hand over, opened by the desktop.
#pragma once

#include <string>

#include "shell/result.h"
#include "src/app.h"

// Done once the desktop's opener has taken the link. Only texts beginning
// with "https://" or "mailto:", in any letter case, are opened.
shell::Status open_external(App& app, const std::string& url);
