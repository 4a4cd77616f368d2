// Replacing a file's contents so that a crash leaves the old or the new one
// whole, and clearing away what a write killed midway leaves behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace atomic_file {

// Writes `text` to a temporary file beside `path` (beside the file it links
// to, when it is a symbolic link, so the link stays), flushes it to disk with
// the old file's permissions and renames it over the old file. A failure
// leaves the file as it was.
shell::Status replace(const std::filesystem::path& path, std::string_view text);

// Removes the temporaries that replace() leaves for `path` when a process is
// killed mid-write: regular files of exactly its name pattern, but for those
// of another running process, which may be writing one now.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace atomic_file
