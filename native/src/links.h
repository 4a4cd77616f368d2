// Web and mail links that pages hand over, opened by the desktop.
#pragma once

#include <string>

#include "src/app.h"

// "" once the desktop's opener has taken the link, else why not. Only texts
// beginning with "https://" or "mailto:" (exactly so) are opened.
std::string open_external(App& app, const std::string& url);
