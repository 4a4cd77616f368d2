#include "shell/acl.h"

namespace shell {

bool is_known_window(const Acl& acl, std::string_view label) { return acl.windows.contains(label); }

bool acl_admits(const Acl& acl, std::string_view name, std::string_view label) {
  return is_known_window(acl, label) && acl.commands.contains(name);
}

std::string acl_refusal(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

}  // namespace shell
