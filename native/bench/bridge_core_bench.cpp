// The bridge's own share of a round trip, without WebKit: a page message
// as shell.js writes it, through Bridge::receive and the command handler,
// to the reply text the adapter hands back.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace {

using shell::json;

struct MainThread : shell::MainThread {
  bool post(std::function<void()> fn) override {
    fn();
    return true;
  }
  bool is_main() const override { return true; }
  void request_exit(int) override {}
};

struct Pages : shell::Pages {
  void deliver(std::string_view, const std::string&) override {}
  std::vector<std::string> labels() const override { return {"dashboard", "mate"}; }
};

constexpr const char* kUri = "tembrolin://app/__bench.html";

std::string nonce_of(const std::string& script) {
  const auto at = script.rfind("({\"label\"");
  return json::parse(script.substr(at + 1, script.size() - at - 3))["nonce"];
}

struct Fixture {
  MainThread main;
  Pages pages;
  shell::Bridge bridge{main, pages, {"tembrolin://app", shell::Transport::webkit, "", "", {{"dashboard"}, {}}}};
  std::string nonce = nonce_of(bridge.page_script("dashboard"));

  explicit Fixture(shell::CommandHandler handler) { bridge.set_command_handler(std::move(handler)); }

  // The text shell.js posts for core.invoke(cmd, args).
  std::string message(int id, const std::string& cmd, const json& args) const {
    return json{{"op", "invoke"}, {"id", id}, {"n", nonce}, {"cmd", cmd}, {"args", args}}.dump();
  }
};

bool answer_null(shell::CommandRequest& request) {
  request.respond(shell::Reply::of(nullptr));
  return true;
}

// What a settings patch or a small record costs to read and answer.
json record() {
  return {{"theme_name", "night"},      {"skin", "orvel"},      {"palette", "night"},
          {"dashboard_at_login", true}, {"mate_visible", true}, {"volume", 0.8},
          {"shortcut", "Alt+Space"},    {"language", "en"},     {"tags", {"a", "b", "c", "d"}}};
}

// bench_ping through the bridge: parse, trust check, dispatch, reply text.
void BM_ReceiveInvokeToWire(benchmark::State& state) {
  Fixture f(answer_null);
  const std::string text = f.message(42, "bench_ping", json::object());
  std::string wire;
  for (auto _ : state) {
    f.bridge.receive("dashboard", kUri, text, [&wire](const shell::Reply& r) { wire = r.wire(); });
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_ReceiveInvokeToWire);

// The same with a record as argument and as answer.
void BM_ReceiveInvokeToWireRecord(benchmark::State& state) {
  Fixture f([](shell::CommandRequest& request) {
    request.respond(shell::Reply::of(request.args));
    return true;
  });
  const std::string text = f.message(42, "echo", {{"patch", record()}});
  std::string wire;
  for (auto _ : state) {
    f.bridge.receive("dashboard", kUri, text, [&wire](const shell::Reply& r) { wire = r.wire(); });
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_ReceiveInvokeToWireRecord);

// A shell command ("app:version"): the ACL path instead of the handler.
void BM_ReceiveShellCommand(benchmark::State& state) {
  Fixture f(answer_null);
  f.bridge.add_shell_command("app:version", [](const shell::ShellCall&) { return shell::Reply::of("0.7.2"); });
  const std::string text = f.message(42, "app:version", json::object());
  std::string wire;
  for (auto _ : state) {
    f.bridge.receive("dashboard", kUri, text, [&wire](const shell::Reply& r) { wire = r.wire(); });
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_ReceiveShellCommand);

// The pieces on their own: reading the message and writing the reply.
void BM_ParseInvoke(benchmark::State& state) {
  Fixture f(answer_null);
  const std::string text = f.message(42, "bench_ping", json::object());
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
}
BENCHMARK(BM_ParseInvoke);

void BM_ReplyWire(benchmark::State& state) {
  shell::Reply reply = shell::Reply::of(nullptr);
  reply.id = 42;
  for (auto _ : state) benchmark::DoNotOptimize(reply.wire());
}
BENCHMARK(BM_ReplyWire);

}  // namespace
