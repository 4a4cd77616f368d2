// Failures the program goes on without, told on standard error.
#pragma once

#include <string_view>

// Writes "[vonu] WHAT: WHY" as one line in one write, so lines from several
// threads do not mix.
void log_failure(std::string_view what, std::string_view why);
