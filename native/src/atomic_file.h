// Replacing a file's contents so that a crash leaves the old or the new one
// whole, and clearing away what a write killed midway leaves behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.h"
#include "shell/unique_fd.h"

namespace atomic_file {

// A new version of a file, written piece by piece into a temporary file
// beside it (beside the file it links to, when it is a symbolic link, so the
// link stays). commit() flushes it to disk with the old file's permissions
// and renames it over the old file; going without a commit removes the
// temporary and leaves the old file as it was.
class Replacement {
 public:
  static shell::Result<Replacement> begin(const std::filesystem::path& path);
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  ~Replacement();

  shell::Status write(std::string_view piece);
  shell::Status commit();

 private:
  Replacement(std::filesystem::path target, std::filesystem::path temp, int fd);
  std::filesystem::path target_, temp_;
  shell::UniqueFd file_;
  bool done_ = false;
};

// Replaces the file's contents with `text` through a Replacement. A failure
// leaves the file as it was.
shell::Status replace(const std::filesystem::path& path, std::string_view text);

// Removes the temporaries that replace() leaves for `path` when a process is
// killed mid-write: regular files of exactly its name pattern, but for those
// of another running process, which may be writing one now.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace atomic_file
