#include "src/bridge_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/unique_fd.h"
#include "tests/fake_tool_root.h"

namespace {

using nlohmann::json;

// The error text comes before the output in the parameters, so a swapped pair still compiles. json
// compares objects by content, so key order plays no part here; only the dump() checks pin it.
json finished(bool ok, int code, std::string err, std::string out) {
  return {{"ok", ok}, {"returncode", code}, {"stderr", std::move(err)}, {"stdout", std::move(out)}};
}

TEST(Run, TheThreeShapesCarryExactlyTheirKeysInByteOrder) {
  FakeToolRoot tools;
  tools.scenario({{"stdout", "hello\n\n"}});
  // Comparing the dumped text fixes key order and spacing, which comparing json values would not.
  // Both newlines after hello are trimmed.
  EXPECT_EQ(bridge::run("/usr/bin/osascript", {}, 5, tools.root()).dump(),
            R"({"ok":true,"returncode":0,"stderr":"","stdout":"hello"})");
  EXPECT_EQ(bridge::run("/usr/bin/nothing-here", {}, 5, tools.root()).dump(),
            R"j({"error":"couldn't start /usr/bin/nothing-here: No such file or directory (errno 2)","ok":false})j");
  EXPECT_EQ(bridge::deny("No.").dump(), R"({"error":"No.","ok":false})");
  // Bytewise order puts capitals and "_" before lower-case letters and UTF-8 after them.
  EXPECT_EQ((bridge::Answer{{"z", 1}, {"\u00e9", 2}, {"_", 3}, {"Z", 4}, {"a", 5}}).dump(),
            "{\"Z\":4,\"_\":3,\"a\":5,\"z\":1,\"\u00e9\":2}");
}

TEST(Run, FinishedOutputIsTrimmedAndExitsAndSignalsAreReported) {
  FakeToolRoot tools;
  struct {
    json scenario;
    json answer;
  } cases[] = {
      {{{"stdout", "  indented \t\r\n"}, {"stderr", "  complaint \n"}}, finished(true, 0, "complaint", "  indented")},
      {{{"stdout", "a\n\nb\n"}}, finished(true, 0, "", "a\n\nb")},
      {{{"stdout", " \n\t "}, {"stderr", "\n"}}, finished(true, 0, "", "")},
      // Unicode White_Space at the ends goes; U+200B is not White_Space and stays.
      {{{"stdout", "x\u3000\u00a0\xc2\x85\u2028\u202f\v\f"}, {"stderr", "\u2029\u205f\u1680 y \u200a"}},
       finished(true, 0, "y", "x")},
      {{{"stdout", "zero width\u200b"}}, finished(true, 0, "", "zero width\u200b")},
      {{{"exit", 3}, {"stderr", "error -1728\n"}}, finished(false, 3, "error -1728", "")},
      {{{"exit", 255}, {"stdout", "last"}}, finished(false, 255, "", "last")},
      {{{"signal", SIGTERM}, {"stdout", "before\n"}}, finished(false, -1, "", "before")},
      {{{"signal", SIGKILL}}, finished(false, -1, "", "")},
      // Ill-formed UTF-8 empties its own stream only.
      {{{"stdout_hex", "fffe41"}, {"stderr", "fine"}}, finished(true, 0, "fine", "")},
      {{{"stdout", "fine"}, {"stderr_hex", "41c3"}}, finished(true, 0, "", "fine")},
      {{{"stdout_hex", "eda080"}}, finished(true, 0, "", "")},
      {{{"stdout_hex", "e282ac0a"}}, finished(true, 0, "", "\u20ac")},
  };
  for (const auto& c : cases) {
    tools.scenario(c.scenario);
    EXPECT_EQ(bridge::run("/usr/bin/osascript", {"-e", "x"}, 5, tools.root()), c.answer) << c.scenario;
  }
  // Asked for as bytes, standard output keeps them; standard error is still text.
  tools.scenario({{"stdout_hex", "2f61ff00620a0a"}, {"stderr_hex", "41c3"}});
  EXPECT_EQ(bridge::run("/usr/bin/mdfind", {}, 5, tools.root(), bridge::Output::bytes)["stdout"].get<std::string>(),
            std::string("/a\xff\0b", 5));
  EXPECT_EQ(bridge::run("/usr/bin/mdfind", {}, 5, tools.root(), bridge::Output::bytes)["stderr"], "");
}

TEST(Run, StartsTheProgramByItsPathWithTheArgumentsAsGiven) {
  FakeToolRoot tools;
  const std::vector<std::string> args = {"-e",    "",  "two words",     "\"quoted\" 'too'",
                                         "$HOME", "*", "back\\slash\\", "\u00e9\n"};
  bridge::run("/usr/bin/osascript", args, 5, tools.root());
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  json argv = json::array({"/usr/bin/osascript"});
  for (const auto& a : args) argv.push_back(a);
  EXPECT_EQ(calls[0]["argv"], argv);
  EXPECT_EQ(calls[0]["stdin_is"], "/dev/null");
  EXPECT_EQ(calls[0]["stdin"], "");
  EXPECT_EQ(calls[0]["own_group"], true);
}

TEST(Run, AProgramThatCannotStartIsRefusedWithTheSystemsReason) {
  FakeToolRoot tools;
  std::ofstream(tools.dir / "usr/bin/plain") << "not a program";
  std::filesystem::create_directories(tools.dir / "usr/bin/folder");
  struct {
    std::string program;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"/usr/bin/missing", {}, "couldn't start /usr/bin/missing: No such file or directory (errno 2)"},
      {"/usr/bin/plain", {}, "couldn't start /usr/bin/plain: Permission denied (errno 13)"},
      {"/usr/bin/folder", {}, "couldn't start /usr/bin/folder: Permission denied (errno 13)"},
      // The child would see the text cut at U+0000 while the checks saw all of it.
      {"/usr/bin/say",
       {"--", std::string("hello\0 and more", 15)},
       "couldn't start /usr/bin/say: an argument holds a NUL character"},
      {std::string("/usr/bin/say\0x", 14),
       {},
       "couldn't start " + std::string("/usr/bin/say\0x", 14) + ": an argument holds a NUL character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::run(c.program, c.args, 5, tools.root()), bridge::deny(c.error)) << c.program;
  }
  EXPECT_TRUE(tools.calls().empty());
}

TEST(Run, TheLimitIsClampedToOneToSixtySeconds) {
  struct {
    uint64_t given, used;
  } cases[] = {{0, 1}, {1, 1}, {30, 30}, {60, 60}, {61, 60}, {100, 60}, {UINT64_MAX, 60}};
  for (const auto& c : cases) EXPECT_EQ(bridge::clamp_limit(c.given), c.used) << c.given;
}

TEST(Run, PastTheLimitTheChildAndItsGroupAreKilledAndPartialOutputKept) {
  FakeToolRoot tools;
  // The grandchild lets go of the pipes, so only the time limit can end it.
  tools.scenario({{"stdout", "partial\n"},
                  {"stderr", "dropped"},
                  {"sleep_ms", 30000},
                  {"grandchild", "group"},
                  {"grandchild_quiet", true}});
  // The limit 0 is raised to 1, so this takes about a second against a program that would sleep
  // for thirty.
  const auto answer = bridge::run("/usr/bin/osascript", {}, 0, tools.root());
  // Unlike a finished answer, this one keeps the trailing newline of stdout and leaves stderr out.
  EXPECT_EQ(answer.dump(), R"({"error":"timed out after 1s","ok":false,"stdout":"partial\n"})");
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(process_ended(calls[0]["grandchild"].get<int>()));
}

TEST(Run, PipesHeldByDescendantsDoNotHoldTheAnswer) {
  FakeToolRoot tools;
  // In the child's group: killed with it. In a session of its own: left
  // running, its pipes no longer waited for.
  for (std::string mode : {"group", "session"}) {
    tools.forget_calls();
    tools.scenario({{"stdout", "done\n"}, {"grandchild", mode}, {"grandchild_ms", 60000}});
    EXPECT_EQ(bridge::run("/usr/bin/osascript", {}, 20, tools.root()), finished(true, 0, "", "done")) << mode;
    const auto calls = tools.calls();
    ASSERT_EQ(calls.size(), 1u) << mode << " (a second line means the grandchild ran its course)";
    const int grandchild = calls[0]["grandchild"].get<int>();
    if (mode == "group") {
      EXPECT_TRUE(process_ended(grandchild));
    } else {
      const shell::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)));
      ASSERT_TRUE(pidfd) << "the grandchild should still be running";
      ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    }
  }
}

