/*
 * Follows the talk shortcut from its text to the events a page receives: parsing and trimming,
 * registration, pausing, and the rollback of a refused settings patch. The parser tests are plain
 * tables, while the fixture tests join an App to fakes. There, a test writes a shortcut into the
 * settings record, calls apply_shortcut or pause_shortcut, and compares the fake's operation log
 * and list of registrations. Key presses go in through the same fake and are read back from the
 * messages delivered to pages. Changing the record registers nothing by itself; an apply, a resume
 * or a settings update has to follow.
 */
#include "src/shortcut.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/fakes.h"
#include "tests/result_text.h"
#include "src/settings_changes.h"
#include "src/shortcut_keys.h"
#include "src/window_events.h"
#include "src/app_config.h"

namespace {

namespace fs = std::filesystem;
using shell::json;

// The expected keys are XKB key names, which stand for a place on the keyboard and not for a
// letter: K becomes AC08, the eighth key of the row that starts with A. Modifier words are matched
// without regard to case, and several words share a flag, so Option sets alt and CmdOrCtrl sets
// ctrl here, not super.
TEST(Accelerator, ReadsModifiersAndThePlaceOfTheKey) {
  struct {
    const char* text;
    bool super, ctrl, alt, shift;
    const char* key;
  } cases[] = {
      {"Alt+Shift+Space", false, false, true, true, "SPCE"},
      {"Cmd+Shift+K", true, false, false, true, "AC08"},
      {"Cmd+Ctrl+Alt+Shift+Z", true, true, true, true, "AB01"},
      {"F13", false, false, false, false, "FK13"},
      {"F5", false, false, false, false, "FK05"},
      {"Control+F24", false, true, false, false, "FK24"},
      {"ctrl+alt+digit1", false, true, true, false, "AE01"},
      {"Command+Option+0", true, false, true, false, "AE10"},
      {"Super+ArrowUp", true, false, false, false, "UP"},
      {"Meta+Numpad5", true, false, false, false, "KP5"},
      {"CmdOrCtrl+Q", false, true, false, false, "AD01"},
      {"Shift+Cmd+KeyQ", true, false, false, true, "AD01"},  // any order
      {"Ctrl+Backquote", false, true, false, false, "TLDE"},
      {"Alt+Minus", false, false, true, false, "AE11"},
      {"Shift + A", false, false, false, true, "AC01"},  // blanks around the parts
      {"ALT+SHIFT+SPACE", false, false, true, true, "SPCE"},
  };
  for (const auto& c : cases) {
    auto got = shortcut::parse_accelerator(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    const auto& chord = *got;
    EXPECT_EQ((std::tuple{chord.super, chord.ctrl, chord.alt, chord.shift}),
              (std::tuple{c.super, c.ctrl, c.alt, c.shift}))
        << c.text;
    EXPECT_EQ(chord.key, c.key) << c.text;
    // The chord keeps its text as given, inner blanks included: "Shift + A" stays so although its
    // key was read as AC01.
    EXPECT_EQ(chord.text, c.text);
  }
}

// The last part has to be the key and those before it modifiers, which is why "Space+Alt" fails on
// Space as a modifier. Repeats are found by the flag and not by the word: in "Ctrl+CmdOrCtrl+A"
// both words set ctrl, and the message names the second.
TEST(Accelerator, RefusesWhatCannotBeAChord) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty part in \"\""},
      {"Alt+", "empty part in \"Alt+\""},
      {"+Space", "empty part in \"+Space\""},
      {"Alt++Space", "empty part in \"Alt++Space\""},
      {"Alt+ +Space", "empty part in \"Alt+ +Space\""},
      {"Alt+Shift", "\"Alt+Shift\" has no key after its modifiers"},
      {"Shift", "\"Shift\" has no key after its modifiers"},
      {"Hyper+Space", "unknown modifier \"Hyper\" in \"Hyper+Space\""},
      {"Space+Alt", "unknown modifier \"Space\" in \"Space+Alt\""},
      {"Alt+Foo", "unknown key \"Foo\" in \"Alt+Foo\""},
      {"Alt+F25", "unknown key \"F25\" in \"Alt+F25\""},
      {"Alt+KeyAA", "unknown key \"KeyAA\" in \"Alt+KeyAA\""},
      {"Alt+Alt+Space", "Alt given twice in \"Alt+Alt+Space\""},
      {"Ctrl+CmdOrCtrl+A", "CmdOrCtrl given twice in \"Ctrl+CmdOrCtrl+A\""},
      {"Alt+CapsLock", "unknown key \"CapsLock\" in \"Alt+CapsLock\""},  // a lock key is never the chord's key
  };
  for (const auto& c : cases) {
    auto got = shortcut::parse_accelerator(c.text);
    ASSERT_FALSE(got) << c.text;
    // The whole wording is compared because update_settings places it inside the message it
    // answers with.
    EXPECT_EQ(got.error(), c.error);
  }
}

