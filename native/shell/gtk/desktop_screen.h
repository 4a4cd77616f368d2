// The Screen port on GDK: monitors, their work areas and scale factors, the
// pointer, and where a window's frame is, in physical pixels.
#pragma once

#include "shell/ports.h"
#include "shell/gtk/window_host.h"

namespace gtkshell {

class DesktopScreen : public shell::Screen {
 public:
  explicit DesktopScreen(const WindowHost& windows) : windows_(windows) {}

  std::optional<shell::Monitor> primary_monitor() override;
  std::optional<shell::Monitor> monitor_of(std::string_view label) override;
  std::optional<std::pair<double, double>> pointer() override;
  std::optional<shell::PixelRect> outer_frame(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;

 private:
  const WindowHost& windows_;
};

}  // namespace gtkshell
