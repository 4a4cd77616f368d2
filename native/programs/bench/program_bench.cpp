// tembrolin-bench: the real program, built as main() builds it, with four
// measuring parts: a probe script in every window, a round-trip page on the
// own scheme, bench_* commands in front of the program's own, and, with
// --separate, one web process per window. Prints "ANCHOR {json}" lines in the
// form of the raw-WebKitGTK floor programs, then exits:
//   dcl     each window's DOMContentLoaded (page clock), when it arrived, and
//           what the page's parser and scripts did until then
//   marks   start-up steps on the native side and every own-scheme request
//   mem     the process tree at the last DOMContentLoaded, after the frames,
//           after the round trips ("end") and after as many again ("second"),
//           each of these two also after the program has idled ("…_idle"),
//           and after as many events sent to the page ("events_idle")
//   frames  requestAnimationFrame intervals of the mascot's shown window
//   paints  each window's first rendering updates since its page began
//   drawn   the mascot's first frame with her on the stage
//   cpu     CPU time of the tree around the round trips
//   native  gaps between bench_ping arrivals (one gap = one round trip)
//   answer  how long answering one bench_ping takes natively, up to WebKit
//   page    the round-trip page's calls per second, and invoke against a bare
//           post on the same handler in alternating blocks
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "programs/tembrolin/program.h"
#include "src/app.h"
#include "programs/bench/proc_stats.h"

namespace {

using shell::json;
using shell::Reply;

constexpr std::string_view kProbe =
#include "bench_probe.inc"
    ;
constexpr std::string_view kRoundTripPage =
#include "bench_round_trips.inc"
    ;
constexpr const char* kRoundTripPath = "/__bench.html";
constexpr const char* kRoundTripWindow = "dashboard";
constexpr const char* kMascotWindow = "mate";
constexpr unsigned kWatchdogSeconds = 240;

struct Options {
  bool related_views = true;
  int frames_ms = 3000;  // 0: no frame sampling
  int calls = 20000;     // round trips per phase, as the floor programs make
  int batches = 2;       // of both phases; the later ones show what keeps growing
};

shell::Result<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--separate") {
      o.related_views = false;
    } else if (arg == "--frames-ms" && i + 1 < argc) {
      o.frames_ms = std::atoi(argv[++i]);
    } else if (arg == "--calls" && i + 1 < argc) {
      o.calls = std::max(2, std::atoi(argv[++i]));
    } else if (arg == "--batches" && i + 1 < argc) {
      o.batches = std::max(1, std::atoi(argv[++i]));
    } else {
      return shell::fail("unknown option " + std::string(arg));
    }
  }
  return o;
}

// One measured run. Main thread only: every bench command runs there.
struct Run {
  int64_t t0_mono = bench::mono_ns();
  int64_t t0_real = bench::real_ns();
  Options options;
  size_t windows = 0;
  std::map<std::string, shell::Respond> waiting;  // DOMContentLoaded answers held back
  std::vector<int64_t> marks;
  std::vector<int64_t> answer_ns;  // bench_ping: handler entry until WebKit has the reply
  size_t n_seq = 0;
  json marks_at_start = json::array();  // until the last DOMContentLoaded
  bool started = false;                 // every window has reached it

  double since_main_ms() const { return double(bench::mono_ns() - t0_mono) / 1e6; }
  void mark(std::string what, json extra = json::object()) {
    extra["what"] = std::move(what);
    extra["since_main_ms"] = since_main_ms();
    marks_at_start.push_back(std::move(extra));
  }

  void answer(const std::string& label, json next) {
    auto it = waiting.find(label);
    if (it == waiting.end()) return;
    shell::Respond respond = std::move(it->second);
    waiting.erase(it);
    respond(Reply::of(std::move(next)));
  }

  json round_trips() const { return {{"next", "round_trips"}, {"calls", options.calls}, {"batches", options.batches}}; }

