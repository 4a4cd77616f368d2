// A desktop's settings for one thing: the first of several known programs
// that is installed, started by absolute path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/ports.h"
#include "shell/result.h"

struct SettingsProgram {
  std::string path;
  std::vector<std::string> args;
};

// Starts the first program of `programs` that exists; fails with
// `none_found` when none does, or with why the one found would not start.
shell::Status open_first_program(shell::Launcher& launcher, const std::vector<SettingsProgram>& programs,
                                 std::string_view none_found);
