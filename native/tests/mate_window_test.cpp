#include "src/mate_window.h"

#include <gtest/gtest.h>

#include "tests/mate_fixture.h"
#include "tests/result_text.h"
#include "src/commands.h"
#include "src/startup.h"

namespace {

using namespace std::chrono_literals;
using shell::json;

// Keeps the whole series of marks rather than the last one, so a test can tell a call that was
// never made from one that passed false.
struct Tray : TrayItem {
  std::vector<bool> marks;
  void set_checked(bool on) override { marks.push_back(on); }
};

using MateWindowTest = MateFixture;

TEST_F(MateWindowTest, PlacesInTheCornerOrAtTheDraggedPosition) {
  // clang-format off
  struct {
    const char* name;
    bool movable;
    MatePos custom;
    const char* corner;
    MateFixture::Ops ops;
    // True when the target is a corner, which can't be worked out without a monitor. A stored
    // position used while movable is taken as it is, even far off screen.
    bool asks_monitor;
  } cases[] = {
      {"bottom-right", false, {}, "bottom-right", {"set_size mate 280x400", "set_position mate 2448,1090"}, true},
      {"bottom-left", false, {}, "bottom-left", {"set_size mate 280x400", "set_position mate 16,1090"}, true},
      {"a stored position while not movable is ignored", false, std::pair{5, 6}, "bottom-right",
       {"set_size mate 280x400", "set_position mate 2448,1090"}, true},
      // No monitor covers it, and none is asked.
      {"movable with a position", true, std::pair{-5000, 99999}, "bottom-left",
       {"set_size mate 280x400", "set_position mate -5000,99999"}, false},
      {"movable without a position", true, {}, "bottom-left", {"set_size mate 280x400", "set_position mate 16,1090"},
       true},
  };
  // clang-format on
  for (const auto& c : cases) {
    Settings s;
    s.movable = c.movable;
    s.custom_pos = c.custom;
    s.corner = c.corner;
    start(s);
    // The last argument forces the placement, so it is carried out even if the target equals the
    // recorded position.
    place_mate(app, desk, true);
    EXPECT_EQ(windows.ops, c.ops) << c.name;
    EXPECT_EQ(!screen.asked.empty(), c.asks_monitor) << c.name;
  }
}

// The primary monitor is asked for first and the window's own monitor second. On 1920x1080 at
// scale 1 the corner is x = 1920 - 280 - 8 = 1632 and y = 1080 - 400 = 680, so 8 pixels stay free
// on the right and none below.
TEST_F(MateWindowTest, TheWindowsMonitorStandsInForAMissingPrimaryAndWithoutEitherNothingHappens) {
  screen.primary.reset();
  screen.of_window = shell::Monitor{{0, 0, 1920, 1080}, 1.0};
  place_mate(app, desk, true);
  EXPECT_EQ(windows.ops, (Ops{"set_size mate 280x400", "set_position mate 1632,680"}));
  EXPECT_EQ(screen.asked, (Ops{"primary", "monitor_of mate"}));

  start(Settings{});
  // The primary is still missing from above, so now neither question yields a monitor.
  screen.of_window.reset();
  const auto before = state().last_auto_move.get();
  // With the clock moved on, a stamp written by a placement that did nothing would differ from the
  // one read before.
  clock.advance(5s);
  place_mate(app, desk, true);
  EXPECT_EQ(windows.ops, Ops{});
  EXPECT_EQ(state().mate_pos.get(), std::nullopt);
  EXPECT_EQ(state().last_auto_move.get(), before);
}

// Without force, the target is compared with mate_pos by position alone. A skipped placement must
// also leave last_auto_move as it was, because a fresh stamp would make a real drag look like the
// program's own move.
TEST_F(MateWindowTest, UnforcedPlacementSkipsAnUnchangedTargetEvenWhenTheSizeChanged) {
  change([](Settings& s) {
    s.movable = true;
    s.custom_pos = std::pair{100, 200};
  });
  place_mate(app, desk, false);
  EXPECT_EQ(windows.ops, (Ops{"set_size mate 280x400", "set_position mate 100,200"}));
  EXPECT_EQ(state().mate_pos.get(), (MatePos{{100, 200}}));
  EXPECT_EQ(state().last_auto_move.get(), clock.now());

  clear();
  const auto placed_at = clock.now();
  clock.advance(3s);
  // The size becomes 280 * 1.5 = 420 by 400 * 1.5 = 600 while the position stays 100,200. The
  // unforced call ignores that and the forced one below applies it.
  change([](Settings& s) { s.scale = 1.5; });
  place_mate(app, desk, false);
  EXPECT_EQ(windows.ops, Ops{});
  EXPECT_EQ(state().last_auto_move.get(), placed_at);

  place_mate(app, desk, true);
  EXPECT_EQ(windows.ops, (Ops{"set_size mate 420x600", "set_position mate 100,200"}));
  EXPECT_EQ(state().last_auto_move.get(), clock.now());

  clear();
  // One pixel of difference is enough, and the size is set again along with the position.
  change([](Settings& s) { s.custom_pos = std::pair{101, 200}; });
  place_mate(app, desk, false);
  EXPECT_EQ(windows.ops, (Ops{"set_size mate 420x600", "set_position mate 101,200"}));
}

// Each of the three calls has to find the window missing before it touches monitors, state or the
// tray mark. The hit flag is the exception.
TEST_F(MateWindowTest, WithoutTheWindowNothingIsAskedOrRecorded) {
  windows.labels = {"dashboard"};
  auto tray = std::make_shared<Tray>();
  state().tray_mate_item.set(tray);
  place_mate(app, desk, true);
  mate.apply_mate_visibility(app);
  set_mate_hit(app, true);
  EXPECT_EQ(windows.ops, Ops{});
  EXPECT_EQ(screen.asked, Ops{});
  EXPECT_EQ(state().mate_pos.get(), std::nullopt);
  EXPECT_EQ(tray->marks, std::vector<bool>{});
  EXPECT_TRUE(state().mate_hit.get());  // the flag is still kept
}

TEST_F(MateWindowTest, VisibilityShowsClickThroughOrHidesAndTheTrayMarkFollows) {
  auto tray = std::make_shared<Tray>();
  state().tray_mate_item.set(tray);
  state().mate_hit.set(true);
  mate.apply_mate_visibility(app);
  EXPECT_EQ(windows.ops,
            (Ops{"set_size mate 280x400", "set_position mate 2448,1090", "set_ignore_cursor mate on", "show mate"}));
  EXPECT_FALSE(state().mate_hit.get());

  clear();
  change([](Settings& s) { s.mate_enabled = false; });
  mate.apply_mate_visibility(app);
  EXPECT_EQ(windows.ops, (Ops{"hide mate"}));
  EXPECT_EQ(tray->marks, (std::vector<bool>{true, false}));
}

TEST_F(MateWindowTest, HitChangesTheWindowOnlyOnAChange) {
  auto hit = [&](bool on) {
    json reply;
    shell::CommandRequest r{"set_mate_hit", {{"hit", on}}, "mate", [&](const shell::Reply& answer) {
                              reply = json::parse(answer.wire());
                            }};
    ASSERT_TRUE(dispatch_command(app, r));
    EXPECT_EQ(reply, (json{{"id", nullptr}, {"ok", true}, {"op", "reply"}, {"value", nullptr}})) << reply.dump();
  };
  hit(false);
  hit(true);
  hit(true);
  hit(false);
  hit(false);
  EXPECT_EQ(windows.ops, (Ops{"set_ignore_cursor mate off", "set_ignore_cursor mate on"}));

  json refusal;
  shell::CommandRequest r{"set_mate_hit", {{"hit", "yes"}}, "mate", [&](const shell::Reply& answer) {
                            refusal = json::parse(answer.wire());
                          }};
  ASSERT_TRUE(dispatch_command(app, r));
  EXPECT_EQ(refusal.value("ok", true), false) << refusal.dump();
}

TEST_F(MateWindowTest, ResetForgetsThePositionSavesReturnsToTheCornerAndTellsEveryWindow) {
  Settings s;
  s.movable = true;
  s.custom_pos = std::pair{10, 20};
  start(s);
  // Puts the window where the stored position says, so the reset has a real move to make.
  state().mate_pos.set(std::pair{10, 20});
  pages.open = {"dashboard", "mate"};

  std::string wire;
  size_t delivered_before = 0;
  shell::CommandRequest r{"reset_mate_position", json::object(), "dashboard", [&](const shell::Reply& answer) {
                            wire = answer.wire();
                            // Counts the messages at the moment of the reply: both windows must
                            // have been told before the command answers.
                            delivered_before = pages.delivered.size();
                          }};
  ASSERT_TRUE(dispatch_command(app, r));

  Settings after = s;
  after.custom_pos.reset();
  EXPECT_EQ(state().settings.get(), after);
  EXPECT_EQ(saved(), after);
  EXPECT_EQ(wire, R"({"id":null,"ok":true,"op":"reply","value":)" + settings_compact(after) + "}");
  // The cleared position is sent as an explicit null, not left out, so a page can see that it is
  // gone.
  EXPECT_NE(wire.find(R"("movable":true,"custom_pos":null)"), std::string::npos) << wire;
  EXPECT_EQ(windows.ops, (Ops{"set_size mate 280x400", "set_position mate 2448,1090"}));
  ASSERT_EQ(delivered_before, 2u);
  for (const auto& [label, message] : pages.delivered) {
    EXPECT_EQ(message, R"({"event":"settings-changed","op":"event","payload":)" + settings_compact(after) + "}")
        << label;
  }
}

// A window system reports the program's own placements as moves too. For 600 ms after one, moves
// are therefore not stored; the limit itself already counts as the user's, so 599 is dropped and
// 600 is kept.
TEST_F(MateWindowTest, AMoveIsTheUsersOnlyAfterTheGuardAndWhileMovable) {
  struct {
    const char* name;
    std::string label;
    std::chrono::milliseconds after;
    bool movable;
    bool stored;
  } cases[] = {
      {"599 ms after placing", "mate", 599ms, true, false},
      {"600 ms after placing", "mate", 600ms, true, true},
      {"long after", "mate", 10s, true, true},
      {"not movable", "mate", 10s, false, false},
      {"another window", "dashboard", 10s, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    Settings s;
    s.movable = c.movable;
    start(s);
    const auto placed = clock.now();
    state().last_auto_move.set(placed);
    clock.t = placed + c.after;
    // Each case gets its own x, from 300 to 304, so a value left by an earlier case can't pass for
    // a new one.
    const int32_t x = 300 + n++, y = -40;
    mate.window_moved(app, c.label, x, y);
    const MatePos expected = c.stored ? MatePos{{x, y}} : MatePos{};
    EXPECT_EQ(state().settings.get().custom_pos, expected) << c.name;
    EXPECT_EQ(state().mate_pos.get(), expected) << c.name;
    EXPECT_EQ(saved_exists(), c.stored) << c.name;
    if (c.stored) {
      EXPECT_EQ(saved().custom_pos, expected) << c.name;
    }
    EXPECT_TRUE(pages.delivered.empty()) << c.name << ": a move is not broadcast";
    // The next case must start without a file, or saved_exists would report this one's.
    std::filesystem::remove(dir / "settings.json");
  }
}

TEST_F(MateWindowTest, ADragSavesEveryStepAndTheFileKeepsTheLast) {
  change([](Settings& s) { s.movable = true; });
  // One second is past the 600 ms guard, so the steps below count as the user's.
  clock.advance(1s);
  for (int i = 0; i < 20; ++i) mate.window_moved(app, "mate", 1000 - i * 7, 500 + i);
  // The last step has i = 19, which gives x = 1000 - 133 = 867 and y = 500 + 19 = 519.
  EXPECT_EQ(saved().custom_pos, (MatePos{{1000 - 19 * 7, 519}}));
  // The watcher's next re-placement finds the window where the drag left it.
  place_mate(app, desk, false);
  EXPECT_EQ(windows.ops, Ops{});
}

TEST_F(MateWindowTest, SetupShowsTheMascotBeforeTheDashboardAndStartsTheWatcherLast) {
  for (bool enabled : {true, false}) {
    std::ofstream(dir / "settings.json") << (enabled ? "{}" : R"({"mate_enabled":false})");
    windows.ops.clear();
    bool started = false;
    SetupHooks hooks;
    hooks.start_watchers = [&](App&) {
      started = true;
      EXPECT_EQ(windows.ops.back(), "focus dashboard");
    };
    ASSERT_EQ(failure_of(setup(app, false, dir, hooks)), "");
    EXPECT_TRUE(started);
    const Ops shown{"set_size mate 280x400",
                    "set_position mate 2448,1090",
                    "set_ignore_cursor mate on",
                    "show mate",
                    "unminimize dashboard",
                    "show dashboard",
                    "focus dashboard"};
    const Ops hidden{"hide mate", "unminimize dashboard", "show dashboard", "focus dashboard"};
    EXPECT_EQ(windows.ops, enabled ? shown : hidden);
  }
}

}  // namespace
