// The release manifest the updater reads: the newest release, its notes and
// date, and a package with its signature for each platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace updates {

// A release as a check found it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // as release_date() writes it
  std::string url;                  // of the package
  std::string signature;            // the manifest's text: base64 of the minisign signature file
};

// The release of `text` for `platform` ("linux-x86_64") when its version is
// newer than `than`; none when it is not; why when the manifest is unusable.
shell::Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view platform,
                                                    std::string_view than);

// An RFC 3339 date-time written as date, time with its fraction and UTC
// offset: "2026-10-25T09:30:00Z" gives "2026-10-25 9:30:00.0 +00:00:00".
shell::Result<std::string> release_date(std::string_view rfc3339);

}  // namespace updates
