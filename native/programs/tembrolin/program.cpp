#include "programs/tembrolin/program.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "platform/linux/accessibility.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/dbus_notifier.h"
#include "platform/linux/eds_calendar.h"
#include "platform/linux/launcher.h"
#include "platform/linux/pulse_input.h"
#include "platform/linux/x11_hotkeys.h"
#include "programs/tembrolin/app_icon.h"
#include "src/app.h"
#include "src/app_config.h"
#include "src/mate_window.h"
#include "src/menus.h"
#include "src/mic.h"
#include "src/page_recovery.h"
#include "src/self_updater.h"
#include "src/shortcut.h"
#include "src/startup.h"
#include "src/window_events.h"
#include "src/wiring.h"
#include "shell/executor.h"
#include "shell/gtk/app_indicator_tray.h"
#include "shell/gtk/application.h"
#include "shell/gtk/desktop_screen.h"
#include "shell/gtk/dev_trust.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/window_menus.h"

namespace program {

namespace {

constexpr int kFailure = 101;
constexpr size_t kContextStack = 8 * 1024 * 1024;

void* build_context(void* data) {
  *static_cast<std::optional<shell::AppContext>*>(data) = build_app_context();
  return nullptr;
}

// The manifest's key for this build: the system's word, a hyphen and the architecture's.
constexpr const char* kPlatform =
#if defined(__x86_64__)
    "linux-x86_64";
#elif defined(__aarch64__)
    "linux-aarch64";
#else
#error "no release platform for this architecture"
#endif

// The running program's file, read before an update can replace it.
std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

// The app's capture threads use it and the sound server: they end before it does.
struct EndCapturesFirst {
  void operator()(App* app) const {
    if (app->has_state()) mic::end_captures(*app);
    delete app;
  }
};

// Everything the running program owns, built on the first activation.
struct Program {
  gtkshell::GlibMainThread& main;
  linux_platform::GioLauncher& launcher;
  const shell::AppContext& ctx;
  const ProgramHooks& hooks;
  // Destroyed last to first, so each part goes before what it uses: workers before the app, the app before windows.
  linux_platform::PulseInput audio;
  linux_platform::NoAccessibility accessibility;
  std::unique_ptr<linux_platform::CurlHttp> http;
  std::unique_ptr<updates::SelfUpdater> updater;
  std::filesystem::path executable = own_executable();
  // Set by the updater's restart: the program to start in this one's place.
  std::optional<std::filesystem::path> restart;
  shell::SteadyClock clock;
  std::unique_ptr<gtkshell::WebContext> web;
  std::unique_ptr<shell::Bridge> bridge;
  std::unique_ptr<gtkshell::WindowHost> windows;
  std::unique_ptr<gtkshell::WindowMenuBar> window_menus;
  std::unique_ptr<gtkshell::AppIndicatorTray> tray;
  std::unique_ptr<gtkshell::DesktopScreen> screen;
  std::unique_ptr<linux_platform::X11Hotkeys> hotkeys;
  std::unique_ptr<linux_platform::DbusNotifier> notifier;
  std::unique_ptr<App, EndCapturesFirst> app;
  // After the app, whose dashboard its watcher tells; before the workers that read it.
  linux_platform::EdsCalendar calendar;
  std::unique_ptr<shell::PoolExecutor> exec;
  std::unique_ptr<MateWindow> mascot;
  std::unique_ptr<PageRecovery> recovery;

