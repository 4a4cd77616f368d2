// Windows and Launcher that only record what they are asked, so browser
// tests can see which operations a page's call reached.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/ports.h"
#include "programs/harness/event_log.h"

namespace harness {

class RecordingWindows : public shell::Windows {
 public:
  RecordingWindows(EventLog& log, std::vector<std::string> labels);

  bool open(const shell::WindowDef& def) override;
  bool exists(std::string_view label) const override;
  bool is_visible(std::string_view label) const override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void close(std::string_view label) override;
  void set_size(std::string_view label, int width, int height) override;
  void set_position(std::string_view label, int x, int y) override;
  void set_ignore_cursor(std::string_view label, bool ignore) override;
  void request_attention(std::string_view label, bool on) override;
  void set_theme(std::string_view label, std::optional<std::string> theme) override;
  void set_background_color(std::string_view label, std::optional<shell::Rgba> color) override;
  void set_effects(std::string_view label, const std::vector<std::string>& effects) override;
  void start_dragging(std::string_view label) override;

 private:
  void record(std::string_view op, std::string_view label, nlohmann::json args = nlohmann::json::object());

  EventLog& log_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> open_;
  std::set<std::string, std::less<>> visible_;
};

// One fixed monitor and no pointer: the mascot is placed as on a plain
// 1920 by 1080 desktop, and the watcher has no pointer to tell its page of.
class FixedScreen : public shell::Screen {
 public:
  std::optional<shell::Monitor> primary_monitor() override;
  std::optional<shell::Monitor> monitor_of(std::string_view label) override;
  std::optional<std::pair<double, double>> pointer() override { return std::nullopt; }
  std::optional<shell::PixelRect> outer_frame(std::string_view) override { return std::nullopt; }
  std::optional<double> scale_factor(std::string_view) override { return 1.0; }
};

class RecordingLauncher : public shell::Launcher {
 public:
  explicit RecordingLauncher(EventLog& log) : log_(log) {}
  bool open_url(const std::string& url) override;

 private:
  EventLog& log_;
};

}  // namespace harness
