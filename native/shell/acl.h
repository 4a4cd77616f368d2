// The permission table for the shell's own commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The shell commands the table allows, by facility ("window:set_theme").
const std::vector<std::string_view>& acl_allowed_commands();

// Whether a page in the window `label` may call the shell command `name`.
// The caller has already checked that the page is of the own origin.
bool acl_admits(std::string_view name, std::string_view label);

// The refusal every page gets for a shell command the table does not admit.
std::string acl_refusal(std::string_view name);

// The three window labels whose pages may use the bridge at all.
bool is_known_window(std::string_view label);

}  // namespace shell
