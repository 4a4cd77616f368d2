// Opens URLs and files with the desktop's default handler (GIO).
#pragma once

#include <string>

#include "shell/ports.h"

namespace linux_platform {

class GioLauncher : public shell::Launcher {
 public:
  // A URI with a scheme, or an absolute file path; anything else is refused.
  bool open_url(const std::string& url) override;
  // The freedesktop file manager's ShowItems call on the session bus.
  void show_file(const std::string& path, std::function<void(bool shown)> done) override;
  // Main thread: the child is reaped by the main loop.
  shell::Status start_program(const std::string& path, const std::vector<std::string>& args) override;
};

}  // namespace linux_platform
