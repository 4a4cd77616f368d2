// Ports: what the core asks of the platform. Each has one real adapter and
// one fake under the tests; none of them decides anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `fn` on the main loop, in posting order. False when the loop is gone.
  virtual bool post(std::function<void()> fn) = 0;
  virtual bool is_main() const = 0;
  // Ends the main loop; the process then exits with `status`.
  virtual void request_exit(int status) = 0;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Window operations by label. Calls on a label that has no window do nothing.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) const = 0;
  virtual bool is_visible(std::string_view label) const = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void close(std::string_view label) = 0;
  virtual void set_size(std::string_view label, int width, int height) = 0;
  virtual void set_position(std::string_view label, int x, int y) = 0;
  virtual void set_ignore_cursor(std::string_view label, bool ignore) = 0;
  virtual void request_attention(std::string_view label, bool on) = 0;
  // "light", "dark" or none (follow the desktop).
  virtual void set_theme(std::string_view label, std::optional<std::string> theme) = 0;
  virtual void set_background_color(std::string_view label, std::optional<Rgba> color) = 0;
  // The effect names the page asked for; an empty list clears them.
  virtual void set_effects(std::string_view label, const std::vector<std::string>& effects) = 0;
  virtual void start_dragging(std::string_view label) = 0;
};

// Delivers one bridge message (JSON text) to the page of one window.
class Pages {
 public:
  virtual ~Pages() = default;
  virtual void deliver(std::string_view label, const std::string& message) = 0;
  // Labels of the windows that have a page now.
  virtual std::vector<std::string> labels() const = 0;
};

// Opens a URL or a file with the desktop's opener: no shell, absolute paths only.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual bool open_url(const std::string& url) = 0;
};

}  // namespace shell
