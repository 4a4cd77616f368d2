// Ports: what the core asks of the platform. Each has one real adapter and
// one fake under the tests; none of them decides anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"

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

// What a window is built from.
struct WindowDef {
  std::string label;
  std::string page;
  std::string title;
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool focus = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool file_drop = false;
  bool transparent_background = false;  // #00000000
  // false: the window offers only its close button.
  bool minimizable = true;
};

// Window operations by label. Calls on a label that has no window do nothing.
class Windows {
 public:
  virtual ~Windows() = default;
  // Builds the window of `def`, hidden, and starts loading its page; false
  // when its label has a window already or it cannot be built.
  virtual bool open(const WindowDef& def) = 0;
  virtual bool exists(std::string_view label) const = 0;
  virtual bool is_visible(std::string_view label) const = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void close(std::string_view label) = 0;
  // Logical pixels.
  virtual void set_size(std::string_view label, int width, int height) = 0;
  // The outer frame's top-left corner, physical pixels.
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

// A plain notice shown in a window in place of its page.
struct Notice {
  std::string text;
  std::string button;
};

// Loading the windows' pages again once the web process that drew them has ended.
class PageLoads {
 public:
  virtual ~PageLoads() = default;
  // Loads afresh the page of every window whose web process ended; a window
  // showing a notice shows its page again.
  virtual void reload_pages() = 0;
  // The windows whose page's web process ended, not loaded again since.
  virtual std::vector<std::string> ended_pages() const = 0;
  // Shows `notice` in the window of `label` in place of its page; `pressed`
  // runs on the main thread when its button is pressed.
  virtual void show_notice(std::string_view label, const Notice& notice, std::function<void()> pressed) = 0;
};

// Opens a URL or a file with the desktop's opener: no shell, absolute paths only.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual bool open_url(const std::string& url) = 0;
  // Shows the file selected in the desktop's file manager. `done` runs on
  // the main thread, now or later, with whether the file manager took it;
  // where there is none it runs at once with false.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): overrides keep `done` for later
  virtual void show_file(const std::string& path, std::function<void(bool shown)> done) {
    (void)path;
    if (done) done(false);
  }
  // Starts the program at the absolute `path` with `args`, not waiting for
  // it, or fails with the system's reason.
  virtual Status start_program(const std::string& path, const std::vector<std::string>& args) {
    (void)path;
    (void)args;
    return fail("starting programs is not supported here");
  }
};

// A notification as the desktop's server is handed it: the body both as
// plain text and as markup, for servers that render markup in bodies.
struct NotificationText {
  std::string title;
  std::string body;
  std::string body_markup;
};

// The desktop's notifications. Answers arrive once, on any thread; an answer
// dropped uncalled means the system gave none.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // The authorisation number: 0 not determined, 1 denied, 2 and above granted.
  virtual void status(std::function<void(int)> answer) = 0;
  // Asks the user; the granted flag, or none when the system failed to ask.
  virtual void request(std::function<void(std::optional<bool>)> answer) = 0;
  // Main thread. `done` gets done once the notification is shown, else why not.
  virtual void show(const NotificationText& text, std::function<void(Status)> done) = 0;
  // `clicked` runs on the main thread when a notification shown here is clicked.
  virtual void on_click(std::function<void()> clicked) = 0;
};

// HTTPS requests, made on the calling thread (a worker of the pool for
// blocking work), with the server's certificate checked.
class Http {
 public:
  virtual ~Http() = default;
  // Takes each piece of the body as it arrives, with the length the server
  // announced (none when it announced none); false stops the transfer.
  using Sink = std::function<bool(std::string_view piece, std::optional<uint64_t> total)>;
  // GET `url`: done once a 200 answer's whole body went to `sink`, else why not.
  virtual Status get(const std::string& url, const Sink& sink) = 0;
};

// A rectangle of the desktop in physical pixels.
struct PixelRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct Monitor {
  PixelRect work_area;        // the screen less panels and docks
  double scale_factor = 1.0;  // physical pixels per logical pixel
};

