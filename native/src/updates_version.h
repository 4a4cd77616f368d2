// Semantic versions (major.minor.patch, an optional pre-release after "-"
// and build metadata after "+") and their order of precedence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace updates {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

shell::Result<Version> parse_version(std::string_view text);

// Below zero, zero or above zero as `a` precedes, ties with or follows `b`;
// build metadata plays no part.
int compare(const Version& a, const Version& b);

// Whether `candidate` follows `base`; a text that is no version follows nothing.
bool is_newer(std::string_view candidate, std::string_view base);

}  // namespace updates