  int start(bool started_at_login) {
    web = std::make_unique<gtkshell::WebContext>(ctx.identity.bundle_id, ctx.own_origin, hooks.serve);
    gtkshell::apply_dev_trust(web->get(), ctx.dev_trust);
    gtkshell::HostOptions host = hooks.host;
    // Her page parses, sets up its renderer and draws beside the dashboard's
    // page work rather than after it: a start within 1.3x of one bare window.
    host.own_process.emplace_back("mate");
    // On a software GL renderer each composited frame of the dashboard's big
    // window costs its web process 16-30 ms, and its breathing glows ask for
    // several a second; painted, they cost a fifth of that. Nothing on it needs
    // the compositor: its one backdrop blur lies over a flat colour.
    host.uncomposited.emplace_back("dashboard");
    windows = std::make_unique<gtkshell::WindowHost>(*web, ctx, main, launcher, std::move(host));
    bridge = std::make_unique<shell::Bridge>(main, *windows, shell::bridge_options(ctx));
    windows->attach(*bridge);
    for (const auto& def : ctx.windows) {
      if (!windows->open(def)) {
        std::cerr << "error while building Tembrolin: cannot open the window " << def.label << std::endl;
        return kFailure;
      }
    }
    set_default_window_icon();
    exec = std::make_unique<shell::PoolExecutor>(worker_count(), 8);
    hotkeys = std::make_unique<linux_platform::X11Hotkeys>();
    notifier = std::make_unique<linux_platform::DbusNotifier>();
    http = std::make_unique<linux_platform::CurlHttp>(ctx.dev_trust,
                                                      ctx.identity.product_name + "/" + ctx.identity.version);
    const std::string endpoint = ctx.updater.endpoints.empty() ? std::string() : ctx.updater.endpoints.front();
    updater = std::make_unique<updates::SelfUpdater>(
        updates::SelfUpdaterConfig{endpoint, ctx.updater.pubkey, kPlatform, executable}, *http, [this] {
          restart = executable;
          main.request_exit(0);
        });
    Ports ports{main, *windows, *windows, launcher, hotkeys.get(), &audio};
    ports.notifier = notifier.get();
    ports.accessibility = &accessibility;
    ports.calendar = &calendar;
    tray = std::make_unique<gtkshell::AppIndicatorTray>();
    window_menus = std::make_unique<gtkshell::WindowMenuBar>(*windows, ctx.identity);
    ports.tray = tray.get();
    ports.window_menus = window_menus.get();
    ports.updater = updater.get();
    app.reset(new App(ctx, ports, *exec, *bridge));
    connect_bridge(*app);
    if (hooks.commands) bridge->set_command_handler(hooks.commands(*app, bridge->command_handler()));
    screen = std::make_unique<gtkshell::DesktopScreen>(*windows);
    mascot = std::make_unique<MateWindow>(MateDesk{*screen, clock}, apply_shortcut);
    app->settings_effects = mascot.get();
    windows->on_moved([this](std::string_view label, int32_t x, int32_t y) {
      if (app) handle_window_event(*app, clock, label, {WindowEvent::Kind::moved, x, y});
    });
    windows->on_close_requested([this](std::string_view label) {
      return app && handle_window_event(*app, clock, label, {WindowEvent::Kind::close_requested});
    });
    windows->on_destroyed([this](std::string_view label) {
      if (app) handle_window_event(*app, clock, label, {WindowEvent::Kind::destroyed});
    });
    recovery = std::make_unique<PageRecovery>(*app, *windows, clock, [](const std::string& line) {
      std::cerr << "[vonu] " << line << std::endl;
    });
    windows->on_web_process_ended([this](shell::WebProcessEnd why, std::string_view label) {
      if (recovery) recovery->web_process_ended(why, label);
    });
    SetupHooks setup_hooks;
    setup_hooks.start_watchers = [this](App& a) { mascot->start_watchers(a); };
    setup_hooks.build_tray_and_menus = [this](App& a) {
      return build_tray_and_menus(a, write_icon_theme(ctx.identity.bundle_id, ctx.identity.bundle_id));
    };
    setup_hooks.register_notification_action = [this] {
      notifier->on_click([this] { handle_notification_action(*app); });
      return shell::Status{};
    };
    if (auto done = setup(*app, started_at_login, config_dir(ctx.identity.bundle_id), setup_hooks); !done) {
      std::cerr << "Failed to setup app: " << done.error() << std::endl;
      return kFailure;
    }
    return 0;
  }
};

}  // namespace

shell::AppContext app_context() {
  std::optional<shell::AppContext> ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << std::endl;
    std::exit(kFailure);
  }
  pthread_join(thread, nullptr);
  return std::move(*ctx);
}

Ending run_program(const shell::AppContext& ctx, bool started_at_login, const char* program_name,
                   const ProgramHooks& hooks) {
  gtkshell::limit_software_gl_threads();
  if (auto opened = gtkshell::open_display(); !opened) {
    std::cerr << "error while building Tembrolin: " << opened.error() << std::endl;
    return {kFailure};
  }

  gtkshell::GlibMainThread main_thread;
  linux_platform::GioLauncher launcher;
  Program program{main_thread, launcher, ctx, hooks};

  gtkshell::Lifecycle lifecycle;
  lifecycle.start = [&] { return program.start(started_at_login); };
  lifecycle.reopen = [&] {
    if (program.app) handle_run_event(*program.app, RunEvent::reopen);
  };
  lifecycle.exit_requested = [&] {
    if (program.http) program.http->stop();
    if (program.app) handle_run_event(*program.app, RunEvent::exit_requested);
  };

  const int status = gtkshell::run_application(ctx.identity.bundle_id, program_name, main_thread, lifecycle);
  if (program.app) handle_run_event(*program.app, RunEvent::exit);
  return {status, program.restart};
}

int restart_in_place(const std::filesystem::path& program, char** argv) {
  ::execv(program.c_str(), argv);
  std::cerr << "[vonu] could not start the updated program " << program << ": " << std::strerror(errno) << std::endl;
  return kFailure;
}

}  // namespace program