// What the desktop tells of its monitors, the pointer and a window's frame.
// Main thread only, like Windows; a question it cannot answer gives none.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // The monitor the window of `label` is on.
  virtual std::optional<Monitor> monitor_of(std::string_view label) = 0;
  // Physical pixels, not rounded.
  virtual std::optional<std::pair<double, double>> pointer() = 0;
  // The outer frame: top-left corner and size.
  virtual std::optional<PixelRect> outer_frame(std::string_view label) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) = 0;
};

// Monotonic time, so tests can move it by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

struct SteadyClock : Clock {
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Whether the system trusts this process to drive other programs' input
// (pasting into the field in use).
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // With `prompt`, an untrusted process also raises the system's own request.
  virtual bool trusted(bool prompt) = 0;
};

// A key combination as the accelerator parser gives it: modifiers and one
// key, named by its place on the keyboard (an XKB key name such as "SPCE").
struct KeyChord {
  bool super = false;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  std::string key;
  std::string text;  // the accelerator it was read from
};

// System-wide key combinations of this program.
class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Called on the main thread with the chord's text for every press (true)
  // and release (false) of a registered chord, as the system reports them.
  using Handler = std::function<void(const std::string& shortcut, bool pressed)>;
  virtual void set_handler(Handler handler) = 0;
  // Fails with why the system would not take it.
  virtual Status register_chord(const KeyChord& chord) = 0;
  virtual void unregister_all() = 0;
};

// One entry of a menu the program builds. Items and check items report
// their id when chosen; a standard item does what the desktop's own does.
struct MenuEntry {
  enum class Kind { item, check, separator, submenu, standard };
  // What a standard item does, in the window it belongs to.
  enum class Standard { none, about, undo, redo, cut, copy, paste, select_all, minimize, close_window };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  // Shown beside the text ("Ctrl+Q"), and bound in the window unless the
  // page's own editing keys already do the same.
  std::string accelerator;
  bool page_keys = false;
  bool checked = false;
  Standard standard = Standard::none;
  std::vector<MenuEntry> children;
};

// Told the id of a chosen item, on the main thread, while the desktop
// reports the choice (so also while the program sets a check mark itself).
using MenuChosen = std::function<void(const std::string& id)>;

struct TrayIcon {
  std::string id;
  std::string tooltip;
  // A picture for the tray, and the folder of an icon theme that holds it
  // under this name.
  std::string icon_name;
  std::string icon_theme_folder;
};

// The desktop's tray (status notifier items).
class Tray {
 public:
  virtual ~Tray() = default;
  // Puts the icon with its menu in the tray, or fails with why not.
  virtual Status show(const TrayIcon& icon, const std::vector<MenuEntry>& menu, MenuChosen chosen) = 0;
  virtual void set_checked(std::string_view id, bool on) = 0;
};

// A window's own menus and keyboard accelerators.
class WindowMenus {
 public:
  virtual ~WindowMenus() = default;
  // Gives the window of `label` the menus (entries of kind submenu) and binds
  // their accelerators in it, or fails with why not.
  virtual Status set_menus(std::string_view label, const std::vector<MenuEntry>& menus, MenuChosen chosen) = 0;
};

// Sample formats a capture device may offer.
enum class SampleFormat { i8, i16, i24, i32, i64, u8, u16, u32, u64, f32, f64 };

struct InputFormat {
  uint16_t channels = 0;
  uint32_t rate = 0;
  SampleFormat format = SampleFormat::f32;
};

// What an open input stream reports, on the audio layer's own thread.
struct InputCallbacks {
  // Interleaved samples in the stream's format, native byte order.
  std::function<void(const void* data, size_t bytes)> data;
  // The stream stopped delivering (device gone, server lost): why.
  std::function<void(const std::string& why)> error;
};

// A running or ready input stream; destroying it releases the device, and
// no callback runs once the destructor has returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Done once samples flow.
  virtual Status start() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // The format the device captures in by default, or why it cannot say.
  virtual Result<InputFormat> default_format() = 0;
  // A stream in `format`, not started yet.
  virtual Result<std::unique_ptr<InputStream>> open(const InputFormat& format, InputCallbacks callbacks) = 0;
};

// The audio system's default input device.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Null when there is no input device at all.
  virtual std::unique_ptr<InputDevice> default_device() = 0;
};

}  // namespace shell
