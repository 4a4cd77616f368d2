/*
 * Tests what follows when WebKit's web process ends: WebProcessGuard chooses between reloading and
 * giving up, and PageRecovery carries that out on pages, windows, capture and music. The guard is
 * driven step by step with a fake clock. The recovery tests report an end for each view and then
 * drain the main queue, where the reports are gathered into one reload or one notice. What was
 * done is read from the operations the fakes record, so lists are cleared before the step that
 * matters.
 */
#include "src/page_recovery.h"

#include <algorithm>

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
    // Counted from the step before, not from the start of the case; "reloading" and "retry" take
    // no time.
    std::chrono::milliseconds after = 0ms;
    Recovery expected = Recovery::none;
  };
  // clang-format off
  struct Case {
    const char* name;
    // Ends at 0, 20 and 59 s are three within a minute, so the third gives up. Ends at 0, 30, 60
    // and 90 s go on reloading, because an end exactly 60 s old no longer counts.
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
    // A new clock and guard for each case, so that no ends are carried over.
    fakes::Clock clock;
    shell::WebProcessGuard guard(clock);
    int n = 0;
    for (const auto& step : c.steps) {
      ++n;
      const std::string op = step.op;
      if (op == "reloading") {
        // Until this call, further ends count as reports of the same one: in the second case even
        // the report 5 s later gets none.
        guard.reloading();
      } else if (op == "retry") {
        // Forgets the ends so far, so it again takes three within a minute to give up.
        guard.retry();
      } else {
        clock.advance(step.after);
        EXPECT_EQ(guard.ended(), step.expected) << c.name << ", step " << n;
      }
    }
  }
}

TEST(WebProcessGuard, LogLinesNameWebKitsReason) {
  // The log line holds both WebKit's name for the reason and the decision taken, since the same
  // reason can lead to either.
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
  // Declared last because it is given loads, and its callback writes to log.
  PageRecovery recovery{app, loads, clock, [this](const std::string& line) { log.push_back(line); }};

  // Counts messages, not events: one event told to two pages gives 2. The text is searched without
  // being parsed.
  int listening_off() {
    int n = 0;
    for (const auto& [label, message] : pages.delivered)
      if (message.find("\"vonu-listening\"") != std::string::npos && message.find("false") != std::string::npos) ++n;
    return n;
  }
  // She was under the pointer when her page went.
  void hit() {
    set_mate_hit(app, true);
    // Drops what setting the hit recorded, so that a test sees the operations of the recovery
    // alone.
    clear();
  }
  // The view of `label` tells that its web process ended, marked by the host first.
  void ends(const char* label, shell::WebProcessEnd why = shell::WebProcessEnd::crashed) {
    // A view is marked once, however often it reports.
    if (std::find(loads.ended.begin(), loads.ended.end(), label) == loads.ended.end()) loads.ended.emplace_back(label);
    recovery.web_process_ended(why, label);
  }
};

TEST_F(PageRecoveryTest, AnEndReloadsThePagesOfTheProcessOnceAllItsViewsHaveToldIt) {
  // The dashboard's process (with the settings window), hers, and both at once.
  struct Case {
    std::vector<const char*> views;
    const char* reload;
    bool placed;    // her window placed and let through again, as for a new page
    int listening;  // "nobody listens" to each page: the capture ended with its page
  } cases[] = {
      {{"dashboard", "settings"}, "reload dashboard settings", false, 2},
      {{"mate"}, "reload mate", true, 0},
      {{"dashboard", "mate"}, "reload dashboard mate", true, 2},
  };
  for (const auto& c : cases) {
    const std::string name = c.reload;
    hit();
    loads.ops.clear();
    log.clear();
    // Without this step the third case would be the third end within a minute and would give up.
    clock.advance(2min);  // apart: each case reloads
    for (const char* view : c.views) ends(view);
    // A report by itself reloads nothing. The work waits in the main queue, so views that report
    // one after the other share one reload.
    EXPECT_TRUE(loads.ops.empty()) << name << ": reloaded before every view had told";
    main.drain();
    EXPECT_EQ(loads.ops, (Ops{c.reload})) << name;
    // One line, although two views may have reported.
    EXPECT_EQ(log, (Ops{"the web process ended (WEBKIT_WEB_PROCESS_CRASHED); reloading the pages"})) << name;
    if (c.placed) {
      EXPECT_EQ(windows.ops,
                (Ops{"set_size mate 280x400", "set_position mate 2448,1090", "set_ignore_cursor mate on", "show mate"}))
          << name;
      // The new page has not yet told where the pointer is, so the old hit must not stay: her
      // window lets the pointer through until then.
      EXPECT_FALSE(state().mate_hit.get()) << name;
    } else {
      EXPECT_TRUE(windows.ops.empty()) << name << ": her page runs on";
      EXPECT_TRUE(state().mate_hit.get()) << name;
    }
    EXPECT_EQ(listening_off(), c.listening) << name;
  }
}