// The input is UTF-8, so white space is taken off as whole characters: the bytes C2 A0 go
// together. Trimming works at the two ends and leaves inner blanks for the parser.
TEST(Accelerator, TrimsEveryUnicodeWhiteSpace) {
  struct {
    std::string in, out;
  } cases[] = {
      {"  Alt+Shift+Space\t", "Alt+Shift+Space"},
      {"\n\r\v\fX\x0b", "X"},
      {"\xC2\xA0\xE3\x80\x80X\xE2\x80\xA9\xC2\x85",
       "X"},                               // no-break space, ideographic space, paragraph separator, NEL
      {"\xE2\x80\x8BX", "\xE2\x80\x8BX"},  // a zero-width space is not white space
      {"Alt + Space", "Alt + Space"},
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},  // ill-formed bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut::trim_white_space(c.in), c.out) << c.in;
}

// Forwards to the real shortcut, as the program's effects do; no mascot.
struct ShortcutOnly : SettingsEffects {
  // The leading :: selects the free function; without it the name would find this method, which
  // would then call itself without end.
  shell::Status apply_shortcut(App& app) override { return ::apply_shortcut(app); }
  void apply_mate_visibility(App&) override {}
  void place_mate(App&, bool) override {}
};

// Members are built in the order they are declared, and the bridge and the app take the ones above
// them, so the fakes, the executor and ctx have to stay before both.
struct TalkShortcut : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  fakes::Hotkeys hotkeys;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher, &hotkeys}, exec, bridge};
  ShortcutOnly effects;
  shell::SteadyClock clock;
  fs::path file;

  void SetUp() override {
    // The process id keeps test programs that run side by side from sharing one settings file.
    file = fs::temp_directory_path() / ("tembrolin-shortcut-" + std::to_string(::getpid()) + ".json");
    // Three pages are open so that an event sent to the wrong one would show up in events().
    pages.open = {"dashboard", "mate", "settings"};
    start(Settings{});
  }
  void TearDown() override { fs::remove(file); }
  // Installs a fresh state whose saves go to the temporary file, and empties the log so that a
  // test starts from no operations.
  void start(Settings s) {
    auto state = std::make_unique<AppState>();
    state->settings_path = file;
    state->settings.set(std::move(s));
    app.register_state(std::move(state));
    hotkeys.ops.clear();
  }
  // Writes straight into the record, past the checks of update_settings, so that a test can also
  // plant a shortcut that does not parse.
  void set(std::string shortcut, bool enabled) {
    app.state().settings.with([&](Settings& s) {
      s.talk_shortcut = std::move(shortcut);
      s.talk_enabled = enabled;
    });
    hotkeys.ops.clear();
  }
  // Gives each matching message as label and payload. The payload is dumped as JSON, so a string
  // keeps its quotes: dashboard "down". Messages pile up over the whole test, since nothing here
  // clears them.
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [label, message] : pages.delivered) {
      json m = json::parse(message);
      if (m["event"] == name) out.push_back(label + " " + m["payload"].dump());
    }
    return out;
  }
};

