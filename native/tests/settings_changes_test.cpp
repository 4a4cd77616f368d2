/*
 * Sends settings patches through the command dispatcher and through direct calls, then compares
 * the live record, the bytes on disk, the events the windows got, the effects called and the
 * reply. The fixture wires an app over fakes to a settings file in a fresh temporary folder and to
 * an effects recorder. start() brings record and file to one known value and empties the event and
 * effect logs, so it has to run before a step whose events or effects are counted from zero.
 * Tables of independent cases call it once per case.
 */
#include "src/settings_changes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <limits>
#include <sstream>

#include "tests/fakes.h"
#include "tests/result_text.h"
#include "src/commands.h"
#include "src/app_config.h"

namespace {

namespace fs = std::filesystem;
using shell::json;

// Binary mode keeps the comparison byte for byte. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records each effect with what the live record said when it ran. Reading
// the record takes the settings lock, so an effect called while the lock is
// held would never return.
struct RecordingEffects : SettingsEffects {
  // One text per call, in call order, so a single comparison checks order, number and the values
  // seen.
  std::vector<std::string> calls;
  std::deque<std::string> shortcut_refusals;  // taken in turn; then every shortcut registers
  // The attempt is logged before a refusal is looked up, so refused attempts show in `calls` too.
  // With one refusal queued, the first attempt fails and the next one, which puts the old shortcut
  // back, succeeds.
  shell::Status apply_shortcut(App& app) override {
    const Settings s = app.state().settings.get();
    calls.push_back("apply_shortcut " + s.talk_shortcut + (s.talk_enabled ? " on" : " off"));
    if (shortcut_refusals.empty()) return {};
    std::string refusal = shortcut_refusals.front();
    shortcut_refusals.pop_front();
    return shell::fail(refusal);
  }
  // The on or off comes from the live record, not from an argument, so the entry also shows that
  // the new value was already stored when the effect ran.
  void apply_mate_visibility(App& app) override {
    calls.push_back(app.state().settings.get().mate_enabled ? "apply_mate_visibility on" : "apply_mate_visibility off");
  }
  // Only the force flag is logged here; the record is not read.
  void place_mate(App&, bool force) override { calls.push_back(force ? "place_mate force" : "place_mate"); }
};

struct SettingsChanges : ::testing::Test {
  // Members are built from top to bottom. `bridge` refers to `main`, `pages` and `ctx`, and `app`
  // to those and more, so a member must stay below the ones it is built from.
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  // Reached in two ways: through app.settings_effects by dispatched commands, and by reference in
  // direct calls of update_settings. Both log to the same list.
  RecordingEffects effects;
  fs::path dir;
  fs::path file;