TEST_F(PageRecoveryTest, EndingAgainAndAgainLeavesANoticeWhoseButtonBringsThePagesBack) {
  // Two ends 10 s apart, each answered by a reload, so that the next one is the third within a
  // minute.
  for (int i = 0; i < 2; ++i) {
    clock.advance(10s);
    ends("mate");
    main.drain();
  }
  hit();
  loads.ops.clear();
  log.clear();
  clock.advance(10s);
  ends("dashboard", shell::WebProcessEnd::exceeded_memory_limit);
  // Reported before the queue is drained, so it belongs to the same end as the dashboard's and
  // both pages share one notice.
  ends("mate", shell::WebProcessEnd::exceeded_memory_limit);
  main.drain();
  EXPECT_EQ(loads.ops, (Ops{"notice dashboard"}));
  ASSERT_TRUE(loads.notice);
  EXPECT_EQ(loads.notice->button, "Reload");
  EXPECT_EQ(loads.notice->text,
            "The dashboard and Zib stopped working several times in a row, so they were not loaded again.");
  EXPECT_EQ(log.size(), 1u);
  // The notice is put before the user, and her blank window lets the pointer through.
  EXPECT_EQ(windows.ops,
            (Ops{"set_ignore_cursor mate on", "unminimize dashboard", "show dashboard", "focus dashboard"}));

  windows.ops.clear();
  loads.pressed();
  main.drain();
  // loads.ops was not cleared, so the notice still stands first. The button brings back both pages
  // with one reload.
  EXPECT_EQ(loads.ops, (Ops{"notice dashboard", "reload dashboard mate"}));
  EXPECT_EQ(windows.ops,
            (Ops{"set_size mate 280x400", "set_position mate 2448,1090", "set_ignore_cursor mate on", "show mate"}));
  // Counting starts afresh: the next two ends reload.
  for (int i = 0; i < 2; ++i) {
    // The clock stands still here, so these two ends and the earlier ones lie close together; they
    // reload only because the button made the guard forget those before.
    ends("mate");
    main.drain();
  }
  EXPECT_EQ(loads.ops, (Ops{"notice dashboard", "reload dashboard mate", "reload mate", "reload mate"}));
}

TEST_F(PageRecoveryTest, TheNoticeNamesThePagesThatAreDown) {
  EXPECT_EQ(pages_down_notice({"mate"}).text,
            "Zib stopped working several times in a row, so she was not loaded again.");
  EXPECT_EQ(pages_down_notice({"dashboard"}).text,
            "The dashboard stopped working several times in a row, so it was not loaded again.");
  // The settings window shares the dashboard's process and is not named: the text is the same as
  // for the dashboard alone.
  EXPECT_EQ(pages_down_notice({"dashboard", "settings"}).text,
            "The dashboard stopped working several times in a row, so it was not loaded again.");
  EXPECT_EQ(pages_down_notice({"dashboard", "mate"}).text,
            "The dashboard and Zib stopped working several times in a row, so they were not loaded again.");
  // Given up with hers alone down: the dashboard's page runs on under the notice, she does not take the pointer.
  for (int i = 0; i < 3; ++i) {
    clock.advance(10s);
    // Set just before the third end, because the reload after an earlier one would have cleared
    // the hit, and the check below would prove nothing about giving up.
    if (i == 2) hit();
    ends("mate");
    main.drain();
  }
  ASSERT_TRUE(loads.notice);
  EXPECT_EQ(loads.notice->text, pages_down_notice({"mate"}).text);
  EXPECT_FALSE(state().mate_hit.get());
  EXPECT_EQ(listening_off(), 0) << "the dashboard's capture goes on";
}

TEST_F(PageRecoveryTest, APlayerLoweredWhileSheSpokeIsPutBackWhenHerPageGoesWhetherItComesBackOrNot) {
  FakeToolRoot tools;
  app.tool_root = tools.root();
  for (int i = 0; i < 3; ++i) {  // two reloads, then given up
    // Puts the player back to the lowered volume in each round; 73 is the volume to return to.
    tools.players({{"Spotify", {{"running", true}, {"volume", 29}}}});
    state().music.DUCKED = music::Lowered{"Spotify", 73};
    clock.advance(10s);
    ends("mate");
    main.drain();
    // The restore is queued for a worker. The volume therefore stays at 29 after the main queue is
    // drained and becomes 73 once the executor has run.
    EXPECT_EQ(exec.blocking.size(), 1u) << "end " << i << ": one restore";
    EXPECT_EQ(tools.players()["Spotify"]["volume"], 29) << "end " << i << ": not put back on the main thread";
    exec.run_all();
    EXPECT_EQ(tools.players()["Spotify"]["volume"], 73) << "end " << i;
    // Emptied by the restore, so that a later end does not set the volume a second time.
    EXPECT_FALSE(state().music.DUCKED);
  }
  EXPECT_EQ(loads.ops, (Ops{"reload mate", "reload mate", "notice dashboard"}));
  // The dashboard's process ending leaves a lowered player to her page, which runs on.
  state().music.DUCKED = music::Lowered{"Spotify", 73};
  clock.advance(2min);
  ends("dashboard");
  main.drain();
  EXPECT_TRUE(exec.blocking.empty());
  // The volume to return to is kept, so the player can still be put back later.
  EXPECT_TRUE(state().music.DUCKED);
}

}  // namespace