TEST_F(TalkShortcut, RegistersTheTrimmedShortcutOrNothing) {
  struct {
    std::string shortcut;
    bool enabled;
    std::vector<std::string> ops;
  } cases[] = {
      {"  Alt+Shift+Space\t", true, {"unregister_all", "register Alt+Shift+Space"}},
      {"Cmd+Shift+K", true, {"unregister_all", "register Cmd+Shift+K"}},
      {"", true, {"unregister_all"}},
      {" \t\xE3\x80\x80", true, {"unregister_all"}},
      {"Alt+Shift+Space", false, {"unregister_all"}},
  };
  for (auto& c : cases) {
    set(c.shortcut, c.enabled);
    EXPECT_EQ(failure_of(apply_shortcut(app)), "") << c.shortcut;
    // Each apply begins by dropping what was registered, so applying twice cannot leave two
    // shortcuts. A text that trims to nothing ends there without an error, just like a shortcut
    // switched off.
    EXPECT_EQ(hotkeys.ops, c.ops) << c.shortcut;
  }
  set("Alt+Shift+Space", false);
  ASSERT_TRUE(apply_shortcut(app));
  EXPECT_TRUE(hotkeys.registered.empty());  // switching off removes what was there
}

TEST_F(TalkShortcut, AnUnusableShortcutLeavesNoneRegistered) {
  set("Alt+Shift+Space", true);
  ASSERT_TRUE(apply_shortcut(app));
  set("Alt+Bogus", true);
  EXPECT_EQ(failure_of(apply_shortcut(app)), "unknown key \"Bogus\" in \"Alt+Bogus\"");
  // The text failed to parse, so no registration was tried, yet the earlier Alt+Shift+Space was
  // already dropped.
  EXPECT_EQ(hotkeys.ops, std::vector<std::string>{"unregister_all"});
  EXPECT_TRUE(hotkeys.registered.empty());

  // Makes the fake refuse this text with the given message, a failure that comes after parsing has
  // succeeded.
  hotkeys.taken["Ctrl+K"] = "Ctrl+K is taken by another program";
  set("Ctrl+K", true);
  EXPECT_EQ(failure_of(apply_shortcut(app)), "Ctrl+K is taken by another program");
  EXPECT_TRUE(hotkeys.registered.empty());
}

TEST_F(TalkShortcut, WithoutAFacilityOnlyTheTextIsJudged) {
  // These ports lack the hotkeys pointer, yet the text is still parsed, so a bad shortcut is
  // reported even where none can be registered.
  App bare{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  auto state = std::make_unique<AppState>();
  state->settings.set(Settings{});
  bare.register_state(std::move(state));
  EXPECT_EQ(failure_of(apply_shortcut(bare)), "");
  bare.state().settings.with([](Settings& s) { s.talk_shortcut = "Alt+"; });
  EXPECT_EQ(failure_of(apply_shortcut(bare)), "empty part in \"Alt+\"");
  pause_shortcut(bare, true);  // nothing to do, nothing fails
}

TEST_F(TalkShortcut, APauseLastsUntilTheNextApply) {
  set("Alt+Shift+Space", true);
  ASSERT_TRUE(apply_shortcut(app));
  pause_shortcut(app, true);
  EXPECT_TRUE(hotkeys.registered.empty());
  pause_shortcut(app, true);  // no counter: one resume is enough
  // A resume registers anew from the settings record instead of bringing back a remembered
  // registration.
  pause_shortcut(app, false);
  EXPECT_EQ(hotkeys.registered, std::vector<std::string>{"Alt+Shift+Space"});
  // A resume with an unusable shortcut in the record fails, told only in the log.
  set("Alt+", true);
  testing::internal::CaptureStderr();
  pause_shortcut(app, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vonu] talk shortcut not registered: empty part in \"Alt+\"\n");
  // The failed resume also removed the Alt+Shift+Space that the resume before it had registered.
  EXPECT_TRUE(hotkeys.registered.empty());
}

