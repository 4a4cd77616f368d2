#include "src/mate_watcher.h"

#include <gtest/gtest.h>

#include "tests/mate_fixture.h"

namespace {

using namespace std::chrono_literals;
using shell::json;

struct MateWatcherTest : MateFixture {
  WatchState w;

  void SetUp() override {
    MateFixture::SetUp();
    // Starts the two-second count at the test's own time, so a pass does not ask for the monitor
    // until a test advances the clock.
    w.replaced = clock.now();
    // At scale 2.0 this frame is 280x400 logical pixels, and the pointer below lies at (1000.5 -
    // 900) / 2 = 50.25 and (300 - 200) / 2 = 50 in it.
    screen.frame = shell::PixelRect{900, 200, 560, 800};
    screen.scale = 2.0;
    screen.pointer_at = std::pair{1000.5, 300.0};
  }
  std::chrono::milliseconds pass() { return mate_watcher_pass(app, desk, w); }
  // The "mate-cursor" payloads sent since the last look, all to "mate".
  std::vector<json> sent() {
    std::vector<json> out;
    for (const auto& [label, message] : pages.delivered) {
      EXPECT_EQ(label, "mate");
      const json m = json::parse(message);
      EXPECT_EQ(m["event"], "mate-cursor");
      out.push_back(m["payload"]);
    }
    pages.delivered.clear();
    return out;
  }
  // x and y are json so that a test can also expect null.
  static json at(bool inside, json x, json y) { return {{"inside", inside}, {"x", x}, {"y", y}}; }
};

// Coordinates are sent with their fraction but compared by whole pixel: 1000.9 gives 50.45, still
// pixel 50, so nothing goes out. The frame is half-open: x = 900 is inside, while x = 900 + 560 =
// 1460 is outside.
TEST_F(MateWatcherTest, ReportsThePointerOnlyWhenItsWholePixelOrSideChanges) {
  EXPECT_EQ(pass(), 90ms);
  EXPECT_EQ(sent(), std::vector<json>{at(true, 50.25, 50.0)});  // the first pass always reports
  EXPECT_EQ(pass(), 90ms);
  EXPECT_EQ(sent(), std::vector<json>{});  // a resting pointer costs nothing

  struct {
    const char* name;
    std::pair<double, double> pointer;
    std::vector<json> events;
  } steps[] = {
      {"less than a whole logical pixel", {1000.9, 300.0}, {}},
      {"the next whole pixel", {1002.0, 300.0}, {at(true, 51.0, 50.0)}},
      {"the left edge is inside", {900.0, 200.0}, {at(true, 0.0, 0.0)}},
      {"the right edge is outside", {1460.0, 300.0}, {at(false, 280.0, 50.0)}},
      {"still outside, far away", {-3000.0, 5000.0}, {at(false, -1950.0, 2400.0)}},
      {"resting outside", {-3000.0, 5000.0}, {}},
      {"the last pixel row is inside", {1000.0, 999.0}, {at(true, 50.0, 399.5)}},
      {"just above the window", {1000.0, 199.0}, {at(false, 50.0, -0.5)}},
  };
  for (const auto& s : steps) {
    screen.pointer_at = s.pointer;
    pass();
    EXPECT_EQ(sent(), s.events) << s.name;
  }
}

TEST_F(MateWatcherTest, LeavingTheWindowMakesItClickThroughAtOnce) {
  pass();
  set_mate_hit(app, true);  // the page found a pixel of the character
  // Drops whatever set_mate_hit did to the window, so that the list below holds only the work of
  // the pass.
  windows.ops.clear();
  screen.pointer_at = std::pair{1460.0, 300.0};
  pass();
  EXPECT_EQ(windows.ops, (Ops{"set_ignore_cursor mate on"}));
  EXPECT_FALSE(state().mate_hit.get());

  // Sets the hit again while the pointer is already outside; 1462 is logical pixel 281, a new one,
  // so the pass reports it and turns click-through back on.
  set_mate_hit(app, true);
  windows.ops.clear();
  screen.pointer_at = std::pair{1462.0, 300.0};  // a move outside is reported and keeps it so
  pass();
  EXPECT_EQ(windows.ops, (Ops{"set_ignore_cursor mate on"}));
}

TEST_F(MateWatcherTest, AScaleFactorThatIsNotANumberIsNeverInside) {
  screen.scale = std::numeric_limits<double>::quiet_NaN();
  pass();
  // JSON has no NaN: the library writes it as null, which is what the page receives.
  EXPECT_EQ(sent(), std::vector<json>{at(false, nullptr, nullptr)});
  screen.scale = 0.0;
  // On the frame's own corner both distances are 0, so dividing by the zero scale gives NaN;
  // elsewhere it would give an infinity.
  screen.pointer_at = std::pair{900.0, 200.0};  // 0 / 0
  pass();
  EXPECT_EQ(sent(), std::vector<json>{});  // still outside at "pixel 0, 0"
}

TEST_F(MateWatcherTest, OffOrWithoutAWindowItWaitsLongerAndReportsAgainWhenBack) {
  pass();
  // Empties the list, so the counts below cover only later passes.
  sent();
  change([](Settings& s) { s.mate_enabled = false; });
  EXPECT_EQ(pass(), 500ms);
  change([](Settings& s) { s.mate_enabled = true; });
  EXPECT_EQ(pass(), 90ms);
  EXPECT_EQ(sent().size(), 1u) << "the first pass after switching on reports the resting pointer";

  windows.labels = {"dashboard"};
  EXPECT_EQ(pass(), 500ms);
  windows.labels = {"dashboard", "mate"};
  EXPECT_EQ(pass(), 90ms);
  EXPECT_EQ(sent().size(), 0u) << "a missing window does not forget what was sent";

  screen.pointer_at.reset();
  screen.pointer_at = std::nullopt;
  EXPECT_EQ(pass(), 90ms);  // a failed question skips the pass
  EXPECT_EQ(sent().size(), 0u);
  EXPECT_EQ(windows.ops, Ops{});
}

TEST_F(MateWatcherTest, RePlacesUnforcedOnlyAfterMoreThanTwoSeconds) {
  // Places the mascot once by force, so the later unforced pass has a placement to compare with.
  // It is not given w, so the two seconds still run from SetUp.
  place_mate(app, desk, true);
  clear();
  clock.advance(2000ms);
  pass();
  EXPECT_EQ(screen.asked, Ops{});
  clock.advance(1ms);
  pass();
  EXPECT_EQ(screen.asked, Ops{"primary"});
  EXPECT_EQ(windows.ops, Ops{}) << "nothing changed, so nothing moves";

  screen.asked.clear();
  screen.primary = shell::Monitor{{0, 0, 1920, 1080}, 1.0};  // the monitors changed
  clock.advance(1000ms);
  pass();
  EXPECT_EQ(screen.asked, Ops{}) << "two seconds count from the last re-placement";
  clock.advance(1001ms);
  pass();
  // The new monitor has scale factor 1: x = 1920 - 280 - 8 = 1632 and y = 1080 - 400 = 680.
  EXPECT_EQ(windows.ops, (Ops{"set_size mate 280x400", "set_position mate 1632,680"}));
}

// The thread: each pass runs on the main thread, and stopping does not wait
// for a pass the main loop never ran.
TEST_F(MateWatcherTest, TheThreadRunsPassesOnTheMainThreadAndStopsWhenDestroyed) {
  auto queued = [&] {
    std::lock_guard lock(main.mutex);
    return main.queue.size();
  };
  auto wait_for_pass = [&] {
    for (int i = 0; i < 2000 && queued() == 0; ++i) std::this_thread::sleep_for(1ms);
    return queued() > 0;
  };
  {
    MateWatcher watcher(app, desk);
    ASSERT_TRUE(wait_for_pass());
    main.drain();
    EXPECT_EQ(sent().size(), 1u);
    ASSERT_TRUE(wait_for_pass());  // the next one, 90 ms on
  }                                // destroyed with a pass still queued
  main.drain();
  EXPECT_EQ(sent().size(), 0u) << "a pass left behind does nothing";
}

}  // namespace
