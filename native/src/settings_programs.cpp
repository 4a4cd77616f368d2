#include "src/settings_programs.h"

#include <filesystem>
#include <system_error>

shell::Status open_first_program(shell::Launcher& launcher, const std::vector<SettingsProgram>& programs,
                                 std::string_view none_found) {
  for (const auto& program : programs) {
    std::error_code ignored;
    if (!std::filesystem::exists(program.path, ignored)) continue;
    return launcher.start_program(program.path, program.args);
  }
  return shell::fail(std::string(none_found));
}