TEST(Run, LargeOutputOnBothStreamsIsReadWhole) {
  FakeToolRoot tools;
  // 3145728 bytes on each stream, far beyond what a pipe buffers, so reading one stream to its end
  // before the other would leave the child blocked.
  constexpr size_t kSize = 3 << 20;
  tools.scenario({{"stdout_bytes", kSize}, {"stderr_bytes", kSize}});
  const auto answer = bridge::run("/usr/bin/mdfind", {}, 30, tools.root());
  EXPECT_EQ(answer, finished(true, 0, std::string(kSize, 'e'), std::string(kSize, 'o')));
}

TEST(Run, ConcurrentRunsHoldOnlyTheirOwnPipes) {
  FakeToolRoot tools;
  tools.scenario({{"echo_args", true}});
  // One the parent opened without close-on-exec is not passed on either.
  const shell::UniqueFd ours(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(ours);
  constexpr int kRuns = 16;
  std::vector<json> answers(kRuns);
  std::vector<std::thread> threads;
  threads.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] {
      answers[i] = bridge::run("/usr/bin/say", {"--", "run " + std::to_string(i)}, 20, tools.root());
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(answers[i], finished(true, 0, "", "--\nrun " + std::to_string(i)));
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), size_t{kRuns});
  for (const auto& call : calls) EXPECT_EQ(call["fds"], json::array()) << call["argv"];
}

}  // namespace
