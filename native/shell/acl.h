// Who may use the page bridge: the app's windows and the shell commands
// its permission table admits. The app hands its table to the bridge.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace shell {

struct Acl {
  // The labels of the windows whose pages may use the bridge at all.
  std::set<std::string, std::less<>> windows;
  // The shell commands the table allows, by facility ("window:set_theme").
  std::set<std::string, std::less<>> commands;
};

bool is_known_window(const Acl& acl, std::string_view label);

// Whether a page in the window `label` may call the shell command `name`.
// The caller has already checked that the page is of the own origin.
bool acl_admits(const Acl& acl, std::string_view name, std::string_view label);

// The refusal every page gets for a shell command the table does not admit.
std::string acl_refusal(std::string_view name);

}  // namespace shell
