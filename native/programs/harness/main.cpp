// tembrolin-harness: the real native core with fake windows, serving the
// embedded pages over HTTP and their bridge over WebSockets, for browser
// tests. Prints "listening on http://127.0.0.1:PORT" as its first line.
// With --print-values it prints what the build compiled in for the tests
// ({version, app: the pages' __SHELL__.app}) and exits.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "src/app.h"
#include "src/app_config.h"
#include "src/commands.h"
#include "src/mate_window.h"
#include "src/mic.h"
#include "src/shortcut.h"
#include "src/startup.h"
#include "src/wiring.h"
#include "shell/config.h"
#include "shell/executor.h"
#include "programs/harness/event_log.h"
#include "programs/harness/fake_windows.h"
#include "programs/harness/feed_channel.h"
#include "programs/harness/glib_main_thread.h"
#include "programs/harness/harness_server.h"

namespace {

// The command line as given; an empty string means that the option was not used, which is why
// parse_options refuses empty values.
struct Options {
  unsigned port = 0;
  std::string config_dir;    // empty: a new temporary folder
  std::string service_host;  // empty: the build's
  std::string tool_root;     // empty: the build's
  bool print_values = false;
};

shell::Result<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option that needs a value but stands last falls through to the final branch and is
    // reported as incomplete.
    bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      char* end = nullptr;
      unsigned long port = std::strtoul(argv[++i], &end, 10);
      // strtoul stops quietly at the first character it cannot use, so the empty string and
      // leftovers as in "80x" are checked by hand. 0 passes and lets the system choose the port.
      if (*argv[i] == '\0' || *end != '\0' || port > 65535) return shell::fail("--port takes a number from 0 to 65535");
      o.port = static_cast<unsigned>(port);
    } else if (arg == "--config-dir" && has_value) {
      o.config_dir = argv[++i];
      if (o.config_dir.empty()) return shell::fail("--config-dir takes a folder");
    } else if (arg == "--tool-root" && has_value) {
      o.tool_root = argv[++i];
      if (o.tool_root.empty()) return shell::fail("--tool-root takes a folder");
    } else if (arg == "--print-values") {
      o.print_values = true;
    } else if (arg == "--service-host" && has_value) {
      o.service_host = argv[++i];
      if (o.service_host.empty()) return shell::fail("--service-host takes host[:port]");
    } else {
      return shell::fail("unknown or incomplete option: " + std::string(arg));
    }
  }
  return o;
}

// The build's app, with the service host a test chose.
shell::AppContext app_context(const Options& o) {
  shell::AppContext ctx = build_app_context();
  if (!o.service_host.empty()) ctx.service_host = o.service_host;
  return ctx;
}

// GLib calls this from the main loop, not in signal context, so request_exit may take its mutex.
// The exit status is 143 (128 + 15).
gboolean on_signal(gpointer data) {
  auto* main = static_cast<harness::GlibMainThread*>(data);
  main->request_exit(128 + SIGTERM);
  return G_SOURCE_REMOVE;
}

