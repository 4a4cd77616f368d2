/*
 * Tests how a command's arguments are read and how its answer gets back to the page. Argument
 * reading is checked against small hand-made specs by its exact error texts. Dispatching is
 * checked with a fixture that records replies and the thread each came on. The last test sends
 * messages through the bridge, queues the bodies as tasks, finishes them on a worker and expects
 * the replies only once the main queue is drained.
 */
#include "src/commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/fakes.h"
#include "tests/result_text.h"
#include "src/app_config.h"

namespace {

using commands::ArgType;
using commands::CommandSpec;
using commands::Kind;
using shell::json;

TEST(ReadArgs, ReportsTheFirstFailingKeyInTableOrder) {
  // The order of the keys here decides which error is reported when several are wrong. The null
  // bodies do no harm because read_args only reads arguments and runs nothing.
  CommandSpec spec{"save_download", {{"name", ArgType::text}, {"contents", ArgType::text}}, Kind::main, nullptr};
  CommandSpec flag{"set_autostart", {{"on", ArgType::boolean}}, Kind::main, nullptr};
  CommandSpec chan{"mic_start", {{"onChunk", ArgType::channel}}, Kind::task, nullptr};
  CommandSpec any{"bridge_exec", {{"path", ArgType::text}, {"payload", ArgType::value}}, Kind::task, nullptr};
  // clang-format off
  struct {
    const CommandSpec* spec;
    json args;
    std::string error;  // "" when the arguments are read
  } cases[] = {
      {&spec, json::object(), "invalid args `name` for command `save_download`: command save_download missing required key name"},
      {&spec, json{{"contents", "x"}}, "invalid args `name` for command `save_download`: command save_download missing required key name"},
      {&spec, json{{"name", 1}, {"contents", 2}}, "invalid args `name` for command `save_download`: invalid type: a number, expected a string"},
      {&spec, json{{"name", "a"}}, "invalid args `contents` for command `save_download`: command save_download missing required key contents"},
      {&spec, json{{"name", "a"}, {"contents", ""}, {"extra", 1}}, ""},
      {&spec, json::array({"a", "b"}), "invalid args `name` for command `save_download`: command save_download missing required key name"},
      {&flag, json{{"on", "true"}}, "invalid args `on` for command `set_autostart`: invalid type: a string, expected a boolean"},
      {&flag, json{{"on", nullptr}}, "invalid args `on` for command `set_autostart`: invalid type: null, expected a boolean"},
      {&flag, json{{"on", false}}, ""},
      {&chan, json{{"onChunk", {{"__channel__", 2}}}}, ""},
      {&chan, json{{"onChunk", 2}}, "invalid args `onChunk` for command `mic_start`: invalid type: a number, expected a data channel"},
      {&any, json{{"path", "/music.duck"}}, "invalid args `payload` for command `bridge_exec`: command bridge_exec missing required key payload"},
      {&any, json{{"path", "/x"}, {"payload", nullptr}}, ""},
  };
  // clang-format on
  for (auto& c : cases) {
    EXPECT_EQ(failure_of(commands::read_args(*c.spec, c.args, "dashboard")), c.error) << c.args;
  }
  // The message holds just the channel's number; the page label comes from the caller's label
  // passed to read_args. A channel opened by "mate" therefore belongs to "mate".
  auto read = commands::read_args(chan, json{{"onChunk", {{"__channel__", 2}}}}, "mate").value();
  EXPECT_EQ(read.channel(0).label, "mate");
}

// Keeps every reply with the id of the thread that delivered it, so tests can check both order and
// thread. The request's callback captures this, so a request must not outlive the fixture.
struct DispatchTest : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  std::vector<json> replies;
  std::vector<std::thread::id> reply_threads;

  shell::CommandRequest request(std::string name, json args = json::object()) {
    return {std::move(name), std::move(args), "dashboard", [this](const shell::Reply& r) {
              replies.push_back(r.to_json());
              reply_threads.push_back(std::this_thread::get_id());
            }};
  }
};

TEST_F(DispatchTest, UnknownNamesAreLeftToTheBridge) {
  // One capital letter is enough to make the name unknown, since names are compared exactly.
  // Returning false without replying leaves the bridge free to answer; a reply here as well would
  // make two.
  auto r = request("Quit_app");
  EXPECT_FALSE(dispatch_command(app, r));
  EXPECT_TRUE(replies.empty());
}

TEST_F(DispatchTest, QuitAppEndsTheLoopWithStatusZero) {
  // An argument the command does not know must not stop it from quitting.
  auto r = request("quit_app", {{"ignored", 1}});
  EXPECT_TRUE(dispatch_command(app, r));
  EXPECT_EQ(main.exits, std::vector<int>{0});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["value"], nullptr);
}

TEST_F(DispatchTest, TaskBodiesAnswerLaterOnceOnTheMainThread) {
  // Through the bridge, as pages reach it, so the once-and-on-main rule is the real one.
  CommandSpec slow{"slow", {{"n", ArgType::value}}, Kind::task, [](App&, const commands::Args& a) {
                     if (a.value(0) == 0) throw std::runtime_error("zero");
                     return shell::Reply::of(a.value(0));
                   }};
  // Replaces the normal dispatcher, as "slow" is not in the command table. Both slow and app are
  // used by reference and have to live until the tasks have run.
  bridge.set_command_handler([&](shell::CommandRequest& r) {
    commands::run_command(app, slow, r);
    return true;
  });
  std::string script = bridge.page_script("dashboard");
  // Finds the last call in the script that takes an object starting with "label". The cut starts
  // after the opening parenthesis and drops the script's last two characters, which leaves plain
  // JSON.
  auto at = script.rfind("({\"label\"");
  std::string secret = json::parse(script.substr(at + 1, script.size() - at - 3))["nonce"];
  for (int n : {1, 0, 2}) {
    // The outer "n" carries the nonce from the page script, while the "n" inside args is the
    // number given to the command. The id equals that number, so each reply can be matched to its
    // call.
    json msg = {{"op", "invoke"}, {"id", n}, {"cmd", "slow"}, {"args", {{"n", n}}}, {"n", secret}};
    bridge.receive("dashboard", "tembrolin://app/dashboard.html", msg.dump(), [this](const shell::Reply& r) {
      replies.push_back(r.to_json());
      reply_threads.push_back(std::this_thread::get_id());
    });
  }
  EXPECT_TRUE(replies.empty());
  ASSERT_EQ(exec.tasks.size(), 3u);
  // Finish them out of order, on a worker thread.
  std::thread worker([&] {
    // The queue holds 1, 0, 2. Taking 2 from the back and then running the rest finishes them as
    // 2, 1, 0, the order the replies must have.
    auto last = std::move(exec.tasks.back());
    exec.tasks.pop_back();
    last();
    exec.run_all();
  });
  worker.join();
  // The work is done but no reply may appear yet: a reply delivered on the worker would show up
  // here.
  EXPECT_TRUE(replies.empty());
  main.drain();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], (json{{"op", "reply"}, {"id", 2}, {"ok", true}, {"value", 2}}));
  EXPECT_EQ(replies[1]["value"], 1);
  EXPECT_EQ(replies[2], (json{{"op", "reply"}, {"id", 0}, {"ok", false}, {"error", "slow failed: zero"}}));
  for (auto id : reply_threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
