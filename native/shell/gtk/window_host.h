// The program's windows and their pages on GTK and WebKitGTK: the Windows
// and Pages ports, by label.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/ports.h"
#include "shell/web_process.h"
#include "shell/gtk/web_context.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace gtkshell {

struct HostOptions {
  // Windows share one web process, but for those named in own_process; false:
  // every window has its own.
  bool related_views = true;
  std::vector<std::string> own_process;
  // Windows whose pages WebKit paints without GL compositing.
  std::vector<std::string> uncomposited;
  // Injected into every page's top frame after the page script.
  std::string extra_script;
};

class WindowHost : public shell::Windows, public shell::Pages, public shell::PageLoads {
 public:
  WindowHost(WebContext& web, const shell::AppContext& ctx, shell::MainThread& main, shell::Launcher& launcher,
             HostOptions options = {});
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // The bridge speaks through this host and this host hands it page
  // messages; attach it before the first window opens.
  void attach(shell::Bridge& bridge) { bridge_ = &bridge; }

  // None of these is told during the host's own teardown, when what they
  // tell may be gone.
  // Told when a window's outer frame has moved, in physical pixels.
  using Moved = std::function<void(std::string_view label, int32_t x, int32_t y)>;
  void on_moved(Moved handler) { moved_ = std::move(handler); }
  // Asked when a window is to close (its close button, the window manager,
  // close()); true keeps it open.
  using CloseRequested = std::function<bool(std::string_view label)>;
  void on_close_requested(CloseRequested handler) { close_requested_ = std::move(handler); }
  // Told when a window has been destroyed, once it is gone from this host.
  using Destroyed = std::function<void(std::string_view label)>;
  void on_destroyed(Destroyed handler) { destroyed_ = std::move(handler); }
  // Told by each view whose web process ended; views sharing the process each tell.
  using ProcessEnded = std::function<void(shell::WebProcessEnd why, std::string_view label)>;
  void on_web_process_ended(ProcessEnded handler) { process_ended_ = std::move(handler); }
  // The GTK window of `label`, or null: for the other GTK adapters.
  GtkWindow* native_window(std::string_view label) const;

  // shell::Windows. open: main thread, any time; false also while no bridge is attached.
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

  // shell::Pages
  void deliver(std::string_view label, const std::string& message) override;
  std::vector<std::string> labels() const override;

  // shell::PageLoads
  void reload_pages() override;
  std::vector<std::string> ended_pages() const override;
  void show_notice(std::string_view label, const shell::Notice& notice, std::function<void()> pressed) override;

 private:
  struct Entry;
  Entry* find(std::string_view label) const;
  bool has_own_process(std::string_view label) const;
  WebKitWebView* shared_process_view(std::string_view label) const;
  static void on_destroy(GtkWidget* window, Entry* entry);
  static int on_configure(GtkWidget* window, void* event, Entry* entry);
  static int on_map(GtkWidget* window, void* event, Entry* entry);
  static int on_delete(GtkWidget* window, void* event, Entry* entry);
  static void on_web_process_terminated(void* view, int reason, Entry* entry);
  static void put_page_back(Entry& entry);
  static void release_parked_view(Entry& entry);
  static void on_notice_pressed(GtkWidget* button, Entry* entry);

  struct Shared;
  std::unique_ptr<Shared> shared_;
  const shell::AppContext& ctx_;
  shell::MainThread& main_;
  shell::Launcher& launcher_;
  const bool related_views_;
  const std::vector<std::string> own_process_;
  const std::vector<std::string> uncomposited_;
  shell::Bridge* bridge_ = nullptr;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
  bool closing_ = false;
  Moved moved_;
  CloseRequested close_requested_;
  Destroyed destroyed_;
  ProcessEnded process_ended_;
};

}  // namespace gtkshell
