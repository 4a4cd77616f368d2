// A small diagnostic log of the microphone path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mic {

// $XDG_STATE_HOME/Tembrolin/tembrolin.log, with ~/.local/state when
// XDG_STATE_HOME is unset or relative; none when HOME is unusable too.
std::optional<std::filesystem::path> log_file();

// Appends "<seconds since 1970> <message>\n"; never fails, opens and closes
// the file for every line.
void log(std::string_view message);

}  // namespace mic
