#include "shell/gtk/desktop_screen.h"

#include <gtk/gtk.h>

namespace gtkshell {

namespace {

// GDK speaks in its own units: physical pixels over the scale factor.
std::optional<shell::Monitor> facts(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int f = gdk_monitor_get_scale_factor(monitor);
  // At scale factor 2, a work area of 1280x800 at (0, 32) becomes 2560x1600 at (0, 64).
  return shell::Monitor{{area.x * f, area.y * f, area.width * f, area.height * f}, static_cast<double>(f)};
}

GdkWindow* gdk_window_of(const WindowHost& windows, std::string_view label) {
  GtkWindow* window = windows.native_window(label);
  // Null for an unknown label, and also for a GTK window not yet realized, which has no GDK
  // window.
  return window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
}

}  // namespace

std::optional<shell::Monitor> DesktopScreen::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  // GDK may know of no primary monitor; facts turns that null into an empty result.
  return display ? facts(gdk_display_get_primary_monitor(display)) : std::nullopt;
}

std::optional<shell::Monitor> DesktopScreen::monitor_of(std::string_view label) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* window = gdk_window_of(windows_, label);
  if (!display || !window) return std::nullopt;
  return facts(gdk_display_get_monitor_at_window(display, window));
}

std::optional<std::pair<double, double>> DesktopScreen::pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return std::nullopt;
  GdkScreen* screen = nullptr;
  double x = 0, y = 0;
  gdk_device_get_position_double(device, &screen, &x, &y);
  // The screen is filled in by the position query, and its root window supplies the scale factor
  // below.
  if (!screen) return std::nullopt;
  const int f = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
  return std::pair{x * f, y * f};
}

std::optional<shell::PixelRect> DesktopScreen::outer_frame(std::string_view label) {
  GdkWindow* window = gdk_window_of(windows_, label);
  if (!window) return std::nullopt;
  GdkRectangle frame{};
  // Frame extents include the window manager's title bar and borders, if any, unlike the window's
  // own size.
  gdk_window_get_frame_extents(window, &frame);
  const int f = gdk_window_get_scale_factor(window);
  return shell::PixelRect{frame.x * f, frame.y * f, frame.width * f, frame.height * f};
}

std::optional<double> DesktopScreen::scale_factor(std::string_view label) {
  GdkWindow* window = gdk_window_of(windows_, label);
  if (!window) return std::nullopt;
  return static_cast<double>(gdk_window_get_scale_factor(window));
}

}  // namespace gtkshell