TEST_F(TalkShortcut, TheSettingsWindowGoingEndsAPauseItLeftBehind) {
  struct {
    const char* label;
    bool enabled;
    std::vector<std::string> registered;
  } cases[] = {
      {"settings", true, {"Alt+Shift+Space"}},
      {"settings", false, {}},  // switched off meanwhile: it stays off
      {"dashboard", true, {}},
      {"mate", true, {}},
  };
  for (const auto& c : cases) {
    set("Alt+Shift+Space", true);
    ASSERT_TRUE(apply_shortcut(app));
    pause_shortcut(app, true);  // the page was recording a new one
    set("Alt+Shift+Space", c.enabled);
    // A destroyed page can no longer send its own resume, so the event does it, for the settings
    // label alone. The record is read at that moment, which is why a shortcut switched off during
    // the pause stays off.
    handle_window_event(app, clock, c.label, {WindowEvent::Kind::destroyed});
    EXPECT_EQ(hotkeys.registered, c.registered) << c.label;
  }
  // A resumed shortcut fires as before.
  set("Alt+Shift+Space", true);
  pause_shortcut(app, true);
  handle_window_event(app, clock, "settings", {WindowEvent::Kind::destroyed});
  hotkeys.key(true);
  hotkeys.key(false);
  EXPECT_EQ(events("talk-shortcut"), (std::vector<std::string>{"dashboard \"down\"", "dashboard \"up\""}));
}

TEST_F(TalkShortcut, AHoldIsOneDownAndOneUpForTheDashboardOnly) {
  // No set is needed: the default settings hold Alt+Shift+Space, switched on.
  ASSERT_TRUE(apply_shortcut(app));
  // Repeats of the same state are dropped: three presses and two releases give one down and one
  // up, and the last pair gives another.
  for (bool pressed : {true, true, true, false, false, true, false}) hotkeys.key(pressed);
  EXPECT_EQ(events("talk-shortcut"), (std::vector<std::string>{"dashboard \"down\"", "dashboard \"up\"",
                                                               "dashboard \"down\"", "dashboard \"up\""}));
}

TEST_F(TalkShortcut, AReleaseLostWithAnEarlierRegistrationDoesNotSwallowTheNextPress) {
  ASSERT_TRUE(apply_shortcut(app));
  hotkeys.key(true);
  pause_shortcut(app, true);  // the release never comes
  pause_shortcut(app, false);
  hotkeys.key(true);
  // Two downs without an up between them are expected. If the held state outlived the
  // registration, the second press would pass for a repeat and be lost.
  EXPECT_EQ(events("talk-shortcut"), (std::vector<std::string>{"dashboard \"down\"", "dashboard \"down\""}));
}

TEST_F(TalkShortcut, AnUnusableShortcutFromTheSettingsIsRolledBack) {
  app.settings_effects = &effects;
  ASSERT_TRUE(apply_shortcut(app));
  hotkeys.ops.clear();
  hotkeys.taken["Ctrl+K"] = "Ctrl+K is taken by another program";

  auto answer = update_settings(app, effects, json{{"talk_shortcut", "Ctrl+K"}, {"bubble", false}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "That shortcut can't be used (Ctrl+K is taken by another program). Try another one.");
  // Trying Ctrl+K had already dropped the old shortcut, so the rollback has to register it again
  // and not just restore the record.
  EXPECT_EQ(hotkeys.ops, (std::vector<std::string>{"unregister_all", "register Ctrl+K", "unregister_all",
                                                   "register Alt+Shift+Space"}));
  EXPECT_EQ(hotkeys.registered, std::vector<std::string>{"Alt+Shift+Space"});
  const Settings now = app.state().settings.get();
  EXPECT_EQ(now.talk_shortcut, "Alt+Shift+Space");
  EXPECT_FALSE(now.bubble);  // the rest of the patch stays

  auto parse_error = update_settings(app, effects, json{{"talk_shortcut", "Alt+Nope"}, {"talk_enabled", true}});
  EXPECT_EQ(failure_of(parse_error),
            "That shortcut can't be used (unknown key \"Nope\" in \"Alt+Nope\"). Try another one.");
  EXPECT_EQ(hotkeys.registered, std::vector<std::string>{"Alt+Shift+Space"});

  auto ok = update_settings(app, effects, json{{"talk_shortcut", " F13 "}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->talk_shortcut, " F13 ");  // stored verbatim
  // The record keeps the blanks while the registration gets the trimmed text.
  EXPECT_EQ(hotkeys.registered, std::vector<std::string>{"F13"});
}

}  // namespace
