// Exported files: a checked name, a free path in the Downloads folder, and
// the file created there without following links or overwriting anything.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace downloads {

inline constexpr std::size_t MAX_BYTES = 52'428'800;  // 50 MiB
// Past this many numbered names the folder is not worth searching further.
inline constexpr int LAST_NUMBER = 9999;

// Only ASCII letters, digits, "-", "." and "_" survive, in their order.
std::string filter_name(std::string_view name);

// Fails with "Bad file name." unless the filtered name is usable.
shell::Status check_name(std::string_view filtered);

// The name with every trailing ".json" removed.
std::string stem_of(std::string_view filtered);

// The candidate for attempt n: the name itself for n < 2, else "stem (n).json".
std::string numbered(std::string_view filtered, int n);

// The Downloads folder from the value of HOME, the XDG config folder (may be
// empty) and the text of its user-dirs.dirs (none when unreadable): the
// XDG_DOWNLOAD_DIR entry when it names a folder other than HOME itself,
// else HOME/Downloads.
std::filesystem::path folder_from(const std::string& home, const std::optional<std::string>& user_dirs);

// The Downloads folder of this process's environment, or the look-up's error.
shell::Result<std::filesystem::path> folder();

// Writes `contents` to a fresh file in `dir` (created if missing) under the
// filtered name or the next free numbered one. The file's path, or an error
// text: "Bad file name.", "File is too big.", or the system's.
shell::Result<std::filesystem::path> save_in(const std::filesystem::path& dir, std::string_view name,
                                             std::string_view contents);

// save_in with the folder of this process's environment; the checks on name
// and size come first, so a refused call touches nothing.
shell::Result<std::filesystem::path> save(std::string_view name, std::string_view contents);

// The system's text for an error number: "Permission denied (os error 13)".
std::string os_error(int code);

}  // namespace downloads
