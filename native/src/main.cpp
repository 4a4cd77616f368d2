// The program entry: the application context, one instance per session,
// the shell (web context, windows, bridge), the app, and the exit status.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "../platform/linux/launcher.h"
#include "../shell/bridge.h"
#include "../shell/config.h"
#include "../shell/executor.h"
#include "../shell/gtk/application.h"
#include "../shell/gtk/main_loop.h"
#include "../shell/gtk/web_context.h"
#include "../shell/gtk/window_host.h"
#include "app.h"
#include "startup.h"
#include "wiring.h"

namespace {

constexpr int kFailure = 101;
constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<shell::AppContext> ctx;
  std::string error;
};

void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->ctx = shell::build_app_context();
  } catch (const std::exception& e) {
    build->error = e.what();
  } catch (...) {
    build->error = "unknown error";
  }
  return nullptr;
}

// The context is built on a thread of its own with a stack of a known size.
shell::AppContext app_context() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << std::endl;
    std::exit(kFailure);
  }
  pthread_join(thread, nullptr);
  if (!build.ctx) {
    std::cerr << "[vonu] creating the application context failed: " << build.error << std::endl;
    std::exit(kFailure);
  }
  return std::move(*build.ctx);
}

unsigned worker_count() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

// Everything the running program owns, built on the first activation and
// torn down in reverse: workers first, so no task outlives what it uses.
struct Program {
  gtkshell::GlibMainThread& main;
  linux_platform::GioLauncher& launcher;
  const shell::AppContext& ctx;
  std::unique_ptr<gtkshell::WebContext> web;
  std::unique_ptr<gtkshell::WindowHost> windows;
  std::unique_ptr<shell::Bridge> bridge;
  std::unique_ptr<shell::PoolExecutor> exec;
  std::unique_ptr<App> app;

  ~Program() {
    exec.reset();
    app.reset();
    windows.reset();
    bridge.reset();
    web.reset();
  }

  int start(bool started_at_login) {
    try {
      web = std::make_unique<gtkshell::WebContext>(ctx.identity.bundle_id, ctx.own_origin);
      windows = std::make_unique<gtkshell::WindowHost>(*web, ctx, main, launcher);
      bridge = std::make_unique<shell::Bridge>(main, *windows,
                                               shell::BridgeOptions{ctx.own_origin, shell::Transport::webkit, {}});
      windows->attach(*bridge);
      for (const auto& def : ctx.windows) {
        if (!windows->open_window(def)) throw std::runtime_error("cannot open the window " + def.label);
      }
    } catch (const std::exception& e) {
      std::cerr << "error while building Tembrolin: " << e.what() << std::endl;
      return kFailure;
    }
    exec = std::make_unique<shell::PoolExecutor>(worker_count(), 8);
    app = std::make_unique<App>(ctx, Ports{main, *windows, *windows, launcher}, *exec, *bridge);
    connect_bridge(*app);
    if (auto err = setup(*app, started_at_login, config_dir(ctx.identity.bundle_id)); !err.empty()) {
      std::cerr << "Failed to setup app: " << err << std::endl;
      return kFailure;
    }
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool started_at_login = scan_autostart(argc, argv);
  const shell::AppContext ctx = app_context();

  if (auto why = gtkshell::open_display(); !why.empty()) {
    std::cerr << "error while building Tembrolin: " << why << std::endl;
    return kFailure;
  }

  gtkshell::GlibMainThread main_thread;
  linux_platform::GioLauncher launcher;
  Program program{main_thread, launcher, ctx, {}, {}, {}, {}, {}};

  gtkshell::Lifecycle lifecycle;
  lifecycle.start = [&] { return program.start(started_at_login); };
  lifecycle.reopen = [&] {
    if (program.app) handle_run_event(*program.app, RunEvent::reopen);
  };
  lifecycle.exit_requested = [&] {
    if (program.app) handle_run_event(*program.app, RunEvent::exit_requested);
  };

  const int status = gtkshell::run_application(ctx.identity.bundle_id, argc > 0 ? argv[0] : "tembrolin",
                                                main_thread, lifecycle);
  if (program.app) handle_run_event(*program.app, RunEvent::exit);
  return status;
}
