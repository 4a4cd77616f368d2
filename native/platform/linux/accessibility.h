// Linux has no Accessibility permission that a user could grant to one
// program: nothing tells this process it may paste into another program's
// field. It is never trusted, and asking raises no prompt, so typing answers
// as an untrusted process does.
#pragma once

#include "shell/ports.h"

namespace linux_platform {

class NoAccessibility : public shell::Accessibility {
 public:
  bool trusted(bool prompt) override;
};

}  // namespace linux_platform