  void on_dcl(App& app, const std::string& label, const json& args) {
    const double page_epoch_ms = args.is_object() ? args.value("epoch_ms", 0.0) : 0.0;
    bench::print({{"ev", "dcl"},
                  {"win", label},
                  {"since_main_ms", double(bench::mono_ns() - t0_mono) / 1e6},
                  {"since_exec_ms", bench::since_exec_ms()},
                  {"main_epoch_ms", double(t0_real) / 1e6},
                  {"recv_epoch_ms", double(bench::real_ns()) / 1e6},
                  {"page_epoch_ms", page_epoch_ms},
                  {"timing", args.is_object() ? args.value("timing", json()) : json()}});
    if (waiting.size() < windows) return;
    started = true;
    bench::print({{"ev", "marks"}, {"marks", marks_at_start}});
    bench::print(bench::memory_report("dcl"));
    bench::print(bench::cpu_report("dcl"));
    for (const auto& [other, respond] : std::map(waiting))
      if (other != kRoundTripWindow && other != kMascotWindow) answer(other, nullptr);
    if (options.frames_ms > 0 && waiting.count(kMascotWindow)) {
      // A hidden window draws no frames.
      app.ports.windows.show(kMascotWindow);
      answer(kMascotWindow, {{"next", "frames"}, {"ms", options.frames_ms}});
    } else {
      app.ports.windows.hide(kMascotWindow);  // the program shows it at start
      answer(kMascotWindow, nullptr);
      answer(kRoundTripWindow, round_trips());
    }
  }

  void on_frames(App& app, const std::string& label, const json& args) {
    bench::print({{"ev", "frames"},
                  {"win", label},
                  {"related_views", options.related_views},
                  {"intervals_ms", args.is_object() ? args.value("intervals_ms", json::array()) : json::array()}});
    bench::print(bench::memory_report("frames"));
    // The mascot animates while shown; hidden, it leaves the round trips to the bridge alone.
    app.ports.windows.hide(kMascotWindow);
    answer(kRoundTripWindow, round_trips());
  }

  // The tree's memory now, or after `idle_ms` with the page waiting, when
  // the collectors and the allocators have had their idle time.
  static void memory_after(std::string phase, int idle_ms, shell::Respond respond) {
    auto report = [phase = std::move(phase), respond = std::move(respond)] {
      bench::print(bench::memory_report(phase));
      respond(Reply::of(nullptr));
    };
    if (idle_ms <= 0) return report();
    auto* later = new std::function<void()>(std::move(report));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(idle_ms),
        [](gpointer fn) {
          (*static_cast<std::function<void()>*>(fn))();
          return G_SOURCE_REMOVE;
        },
        later, [](gpointer fn) { delete static_cast<std::function<void()>*>(fn); });
  }

  void on_done(App& app, const json& args) {
    bench::print({{"ev", "page"}, {"msg", args}});
    bench::print(bench::gap_report(marks, n_seq));
    bench::print(bench::spread_report("answer", answer_ns));
    app.ports.main.request_exit(0);
  }
};

