// Launch at login: an XDG autostart entry that starts this program with
// "--autostart". The entry itself is the state; nothing else is kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/result.h"
#include "src/app.h"

namespace autostart {

// $XDG_CONFIG_HOME/autostart/<bundle id>.desktop, with ~/.config when
// XDG_CONFIG_HOME is unset or relative; none when HOME is unusable too.
std::optional<std::filesystem::path> entry_path(const std::string& bundle_id);

// The Exec value that runs `program` with the one argument "--autostart",
// quoted and escaped as desktop entries require.
std::string exec_value(const std::string& program);

// The whole entry file.
std::string entry_text(const std::string& name, const std::string& program);

// Writes through a temporary file, so a reader never sees half an entry.
shell::Status enable(const std::filesystem::path& file, const std::string& name, const std::string& program);
// No entry is not an error.
shell::Status disable(const std::filesystem::path& file);
// Whether the entry exists and is not switched off in it, or why it cannot be read.
shell::Result<bool> is_enabled(const std::filesystem::path& file);

// The absolute path of the running program.
shell::Result<std::string> this_program();

}  // namespace autostart

// False also when the state cannot be read, which is logged.
bool get_autostart(App& app);
// The state after the change, or why it failed (then no event is sent).
// Sends "autostart-changed" to every window on success.
shell::Result<bool> set_autostart(App& app, bool on);

// The shell's own launch-at-login commands, on the same entry.
void add_autostart_commands(App& app);