  void SetUp() override {
    // The process id keeps test runs side by side apart, and the test name keeps the tests of one
    // run apart.
    dir = fs::temp_directory_path() / ("tembrolin-changes-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "settings.json";
    // expect_broadcast_of counts on these three names and on their order.
    pages.open = {"dashboard", "mate", "settings"};
    app.settings_effects = &effects;
    start(Settings{});
  }
  void TearDown() override { fs::remove_all(dir); }

  // A fresh state holding `s`, saved; nothing recorded yet.
  void start(const Settings& s) {
    // The record is put in place directly and not as a patch, so a test can begin from a value
    // that a patch would be refused for, such as the skin "bogus".
    auto state = std::make_unique<AppState>();
    state->settings_path = file;
    state->settings.set(s);
    app.register_state(std::move(state));
    save_settings(file, s);
    // Cleared last, so that nothing the setup itself caused is counted. `answers` is left alone: a
    // test that counts replies clears it itself.
    effects.calls.clear();
    pages.delivered.clear();
  }
  Settings live() { return app.state().settings.get(); }
  std::string event_of(const Settings& s) {
    // The envelope is spelled out by hand, so the match is on exact text, key order included, and
    // not on parsed JSON.
    return R"({"event":"settings-changed","op":"event","payload":)" + settings_compact(s) + "}";
  }
  // Every window got exactly one event carrying `s`.
  void expect_broadcast_of(const Settings& s) {
    // The exact count also catches a second broadcast. ASSERT leaves only this helper, but that is
    // enough to keep the loop from indexing past a short list.
    ASSERT_EQ(pages.delivered.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(pages.delivered[i].first, pages.open[i]);
      EXPECT_EQ(pages.delivered[i].second, event_of(s));
    }
  }

  struct Answer {
    std::string wire;
    size_t delivered_before = 0;  // events already sent when the answer left
  };
  std::vector<Answer> answers;
  // The callback notes how many events were out when the reply came: 3 means the broadcast went
  // first, 0 that the reply overtook it. Tests read `answers` right after this returns without
  // driving `exec`, so the reply has to arrive during the dispatch.
  void invoke(const std::string& name, json args) {
    shell::CommandRequest r{name, std::move(args), "settings", [this](const shell::Reply& reply) {
                              answers.push_back({reply.wire(), pages.delivered.size()});
                            }};
    ASSERT_TRUE(dispatch_command(app, r));
  }
};

TEST_F(SettingsChanges, RefusedPatchesChangeNothing) {
  // Unlike the defaults on purpose of the comparison: if the patch with movable false were merged
  // in part, both `movable` and `custom_pos` could give it away.
  Settings stored;
  stored.movable = true;
  stored.custom_pos = std::pair{10, 20};
  // Values are judged in a fixed order that is not the patch's own: skin comes before palette and
  // appearance before theme_name, so only the first bad one is reported. Matching is
  // case-sensitive, hence "Dawn" and "Orvel" are refused.
  struct {
    json patch;
    std::string error;
  } cases[] = {
      {{{"scale", "1.2"}}, R"(invalid type: string "1.2", expected a number)"},
      {{{"mate_enabled", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"bubble", false}, {"volume", "loud"}}, R"(invalid type: string "loud", expected a number)"},
      {{{"custom_pos", {1, 2, 3}}}, "invalid length 3, expected an array of two 32-bit integers"},
      {{{"scale", std::numeric_limits<double>::infinity()}},
       "invalid value: floating point `inf`, expected a finite number"},
      {{{"palette", "glass"}}, "Palette must be dawn, sky, sun or night."},
      {{{"skin", "x"}, {"palette", "y"}}, "Style must be orvel or classic."},
      {{{"theme_name", "x"}, {"appearance", "y"}}, "Appearance must be auto, light or dark."},
      {{{"theme_name", "Dawn"}}, "Theme must be dawn, sky, sun, clay, glass, night or steampunk."},
      {{{"skin", "Orvel"}, {"bubble", false}, {"movable", false}}, "Style must be orvel or classic."},
      // A misfit is found before any value is judged.
      {{{"skin", "x"}, {"gaze", 1}}, "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    start(stored);
    const std::string bytes = read_bytes(file);
    answers.clear();
    invoke("update_settings", {{"patch", c.patch}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(json::parse(answers[0].wire)["error"], c.error) << c.patch;
    // The same patch again, without the dispatcher: the message must be the one the command put in
    // its reply. The checks below then cover both attempts.
    EXPECT_EQ(failure_of(update_settings(app, effects, c.patch)), c.error) << c.patch;
    EXPECT_EQ(live(), stored) << c.patch;
    EXPECT_EQ(read_bytes(file), bytes) << c.patch;
    EXPECT_TRUE(pages.delivered.empty()) << c.patch;
    EXPECT_TRUE(effects.calls.empty()) << c.patch;
  }
}

TEST_F(SettingsChanges, AStoredBadValueDoesNotLockOtherPatches) {
  // As a hand-edited file leaves it: load does not judge `skin`.
  std::ofstream(file) << R"({"skin":"bogus","theme_name":"sky"})";
  Settings loaded = load_settings(file);
  ASSERT_EQ(loaded.skin, "bogus");
  start(loaded);
  // These steps run on one record with no start() between them, so their order matters. "bogus"
  // passes in the second step because it is still the stored value; in the last step the stored
  // value is "classic", so "bogus" is a change and is judged.
  struct {
    json patch;
    std::string error;
  } steps[] = {
      {{{"bubble", false}}, ""},
      {{{"skin", "bogus"}, {"gaze", false}}, ""},  // repeating the stored value changes nothing to judge
      {{{"skin", "nope"}}, "Style must be orvel or classic."},
      {{{"skin", "classic"}}, ""},
      {{{"skin", "bogus"}}, "Style must be orvel or classic."},
  };
  for (const auto& step : steps)
    EXPECT_EQ(failure_of(update_settings(app, effects, step.patch)), step.error) << step.patch;
  // The two refused steps left no trace, and the accepted ones around them added up.
  EXPECT_EQ(live().skin, "classic");
  EXPECT_FALSE(live().bubble);
  EXPECT_FALSE(live().gaze);
}

TEST_F(SettingsChanges, AnAcceptedPatchIsStoredSavedBroadcastThenAnswered) {
  invoke("update_settings", {{"patch", {{"scale", 1.2}}}});
  Settings expected;
  expected.scale = 1.2;
  EXPECT_EQ(live(), expected);
  EXPECT_EQ(read_bytes(file), settings_file_text(expected));
  expect_broadcast_of(expected);
  // Going from 1.0 to 1.2 is a real change of scale, which asks for one forced placement and
  // nothing else.
  EXPECT_EQ(effects.calls, std::vector<std::string>{"place_mate force"});
  ASSERT_EQ(answers.size(), 1u);
  // One event per window had gone out by the time the reply was written.
  EXPECT_EQ(answers[0].delivered_before, 3u);
  // The answer carries the record's text as it is, keys in stored order.
  EXPECT_EQ(answers[0].wire, R"({"id":null,"ok":true,"op":"reply","value":)" + settings_compact(expected) + "}");
  // The line above leans on settings_compact for its expected text. This one names the first keys
  // literally, in an order that sorting by name would not give.
  EXPECT_NE(answers[0].wire.find(R"("value":{"mate_enabled":true,"scale":1.2,"corner":"bottom-right",)"),
            std::string::npos);

  answers.clear();
  invoke("get_settings", json::object());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].wire, R"({"id":null,"ok":true,"op":"reply","value":)" + settings_compact(expected) + "}");
}

TEST_F(SettingsChanges, SideEffectsFollowWhatChanged) {
  Settings placed;
  placed.movable = true;
  placed.custom_pos = std::pair{300, 400};
  // clang-format off
  struct {
    const char* name;
    // An empty {} is the default record: mascot on, scale 1.0, corner bottom-right, not movable,
    // shortcut Alt+Shift+Space enabled.
    Settings before;
    // Scale is compared with a tolerance: 1.0000000000000002 is one epsilon from 1.0 and counts as
    // unchanged, 1.0000000000000004 is two away and counts as a move. Corner is compared by value.
    json patch;
    // A visibility change stands in for the placement: mate_enabled false with scale 1.5 logs the
    // visibility call alone. The shortcut keys act by being in the patch, so repeating the stored
    // shortcut still registers it.
    std::vector<std::string> calls;
  } cases[] = {
      {"scale", {}, {{"scale", 1.2}}, {"place_mate force"}},
      {"corner", {}, {{"corner", "bottom-left"}}, {"place_mate force"}},
      {"corner unknown to placement", {}, {{"corner", "top"}}, {"place_mate force"}},
      {"corner unchanged", {}, {{"corner", "bottom-right"}}, {}},
      {"movable on", {}, {{"movable", true}}, {"place_mate force"}},
      {"movable off clears the position", placed, {{"movable", false}}, {"place_mate force"}},
      {"position alone", placed, {{"custom_pos", {1, 2}}}, {}},
      {"mascot off with scale", {}, {{"mate_enabled", false}, {"scale", 1.5}}, {"apply_mate_visibility off"}},
      {"mascot on with corner", [] { Settings s; s.mate_enabled = false; return s; }(),
       {{"mate_enabled", true}, {"corner", "bottom-left"}}, {"apply_mate_visibility on"}},
      {"scale by one epsilon", {}, {{"scale", 1.0000000000000002}}, {}},
      {"scale by two epsilons", {}, {{"scale", 1.0000000000000004}}, {"place_mate force"}},
      {"scale as the same integer", {}, {{"scale", 1}}, {}},
      {"volume", {}, {{"volume", 0.5}, {"bubble", false}}, {}},
      {"same shortcut", {}, {{"talk_shortcut", "Alt+Shift+Space"}}, {"apply_shortcut Alt+Shift+Space on"}},
      {"shortcut off", {}, {{"talk_enabled", false}}, {"apply_shortcut Alt+Shift+Space off"}},
      {"shortcut and scale", {}, {{"talk_enabled", true}, {"scale", 2}},
       {"apply_shortcut Alt+Shift+Space on", "place_mate force"}},
      {"unknown key", {}, {{"Scale", 3}}, {}},
      {"null", {}, nullptr, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    start(c.before);
    auto r = update_settings(app, effects, c.patch);
    ASSERT_EQ(failure_of(r), "") << c.name;
    EXPECT_EQ(effects.calls, c.calls) << c.name;
    EXPECT_EQ(r.value(), live()) << c.name;
    // Cases that call no effect are broadcast just the same.
    expect_broadcast_of(live());
  }

  start(placed);
  ASSERT_TRUE(update_settings(app, effects, {{"movable", false}}));
  EXPECT_EQ(live().custom_pos, std::nullopt);
  start(Settings{});
  ASSERT_TRUE(update_settings(app, effects, {{"custom_pos", {5, 6}}}));
  EXPECT_EQ(live().custom_pos, std::nullopt);  // not movable: no position
  // The rule looks at the merged record, not at the one before the patch: the position refused a
  // moment ago is kept once the same patch turns movable on.
  ASSERT_TRUE(update_settings(app, effects, {{"custom_pos", {5, 6}}, {"movable", true}}));
  EXPECT_EQ(live().custom_pos, (MatePos{{5, 6}}));
}

TEST_F(SettingsChanges, AnUnusableShortcutIsRolledBackAndTheRestOfThePatchStays) {
  effects.shortcut_refusals = {"unknown key Hyper"};
  invoke("update_settings", {{"patch", {{"talk_shortcut", "Hyper+Q"}, {"bubble", false}, {"scale", 1.3}}}});

  Settings expected;
  expected.bubble = false;
  expected.scale = 1.3;
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(json::parse(answers[0].wire)["error"], "That shortcut can't be used (unknown key Hyper). Try another one.");
  EXPECT_EQ(live(), expected);
  // The file holds the rolled-back record as well, so a later load does not bring the refused
  // shortcut back.
  EXPECT_EQ(read_bytes(file), settings_file_text(expected));
  // The new shortcut was tried, the old one registered again, and the mascot
  // follows the scale that did change.
  EXPECT_EQ(effects.calls, (std::vector<std::string>{"apply_shortcut Hyper+Q on", "apply_shortcut Alt+Shift+Space on",
                                                     "place_mate force"}));
  // One event per window, carrying the final record: no window is told of Hyper+Q in between.
  expect_broadcast_of(expected);
  EXPECT_EQ(answers[0].delivered_before, 3u);

  // Both shortcut keys go back, whichever the patch named.
  Settings off;
  off.talk_enabled = false;
  off.talk_shortcut = "Ctrl+K";
  start(off);
  effects.shortcut_refusals = {"taken"};
  auto r =
      update_settings(app, effects, {{"talk_enabled", true}, {"talk_shortcut", "Ctrl+J"}, {"mate_enabled", false}});
  EXPECT_EQ(failure_of(r), "That shortcut can't be used (taken). Try another one.");
  Settings rolled = off;
  rolled.mate_enabled = false;
  EXPECT_EQ(live(), rolled);
  // The second entry says Ctrl+K and off, so both keys were already back in the live record when
  // the old shortcut was applied again.
  EXPECT_EQ(effects.calls, (std::vector<std::string>{"apply_shortcut Ctrl+J on", "apply_shortcut Ctrl+K off",
                                                     "apply_mate_visibility off"}));
  expect_broadcast_of(rolled);
}

TEST_F(SettingsChanges, PatchesWithNothingToChangeStillSaveAndBroadcast) {
  const json patches[] = {nullptr, json::object(), {{"unknown", 1}, {"Bubble", false}}, json::array({false, 2.0}), "x",
                          5};
  for (const auto& patch : patches) {
    start(Settings{});
    // start() has just saved the file. Removing it means that its return can only come from the
    // patch, even though no value changed.
    fs::remove(file);
    invoke("update_settings", {{"patch", patch}});
    EXPECT_EQ(live(), Settings{}) << patch;  // an array is not an object: nothing is merged
    EXPECT_EQ(read_bytes(file), settings_file_text(Settings{})) << patch;
    expect_broadcast_of(Settings{});
    ASSERT_FALSE(answers.empty());
    // Replies pile up over the loop, so the last one belongs to this patch.
    EXPECT_EQ(answers.back().wire,
              R"({"id":null,"ok":true,"op":"reply","value":)" + settings_compact(Settings{}) + "}");
    EXPECT_TRUE(effects.calls.empty()) << patch;
  }
}

TEST_F(SettingsChanges, CommandsReadTheirArgumentsFirst) {
  const std::string bytes = read_bytes(file);
  // A missing `patch` is an error, while a `patch` of null is accepted as an empty one. The name
  // is case-sensitive, so `Patch` counts as missing.
  invoke("update_settings", json::object());
  invoke("update_settings", {{"Patch", {{"bubble", false}}}});
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& a : answers)
    EXPECT_EQ(json::parse(a.wire)["error"],
              "invalid args `patch` for command `update_settings`: command update_settings missing required key patch");
  EXPECT_EQ(read_bytes(file), bytes);
  EXPECT_TRUE(pages.delivered.empty());

  // Without effects of its own, the app does without them.
  app.settings_effects = nullptr;
  answers.clear();
  invoke("update_settings", {{"patch", {{"talk_shortcut", "Ctrl+J"}, {"mate_enabled", false}}}});
  EXPECT_EQ(json::parse(answers.at(0).wire)["value"]["talk_shortcut"], "Ctrl+J");
  EXPECT_TRUE(effects.calls.empty());
}

TEST_F(SettingsChanges, BroadcastSendsTheLiveRecordToEveryWindow) {
  Settings s;
  s.ui_lang = "ja";
  // A position without movable, which a patch would drop. The broadcast sends the record as it
  // stands and does not apply that rule.
  s.custom_pos = std::pair{-1, 2};
  start(s);
  broadcast_settings(app);
  expect_broadcast_of(s);
  EXPECT_EQ(get_settings(app), s);
}

}  // namespace
