#include "src/page_recovery.h"

#include <gtest/gtest.h>

#include "tests/fake_tool_root.h"
#include "tests/mate_fixture.h"
#include "src/mate_window.h"

namespace {

using namespace std::chrono_literals;
using shell::Recovery;

TEST(WebProcessGuard, ReloadsUntilThreeEndsInAMinute) {
  // Steps: "end" after `after` (the answer expected), "reloading", "retry".
  struct Step {
    const char* op;
    std::chrono::milliseconds after = 0ms;
    Recovery expected = Recovery::none;
  };
  // clang-format off
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"one end reloads", {{"end", 0ms, Recovery::reload}}},
      {"every view's report of one end counts once",
       {{"end", 0ms, Recovery::reload}, {"end", 0ms, Recovery::none}, {"end", 5s, Recovery::none},
        {"reloading"}, {"end", 1s, Recovery::reload}}},
      {"the third end within a minute gives up",
       {{"end", 0ms, Recovery::reload}, {"reloading"}, {"end", 20s, Recovery::reload}, {"reloading"},
        {"end", 39s, Recovery::give_up}}},
      {"ends further apart keep reloading",
       {{"end", 0ms, Recovery::reload}, {"reloading"}, {"end", 30s, Recovery::reload}, {"reloading"},
        {"end", 30s, Recovery::reload}, {"reloading"}, {"end", 30s, Recovery::reload}}},
      {"given up, ends change nothing until a retry, which counts afresh",
       {{"end", 0ms, Recovery::reload}, {"reloading"}, {"end", 1s, Recovery::reload}, {"reloading"},
        {"end", 1s, Recovery::give_up}, {"end", 1s, Recovery::none}, {"reloading"}, {"retry"},
        {"end", 1s, Recovery::reload}, {"reloading"}, {"end", 1s, Recovery::reload}, {"reloading"},
        {"end", 1s, Recovery::give_up}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    fakes::Clock clock;
    shell::WebProcessGuard guard(clock);
    int n = 0;
    for (const auto& step : c.steps) {
      ++n;
      const std::string op = step.op;
      if (op == "reloading") {
        guard.reloading();
      } else if (op == "retry") {
        guard.retry();
      } else {
        clock.advance(step.after);
        EXPECT_EQ(guard.ended(), step.expected) << c.name << ", step " << n;
      }
    }
  }
}

TEST(WebProcessGuard, LogLinesNameWebKitsReason) {
  EXPECT_EQ(shell::recovery_log_line(shell::WebProcessEnd::crashed, Recovery::reload),
            "the web process ended (WEBKIT_WEB_PROCESS_CRASHED); reloading the pages");
  EXPECT_EQ(shell::recovery_log_line(shell::WebProcessEnd::exceeded_memory_limit, Recovery::give_up),
            "the web process ended (WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) again and again; the pages stay down "
            "until Reload is pressed");
  EXPECT_EQ(shell::web_process_end_name(shell::WebProcessEnd::terminated_by_api),
            "WEBKIT_WEB_PROCESS_TERMINATED_BY_API");
}

struct PageRecoveryTest : MateFixture {
  fakes::PageLoads loads;
  std::vector<std::string> log;
  PageRecovery recovery{app, loads, clock, [this](const std::string& line) { log.push_back(line); }};

  int listening_off() {
    int n = 0;
    for (const auto& [label, message] : pages.delivered)
      if (message.find("\"vonu-listening\"") != std::string::npos && message.find("false") != std::string::npos) ++n;
    return n;
  }
  // She was under the pointer when her page went.
  void hit() {
    set_mate_hit(app, true);
    clear();
  }
};

TEST_F(PageRecoveryTest, OneEndReloadsEveryPageOnceAllViewsHaveToldIt) {
  hit();
  recovery.web_process_ended(shell::WebProcessEnd::crashed);
  recovery.web_process_ended(shell::WebProcessEnd::crashed);  // the other view of the same process
  EXPECT_TRUE(loads.ops.empty()) << "reloaded before every view had told";
  main.drain();
  EXPECT_EQ(loads.ops, (Ops{"reload"}));
  EXPECT_EQ(log, (Ops{"the web process ended (WEBKIT_WEB_PROCESS_CRASHED); reloading the pages"}));
  // A new mascot page starts out not hit: her window is placed and let through again, as at start.
  EXPECT_EQ(windows.ops,
            (Ops{"set_size mate 280x400", "set_position mate 2448,1090", "set_ignore_cursor mate on", "show mate"}));
  EXPECT_FALSE(state().mate_hit.get());
  EXPECT_EQ(listening_off(), 2);  // "nobody listens", to both pages
}

TEST_F(PageRecoveryTest, EndingAgainAndAgainLeavesANoticeWhoseButtonBringsThePagesBack) {
  for (int i = 0; i < 2; ++i) {
    clock.advance(10s);
    recovery.web_process_ended(shell::WebProcessEnd::crashed);
    main.drain();
  }
  hit();
  loads.ops.clear();
  log.clear();
  clock.advance(10s);
  recovery.web_process_ended(shell::WebProcessEnd::exceeded_memory_limit);
  recovery.web_process_ended(shell::WebProcessEnd::exceeded_memory_limit);
  main.drain();
  EXPECT_EQ(loads.ops, (Ops{"notice dashboard"}));
  ASSERT_TRUE(loads.notice);
  EXPECT_EQ(loads.notice->button, "Reload");
  EXPECT_EQ(loads.notice->text, pages_down_notice().text);
  EXPECT_EQ(log.size(), 1u);
  // The notice is put before the user, and her blank window lets the pointer through.
  EXPECT_EQ(windows.ops,
            (Ops{"set_ignore_cursor mate on", "unminimize dashboard", "show dashboard", "focus dashboard"}));

  windows.ops.clear();
  loads.pressed();
  main.drain();
  EXPECT_EQ(loads.ops, (Ops{"notice dashboard", "reload"}));
  EXPECT_EQ(windows.ops,
            (Ops{"set_size mate 280x400", "set_position mate 2448,1090", "set_ignore_cursor mate on", "show mate"}));
  // Counting starts afresh: the next two ends reload.
  for (int i = 0; i < 2; ++i) {
    recovery.web_process_ended(shell::WebProcessEnd::crashed);
    main.drain();
  }
  EXPECT_EQ(loads.ops, (Ops{"notice dashboard", "reload", "reload", "reload"}));
}

TEST_F(PageRecoveryTest, APlayerLoweredWhileSheSpokeIsPutBackWhetherThePagesComeBackOrNot) {
  FakeToolRoot tools;
  app.tool_root = tools.root();
  for (int i = 0; i < 3; ++i) {  // two reloads, then given up
    tools.players({{"Spotify", {{"running", true}, {"volume", 29}}}});
    state().music.DUCKED = music::Lowered{"Spotify", 73};
    clock.advance(10s);
    recovery.web_process_ended(shell::WebProcessEnd::crashed);
    recovery.web_process_ended(shell::WebProcessEnd::crashed);
    main.drain();
    EXPECT_EQ(exec.blocking.size(), 1u) << "end " << i << ": one restore for the views' reports of one end";
    EXPECT_EQ(tools.players()["Spotify"]["volume"], 29) << "end " << i << ": not put back on the main thread";
    exec.run_all();
    EXPECT_EQ(tools.players()["Spotify"]["volume"], 73) << "end " << i;
    EXPECT_FALSE(state().music.DUCKED);
  }
  EXPECT_EQ(loads.ops, (Ops{"reload", "reload", "notice dashboard"}));
}

}  // namespace