// The bench commands first, then the program's own.
shell::CommandHandler measuring(Run& run, App& app, shell::CommandHandler product) {
  return [&run, &app, product = std::move(product)](shell::CommandRequest& request) {
    const std::string& name = request.name;
    if (name == "bench_ping") {
      const int64_t at = bench::mono_ns();
      run.marks.push_back(at);
      request.respond(Reply::of(nullptr));  // synchronous on the main thread
      run.answer_ns.push_back(bench::mono_ns() - at);
      return true;
    }
    if (name == "bench_nop") {  // as bench_ping, unmarked
      request.respond(Reply::of(nullptr));
      return true;
    }
    if (name == "bench_dcl") {
      run.waiting[request.label] = request.respond;
      run.on_dcl(app, request.label, request.args);
      return true;
    }
    if (name == "bench_paints" || name == "bench_drawn") {
      bench::print({{"ev", name == "bench_paints" ? "paints" : "drawn"},
                    {"win", request.label},
                    {"main_epoch_ms", double(run.t0_real) / 1e6},
                    {"since_main_ms", run.since_main_ms()},
                    {"msg", request.args}});
      request.respond(Reply::of(nullptr));
      return true;
    }
    if (name == "bench_frames") {
      request.respond(Reply::of(nullptr));
      run.on_frames(app, request.label, request.args);
      return true;
    }
    // CPU time around the phases: before, between and after them.
    if (name == "bench_start" || name == "bench_mid" || name == "bench_end") {
      if (name == "bench_start") {
        run.marks.clear();
        run.answer_ns.clear();
      }
      if (name == "bench_mid") run.n_seq = run.marks.size();
      bench::print(bench::cpu_report(name == "bench_start" ? "rt_start" : name == "bench_mid" ? "mid" : "end"));
      request.respond(Reply::of(nullptr));
      return true;
    }
    if (name == "bench_events") {  // n events to the calling page, all sent at once
      const int n = request.args.is_object() ? request.args.value("n", 0) : 0;
      for (int i = 0; i < n; ++i) app.bridge.emit_to(request.label, "bench-event", i);
      request.respond(Reply::of(nullptr));
      return true;
    }
    if (name == "bench_mem") {
      const json& a = request.args;
      run.memory_after(a.is_object() ? a.value("phase", "") : "", a.is_object() ? a.value("idle_ms", 0) : 0,
                       request.respond);
      return true;
    }
    if (name == "bench_done") {
      request.respond(Reply::of(nullptr));
      run.on_done(app, request.args);
      return true;
    }
    return product && product(request);
  };
}

// Requests until every window's DOMContentLoaded are marked with the time taken.
std::optional<assets::Asset> serve(Run& run, std::string_view path) {
  if (path != kRoundTripPath) {
    const int64_t t = bench::mono_ns();
    auto asset = assets::serve(path);
    if (!run.started) {
      run.mark("serve", {{"path", std::string(path)},
                         {"us", double(bench::mono_ns() - t) / 1e3},
                         {"bytes", asset ? asset->body.size() : 0}});
    }
    return asset;
  }
  std::string body(kRoundTripPage);
  std::string type = assets::content_type_for(path, body);
  return assets::Asset{kRoundTripPath, std::move(body), std::move(type)};
}

gboolean on_watchdog(gpointer) {
  bench::print({{"ev", "timeout"}});
  _exit(3);
}

gboolean on_first_idle(gpointer data) {
  static_cast<Run*>(data)->mark("main loop runs");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  const auto parsed = parse_options(argc, argv);
  if (!parsed) {
    std::fprintf(stderr,
                 "tembrolin-bench: %s\nusage: tembrolin-bench [--separate] [--frames-ms N] [--calls N] [--batches N]\n",
                 parsed.error().c_str());
    return 2;
  }
  run.options = *parsed;
  const shell::AppContext ctx = program::app_context();
  run.mark("app context built");
  run.windows = ctx.windows.size();
  run.marks.reserve(1 << 17);
  run.answer_ns.reserve(1 << 17);

  program::ProgramHooks hooks;
  hooks.serve = [&run](std::string_view path) { return serve(run, path); };
  hooks.commands = [&run](App& app, shell::CommandHandler product) {
    run.mark("windows opened, app connected");
    return measuring(run, app, std::move(product));
  };
  hooks.host.related_views = run.options.related_views;
  hooks.host.extra_script = std::string(kProbe);

  g_timeout_add_seconds(kWatchdogSeconds, on_watchdog, nullptr);
  // Runs once the start-up step has returned to the main loop.
  g_idle_add_full(G_PRIORITY_HIGH, on_first_idle, &run, nullptr);
  return program::run_program(ctx, false, argc > 0 ? argv[0] : "tembrolin-bench", hooks).status;
}