// The same for an interrupt, with status 130 (128 + 2).
gboolean on_interrupt(gpointer data) {
  auto* main = static_cast<harness::GlibMainThread*>(data);
  main->request_exit(128 + SIGINT);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(argc, argv);
  if (!parsed) {
    std::fprintf(
        stderr,
        "tembrolin-harness: %s\nusage: tembrolin-harness [--port N] [--config-dir DIR] [--service-host HOST:PORT] [--tool-root DIR] [--print-values]\n",
        parsed.error().c_str());
    return 2;
  }
  const Options& options = *parsed;
  // Answered before any folder is made or port opened, so printing the values leaves nothing
  // behind.
  if (options.print_values) {
    shell::AppContext ctx = app_context(options);
    shell::json values = {{"version", ctx.identity.version},
                          {"app", shell::page_app_values(shell::bridge_options(ctx))}};
    std::printf("%s\n", values.dump().c_str());
    return 0;
  }

  std::filesystem::path config_dir;
  // Remembered for the end: only a folder made here is removed, never one named with --config-dir.
  bool temporary = options.config_dir.empty();
  if (temporary) {
    g_autoptr(GError) error = nullptr;
    g_autofree char* made = g_dir_make_tmp("tembrolin-harness-XXXXXX", &error);
    if (!made) {
      std::fprintf(stderr, "tembrolin-harness: no temporary folder: %s\n", error->message);
      return 1;
    }
    config_dir = made;
  } else {
    config_dir = options.config_dir;
    std::error_code ec;
    // A folder that already exists is not an error, so a test can start again on the same one.
    std::filesystem::create_directories(config_dir, ec);
    if (ec) {
      std::fprintf(stderr, "tembrolin-harness: cannot create %s: %s\n", config_dir.c_str(), ec.message().c_str());
      return 1;
    }
  }

  // Stays 1 when setup fails, since only a finished loop replaces it.
  int status = 1;
  {
    // Objects in this block are destroyed in reverse order, so what others refer to is declared
    // first. The block ends before the temporary folder is removed, so nothing in it is still
    // using the files.
    harness::EventLog log;
    harness::GlibMainThread main_thread;
    harness::HarnessServer server(log, main_thread);
    const auto listening = server.listen(options.port);
    if (!listening) {
      std::fprintf(stderr, "tembrolin-harness: cannot listen: %s\n", listening.error().c_str());
      return 1;
    }
    std::string host = "127.0.0.1:" + std::to_string(*listening);

    shell::AppContext ctx = app_context(options);
    ctx.own_origin = "http://" + host;
    shell::Bridge bridge(
        main_thread, server,
        shell::bridge_options(ctx, shell::Transport::websocket, "ws://" + host + harness::kBridgePath));
    // The bridge needs the server as its pages and the server needs the bridge, so the second half
    // of the link is made here.
    server.attach(bridge);

    std::vector<std::string> labels;
    for (const auto& w : ctx.windows) labels.push_back(w.label);
    harness::RecordingWindows windows(log, labels);
    harness::RecordingLauncher launcher(log);
    // Held by pointer so that it can be ended by hand below, before the app and the windows its
    // work may use.
    auto executor = std::make_unique<shell::PoolExecutor>(4, 4);
    harness::ChannelFeeder feeder(bridge);
    App app(ctx, Ports{main_thread, windows, server, launcher}, *executor, bridge);
    harness::FixedScreen screen;
    shell::SteadyClock clock;
    MateWindow mascot(MateDesk{screen, clock}, apply_shortcut);  // destroyed before the app: its watcher uses it
    app.settings_effects = &mascot;
    app.tool_root = options.tool_root;

    std::printf("listening on http://%s\n", host.c_str());
    // Stdout is fully buffered when it is a pipe; without the flush a test waiting for this line
    // could wait for ever.
    std::fflush(stdout);

    connect_bridge(app);
    // The feeder takes the handler the bridge has at this moment and passes on every command but
    // its own, so the order of these two lines counts.
    bridge.set_command_handler(feeder.wrap(bridge.command_handler()));
    SetupHooks hooks;
    hooks.start_watchers = [&mascot](App& a) { mascot.start_watchers(a); };
    if (auto done = setup(app, false, config_dir, hooks); !done) {
      std::fprintf(stderr, "tembrolin-harness: setup failed: %s\n", done.error().c_str());
    } else {
      // The handlers get the address of main_thread, and their sources are dispatched by the loop
      // that run starts.
      g_unix_signal_add(SIGTERM, on_signal, &main_thread);
      g_unix_signal_add(SIGINT, on_interrupt, &main_thread);
      status = main_thread.run();
    }

    // Work still in flight finds the loop gone; let it end before its objects do.
    feeder.join();
    executor.reset();
    // This cleanup runs after a failed setup too, so the state is checked for first.
    if (app.has_state()) mic::end_captures(app);
    // Called here although the destructor does it too: the server is declared before the bridge
    // and the app, so its destructor runs only after both are gone.
    server.close_all();
  }
  if (temporary) {
    std::error_code ec;
    // A failure to remove the folder is ignored and does not change the exit status.
    std::filesystem::remove_all(config_dir, ec);
  }
  return status;
}
