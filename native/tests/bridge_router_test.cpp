/*
 * Runs requests through the bridge router and compares its answers, the programs it starts and
 * their time limits with tables of expected values. RouterTest wraps the runner: it notes each
 * limit and then starts the program from a folder of fake tools, which records the arguments. The
 * tables cover the master switch, the switches of the actions, the checks of payloads and the
 * handling of output. BridgeCommandTest reaches the router through dispatch_command, where the
 * work waits in an executor until the test runs it.
 */
#include "src/bridge_router.h"

#include <gtest/gtest.h>

#include "tests/fake_tool_root.h"
#include "tests/fakes.h"
#include "src/bridge_commands.h"
#include "src/commands.h"
#include "src/app_config.h"

namespace {

using bridge::Caps;
using nlohmann::json;
using namespace std::string_literals;

const std::string kMasterOff = "Mac skills are switched off in Tembrolin's settings on this Mac.";
const std::string kUnknown = "Unknown request.";

// The answer for a program that ended with code 0. Output is expected trimmed: a tool that prints
// `ran` and a newline is answered as `ran`.
json finished(std::string out) { return {{"ok", true}, {"returncode", 0}, {"stderr", ""}, {"stdout", std::move(out)}}; }

// Filled by position, the master switch first. A switch added to Caps needs one more true here, or
// the tests that mean all switches run with its default.
Caps all_on() { return {true, true, true, true, true, true, true}; }
Caps all_but(bool Caps::*off) {
  Caps caps = all_on();
  caps.*off = false;
  return caps;
}
// Starts from a default Caps, in which the switches are off, and turns on the master as well,
// since without it no path gets through.
Caps only(bool Caps::*on) {
  Caps caps;
  caps.enabled = true;
  caps.*on = true;
  return caps;
}

// Programs start from the fake tools; each limit the router chose is kept.
struct RouterTest : ::testing::Test {
  FakeToolRoot tools;
  std::vector<uint64_t> limits;
  // Calls the real bridge::run with only the root changed, so the way it starts programs and
  // reports errors is tested too.
  bridge::Env env{[this](const std::string& program, const std::vector<std::string>& args, uint64_t limit) {
                    limits.push_back(limit);
                    return bridge::run(program, args, limit, tools.root());
                  },
                  "/Users/zed"};

  json exec(const std::string& path, const json& payload, const Caps& caps) {
    tools.forget_calls();
    limits.clear();
    return bridge::exec(path, payload, caps, env);
  }
};

TEST_F(RouterTest, TheSwitchesDecideEveryPath) {
  tools.scenario({{"stdout", "ran\n"}});
  // /mdfind moves the output lines into paths and answers an empty stdout, unlike the other
  // actions.
  const json mdfind_ran = {{"ok", true}, {"paths", {"ran"}}, {"returncode", 0}, {"stderr", ""}, {"stdout", ""}};
  // The script path has no single switch. This script runs with calendar_sync alone, while one
  // that tells Music is refused when the music switch is off, even with the others on.
  const json spotify = {{"script", "open location \"spotify:track:1\""}};
  // clang-format off
  struct {
    std::string path;
    json payload;
    Caps caps;
    json answer;
  } cases[] = {
      // The master switch comes before everything, routes or none.
      {"/say", {{"text", "hi"}}, all_but(&Caps::enabled), bridge::deny(kMasterOff)},
      {"/osascript", spotify, all_but(&Caps::enabled), bridge::deny(kMasterOff)},
      {"mail.compose", json::object(), all_but(&Caps::enabled), bridge::deny(kMasterOff)},
      {"/mail.compose", json::object(), all_but(&Caps::enabled), bridge::deny(kMasterOff)},
      {"/music.duck", json::object(), all_but(&Caps::enabled), bridge::deny(kMasterOff)},
      {"/mac_find_last_document", json::object(), all_but(&Caps::enabled), bridge::deny(kMasterOff)},
      {"/no-such-path", json::object(), all_but(&Caps::enabled), bridge::deny(kMasterOff)},
      // Each action's own switch, with its refusal word for word.
      {"/say", {{"text", "hi"}}, all_but(&Caps::home),
       bridge::deny("Speaking on speakers is switched off on this Mac (Settings \u2192 Mac skills).")},
      {"/shortcuts_run", {{"name", "Lights"}}, all_but(&Caps::home),
       bridge::deny("Shortcuts and HomeKit are switched off on this Mac (Settings \u2192 Mac skills).")},
      {"/shortcuts_list", json::object(), all_but(&Caps::home),
       bridge::deny("Shortcuts and HomeKit are switched off on this Mac (Settings \u2192 Mac skills).")},
      {"/mdfind", {{"args", {"q"}}}, all_but(&Caps::files),
       bridge::deny("File search is switched off on this Mac (Settings \u2192 Mac skills).")},
      {"/open_app", {{"name", "Safari"}}, all_but(&Caps::apps),
       bridge::deny("Opening apps is switched off on this Mac (Settings \u2192 Mac skills).")},
      {"/open_url", {{"url", "https://example.com"}}, all_but(&Caps::apps),
       bridge::deny("Opening links is switched off on this Mac (Settings \u2192 Mac skills).")},
      // With only its own switch on, each runs and answers the runner's result.
      {"/say", {{"text", "hi"}}, only(&Caps::home), finished("ran")},
      {"/shortcuts_run", {{"name", "Lights"}}, only(&Caps::home), finished("ran")},
      {"/shortcuts_list", json::object(), only(&Caps::home), finished("ran")},
      {"/mdfind", {{"args", {"q"}}}, only(&Caps::files), mdfind_ran},
      {"/open_app", {{"name", "Safari"}}, only(&Caps::apps), finished("ran")},
      {"/open_url", {{"url", "https://example.com"}}, only(&Caps::apps), finished("ran")},
      {"/osascript", spotify, only(&Caps::calendar_sync), finished("ran")},
      {"/osascript", {{"script", "tell application \"Music\" to play"}}, all_but(&Caps::music),
       bridge::deny("This application isn't allowed on this Mac.")},
      {"/osascript", {{"script", "tell application \"Music\" to play"}}, only(&Caps::music), finished("ran")},
      // Paths match byte for byte.
      {"/SAY", {{"text", "hi"}}, all_on(), bridge::deny(kUnknown)},
      {"/say ", {{"text", "hi"}}, all_on(), bridge::deny(kUnknown)},
      {"say", {{"text", "hi"}}, all_on(), bridge::deny(kUnknown)},
      {"/MAC_find_last_document", json::object(), all_on(), bridge::deny(kUnknown)},
      {"/Mac.open_document", json::object(), all_on(), bridge::deny(kUnknown)},
      {"", json::object(), all_on(), bridge::deny(kUnknown)},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(exec(c.path, c.payload, c.caps), c.answer) << c.path << " " << c.payload;
    // returncode stands only in the answers of a program that ran, so it gives the expected number
    // of starts. A refusal must start none.
    EXPECT_EQ(tools.calls().size(), c.answer.contains("returncode") ? 1u : 0u) << c.path;
  }
}

TEST_F(RouterTest, ActionsStartTheirProgramsWithTheseArgumentsAndLimits) {
  tools.scenario({{"stdout", "ok"}});
  const std::string long_text(600, 'a');
  const std::string long_accented = [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "\u00e9";
    return s;
  }();
  // Each accented letter takes two bytes in UTF-8, so 500 characters are 1000 bytes. A cut at 500
  // bytes would stop after 250 letters.
  const std::string first_500_accented = long_accented.substr(0, 1000);
  // clang-format off
  struct {
    std::string path;
    // A value of the wrong kind counts as missing: the number 7 as device adds no -a, the text
    // "30" as timeout leaves the limit at 10, and a payload that isn't an object speaks empty
    // text.
    json payload;
    // `--` ends the options, so text that starts with a dash isn't read as one. A ~ is replaced at
    // the start of the value after -onlyin, so `~/Documents` becomes /Users/zed/Documents, but
    // `x~` stays. Entries that aren't strings are dropped, the empty string is kept, and -name at
    // the end gets an empty value.
    std::vector<std::string> argv;
    // The action's default, or the payload's timeout just as given: both 0 and 120 reach the
    // runner unchanged.
    uint64_t limit;
  } cases[] = {
      {"/say", {{"text", "hi"}, {"device", "Desk Speakers"}}, {"/usr/bin/say", "-a", "Desk Speakers", "--", "hi"}, 15},
      {"/say", {{"text", " \tas given\n"}, {"device", 7}}, {"/usr/bin/say", "--", " \tas given\n"}, 15},
      {"/say", {{"text", ""}}, {"/usr/bin/say", "--", ""}, 15},
      {"/say", json("not an object"), {"/usr/bin/say", "--", ""}, 15},
      {"/say", {{"text", long_text}, {"timeout", 2}}, {"/usr/bin/say", "--", long_text.substr(0, 500)}, 2},
      {"/say", {{"text", long_accented}}, {"/usr/bin/say", "--", first_500_accented}, 15},
      {"/mdfind",
       {{"args", {"-onlyin", "~/Documents", "-name", "notes.txt", "-literal", "-interpret", "kind:pdf", 7, "", nullptr}}},
       {"/usr/bin/mdfind", "-onlyin", "/Users/zed/Documents", "-name", "notes.txt", "-literal", "-interpret", "kind:pdf", ""},
       10},
      {"/mdfind", {{"args", {"-onlyin", "-0", "q~", "-onlyin", "x~"}}}, {"/usr/bin/mdfind", "-onlyin", "-0", "q~", "-onlyin", "x~"}, 10},
      {"/mdfind", {{"args", {"query", "-name"}}}, {"/usr/bin/mdfind", "query", "-name", ""}, 10},
      {"/mdfind", {{"args", "query"}}, {"/usr/bin/mdfind"}, 10},
      {"/mdfind", {{"args", {"-onlyin", "~"}}, {"timeout", 0}}, {"/usr/bin/mdfind", "-onlyin", "/Users/zed"}, 0},
      {"/open_app", {{"name", "Safari"}}, {"/usr/bin/open", "-a", "Safari"}, 10},
      {"/open_app", {{"name", "Visual Studio Code"}, {"timeout", 120}}, {"/usr/bin/open", "-a", "Visual Studio Code"}, 120},
      {"/open_url", {{"url", "HTTPS://Example.com/a?b=c#d"}}, {"/usr/bin/open", "--", "HTTPS://Example.com/a?b=c#d"}, 10},
      {"/open_url", {{"url", "http://a.b"}}, {"/usr/bin/open", "--", "http://a.b"}, 10},
      {"/osascript", {{"script", "open location \"spotify:x\""}, {"timeout", 30}},
       {"/usr/bin/osascript", "-e", "open location \"spotify:x\""}, 30},
      {"/osascript", {{"script", "open location \"spotify:x\""}, {"timeout", "30"}},
       {"/usr/bin/osascript", "-e", "open location \"spotify:x\""}, 10},
      {"/osascript", {{"script", "Tell app \"Music\" \u00ac\r\n to play"}, {"timeout", 1.5}},
       {"/usr/bin/osascript", "-e", "Tell app \"Music\" \u00ac\r\n to play"}, 10},
      {"/shortcuts_run", {{"name", "Good Night"}}, {"/usr/bin/shortcuts", "run", "Good Night"}, 20},
      {"/shortcuts_list", {{"name", "ignored"}}, {"/usr/bin/shortcuts", "list"}, 15},
  };
  // clang-format on
  for (const auto& c : cases) {
    const json answer = exec(c.path, c.payload, all_on());
    const auto calls = tools.calls();
    ASSERT_EQ(calls.size(), 1u) << c.path << " " << c.payload;
    EXPECT_EQ(calls[0]["argv"], json(c.argv)) << c.payload;
    EXPECT_EQ(limits, std::vector<uint64_t>{c.limit}) << c.payload;
    if (c.path != "/mdfind") {
      EXPECT_EQ(answer, finished("ok")) << c.payload;
    }
  }
}

TEST_F(RouterTest, ActionChecksRefuseBeforeAnyProgramStarts) {
  const std::string apps = "Zib can't open that app.";
  const std::string links = "Only http and https links can be opened.";
  // clang-format off
  struct {
    // App names are compared without regard to case, so `TeRmInAl` is refused too. A name such as
    // `-n` would reach open as an option.
    std::string path;
    json payload;
    // The texts that begin with `couldn't start` name the program, because a NUL is refused where
    // the program is to start: the system ends an argument at its first NUL, and the rest would be
    // lost.
    std::string error;
  } cases[] = {
      {"/open_app", json::object(), apps},
      {"/open_app", {{"name", ""}}, apps},
      {"/open_app", {{"name", "TeRmInAl"}}, apps},
      {"/open_app", {{"name", "iTerm2"}}, apps},
      {"/open_app", {{"name", "SCRIPT editor"}}, apps},
      {"/open_app", {{"name", "Automator"}}, apps},
      {"/open_app", {{"name", "Utilities/Console"}}, apps},
      {"/open_app", {{"name", "-n"}}, apps},
      {"/open_url", {{"url", "http://"}}, links},
      {"/open_url", {{"url", "http://a"}}, links},
      {"/open_url", {{"url", "ftp://example.com"}}, links},
      {"/open_url", {{"url", "javascript:alert(1)"}}, links},
      {"/open_url", {{"url", "https://a b.com"}}, links},
      {"/open_url", {{"url", "https://a.com/\tx"}}, links},
      {"/open_url", {{"url", "https://a.com/\nx"}}, links},
      {"/open_url", {{"url", "https://a.com/\u2028x"}}, links},
      {"/open_url", {{"url", "https://a.com/\xc2\x85" "x"}}, links},
      {"/open_url", {{"url", "https://a.com/\u00a0x"}}, links},
      {"/open_url", {{"url", "https://a.com/"s + '\0'}}, links},
      {"/open_url", {{"url", "https://a.com/" + std::string(2035, 'x')}}, links},
      {"/mdfind", {{"args", {"q", "-0"}}}, "That search option isn't allowed."},
      {"/mdfind", {{"args", {"--onlyin", "x"}}}, "That search option isn't allowed."},
      {"/shortcuts_run", {{"name", ""}}, "No Shortcut name."},
      {"/shortcuts_run", {{"name", 5}}, "No Shortcut name."},
      {"/osascript", {{"script", "tell application \"Music\" to play\n-- and more"}},
       "This Mac doesn't allow that (--)."},
      {"/osascript", {{"script", "tell application \"Music\" to play\0do something else"s}},
       "couldn't start /usr/bin/osascript: an argument holds a NUL character"},
      {"/say", {{"text", "before\0after"s}}, "couldn't start /usr/bin/say: an argument holds a NUL character"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(exec(c.path, c.payload, all_on()), bridge::deny(c.error)) << c.path << " " << c.payload;
    EXPECT_TRUE(tools.calls().empty()) << c.payload;
  }
  // The prefix has 14 characters, so 2034 more make 2048, the longest link accepted. The case
  // above with 2035 is one over and is refused.
  EXPECT_TRUE(bridge::valid_web_url("https://a.com/" + std::string(2034, 'x')));
}

TEST_F(RouterTest, SpotlightAnswersPathsInEveryShape) {
  // Lines of nothing but white space are dropped and a carriage return before the newline is cut
  // off, but leading spaces stay, since they can belong to a file name.
  tools.scenario({{"stdout", "/Users/zed/a.pdf\r\n\n   \n  /lead ing\n\t\n/last.txt\n\n"}});
  EXPECT_EQ(
      exec("/mdfind", {{"args", {"q"}}}, all_on()).dump(),
      R"({"ok":true,"paths":["/Users/zed/a.pdf","  /lead ing","/last.txt"],"returncode":0,"stderr":"","stdout":""})");

  std::string many;
  for (int i = 0; i < 250; ++i) many += "/p" + std::to_string(i) + "\n";
  // The list stops at 200 paths, from /p0 to /p199. A failing exit code doesn't empty it: what was
  // found is still answered.
  tools.scenario({{"stdout", many}, {"exit", 1}});
  const json answer = exec("/mdfind", {{"args", {"q"}}}, all_on());
  ASSERT_EQ(answer["paths"].size(), 200u);
  EXPECT_EQ(answer["paths"][199], "/p199");
  EXPECT_EQ(answer["returncode"], 1);

  FakeToolRoot empty(false);
  const bridge::Env nowhere{empty.runner(), "/Users/zed"};
  EXPECT_EQ(
      bridge::exec("/mdfind", {{"args", {"q"}}}, all_on(), nowhere).dump(),
      R"j({"error":"couldn't start /usr/bin/mdfind: No such file or directory (errno 2)","ok":false,"paths":[],"stdout":""})j");

  // Output of a search that timed out is used as well. The last line has no newline after it, so
  // its carriage return stays.
  const bridge::Env timing_out{[](const std::string&, const std::vector<std::string>&, uint64_t) {
                                 return json{{"error", "timed out after 10s"}, {"ok", false}, {"stdout", "/a\r\n/b\r"}};
                               },
                               ""};
  EXPECT_EQ(bridge::exec("/mdfind", json::object(), all_on(), timing_out).dump(),
            R"({"error":"timed out after 10s","ok":false,"paths":["/a","/b\r"],"stdout":""})");
}

TEST_F(RouterTest, SpeakFiltersTrimsAndCutsItsText) {
  tools.scenario(json::object());
  const std::string printable(600, 'p');
  // clang-format off
  struct {
    // Control characters and outer white space go before the cut, so a tab ahead of 600 letters
    // still leaves 500 letters. A newline inside stays, while a tab between words vanishes and
    // joins them: `linetwo`. The literals are split because a hex escape takes in every hex digit
    // after it, and `\x7fd` would be one character.
    std::string text;
    std::optional<std::string> spoken;  // none: "nothing to say"
  } cases[] = {
      {"\t\n\t\n", std::nullopt},
      {"", std::nullopt},
      {"\u2028 \u3000", std::nullopt},
      {printable, printable.substr(0, 500)},
      {"\t" + printable, printable.substr(0, 500)},
      {"  line one\nline\ttwo\r\n ", "line one\nlinetwo"},
      {"a\0b\ac\x7f" "d\xc2\x85" "e\xc2\x9f" "f\u00a0g"s, "abcdef\u00a0g"},
  };
  // clang-format on
  for (const auto& c : cases) {
    tools.forget_calls();
    limits.clear();
    const json answer = bridge::speak(c.text, env);
    if (!c.spoken) {
      EXPECT_EQ(answer, bridge::deny("nothing to say")) << c.text;
      EXPECT_TRUE(tools.calls().empty());
      continue;
    }
    EXPECT_EQ(answer, finished("")) << c.text;
    const auto calls = tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["argv"], json({"/usr/bin/say", "--", *c.spoken}));
    // speak has a limit of its own; the /say path, which also passes tabs on as given, defaults to
    // 15.
    EXPECT_EQ(limits, std::vector<uint64_t>{45});
  }
}

TEST_F(RouterTest, TheComputerNameIsReadWhateverOkSaysAndFallsBackToMac) {
  struct {
    // A printed name counts even with exit code 1. White space alone, no output, and the byte ff,
    // which isn't valid UTF-8, give the fallback.
    json scenario;
    std::string name;
  } cases[] = {
      {{{"stdout", "  Zed\u2019s MacBook \n"}}, "Zed\u2019s MacBook"},
      {{{"stdout", "Named\n"}, {"exit", 1}}, "Named"},
      {{{"stdout", " \n\t"}}, "Mac"},
      {{{"stderr", "no name"}, {"exit", 1}}, "Mac"},
      {{{"stdout_hex", "ff"}}, "Mac"},
  };
  for (const auto& c : cases) {
    tools.scenario(c.scenario);
    tools.forget_calls();
    limits.clear();
    EXPECT_EQ(bridge::computer_name(env), c.name) << c.scenario;
    ASSERT_EQ(tools.calls().size(), 1u);
    EXPECT_EQ(tools.calls()[0]["argv"], json({"/usr/sbin/scutil", "--get", "ComputerName"}));
    EXPECT_EQ(limits, std::vector<uint64_t>{3});
  }
  FakeToolRoot empty(false);
  EXPECT_EQ(bridge::computer_name({empty.runner(), ""}), "Mac");
}

TEST(Caps, NamesFollowTheSwitchesInOrder) {
  EXPECT_EQ(Caps::names(all_but(&Caps::enabled)), std::vector<std::string>{});
  // Caps{true} sets just the first member, the master switch. The two names that come with it also
  // stand last in the longer lists below.
  EXPECT_EQ(Caps::names(Caps{true}), (std::vector<std::string>{"mail.compose", "automation.result"}));
  EXPECT_EQ(Caps::names(only(&Caps::home)),
            (std::vector<std::string>{"home", "say", "mail.compose", "automation.result"}));
  EXPECT_EQ(Caps::names(all_on()),
            (std::vector<std::string>{"music", "music.play", "music.control", "music.now_playing", "calendar", "files",
                                      "mac.find_last_document", "mac.open_document", "home", "say", "apps", "open_app",
                                      "open_url", "mac.new_word_document", "mac.type_text", "mac.write_document",
                                      "calendar.sync", "mail.compose", "automation.result"}));
}

TEST(PayloadReaders, TextsAndTimeoutsAreTakenOnlyInTheirOwnKind) {
  struct {
    const char* payload;
    // Only the top level is looked at: a k inside the value of k isn't found, and a payload that
    // is an array, text or null reads as empty instead of failing.
    std::string text;  // of key "k"
    // The timeout must be an unsigned whole number in the JSON text. 3e1 and 30.0 equal 30 but are
    // parsed as floating point, so the default applies; 0 and the largest 64-bit value are taken
    // as they are.
    uint64_t limit;    // with 10 as the default
  } cases[] = {
      {R"({"k": "v", "timeout": 30})", "v", 30},
      {R"({"k": 5, "timeout": "30"})", "", 10},
      {R"({"k": null, "timeout": -1})", "", 10},
      {R"({"k": ["v"], "timeout": 1.5})", "", 10},
      {R"({"k": {"k": "v"}, "timeout": 3e1})", "", 10},
      {R"({"k": "", "timeout": 30.0})", "", 10},
      {R"({"timeout": 0})", "", 0},
      {R"({"timeout": 18446744073709551615})", "", UINT64_MAX},
      {R"(["k", "v"])", "", 10},
      {R"("k")", "", 10},
      {R"(null)", "", 10},
  };
  for (const auto& c : cases) {
    const json payload = json::parse(c.payload);
    EXPECT_EQ(bridge::s(payload, "k"), c.text) << c.payload;
    EXPECT_EQ(bridge::timeout(payload, 10), c.limit) << c.payload;
  }
}

// The three commands as the pages reach them.
struct BridgeCommandTest : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  // Kept in the fixture and not in dispatch, because an answer may arrive after dispatch has
  // returned, when run_all runs the task.
  std::vector<shell::Reply> replies;

  void SetUp() override { app.register_state(std::make_unique<AppState>()); }
  void set(bool Settings::*key, bool on) {
    app.state().settings.with([&](Settings& s) { s.*key = on; });
  }
  bool dispatch(const std::string& name, json args) {
    shell::CommandRequest request{name, std::move(args), "mate",
                                  [this](const shell::Reply& r) { replies.push_back(r); }};
    return dispatch_command(app, request);
  }
};

TEST_F(BridgeCommandTest, EachRequestIsOneTaskOnTheBlockingPool) {
  set(&Settings::skills_enabled, false);
  ASSERT_TRUE(dispatch("bridge_exec", {{"path", "/say"}, {"payload", {{"text", "hi"}}}}));
  ASSERT_TRUE(dispatch("bridge_info", json::object()));
  ASSERT_TRUE(dispatch("speak_text", {{"text", "\t\n"}}));
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(exec.tasks.empty());
  ASSERT_EQ(exec.blocking.size(), 3u);
  // The switches are read when the task runs, not when it was asked for.
  set(&Settings::skills_enabled, true);
  set(&Settings::skill_home, false);
  exec.run_all();
  ASSERT_EQ(replies.size(), 3u);
  // The master was off at dispatch and the home switch still on. The refusal names speaking, not
  // the master, which shows that the later state was used.
  EXPECT_EQ(replies[0].value,
            bridge::deny("Speaking on speakers is switched off on this Mac (Settings \u2192 Mac skills)."));
  EXPECT_EQ(replies[1].value["enabled"], true);
  Caps expected = all_but(&Caps::home);
  expected.calendar_sync = false;  // off by default
  EXPECT_EQ(replies[1].value["caps"], json(Caps::names(expected)));
  EXPECT_TRUE(replies[1].value["label"].is_string() && !replies[1].value["label"].get<std::string>().empty());
  // speak_text looks at no skill switch.
  EXPECT_EQ(replies[2].value, bridge::deny("nothing to say"));
}

TEST_F(BridgeCommandTest, SpeechOffAnswersBeforeAnythingRunsAndMissingKeysRejectTheCommand) {
  set(&Settings::speak, false);
  ASSERT_TRUE(dispatch("speak_text", {{"text", "hello"}}));
  ASSERT_TRUE(dispatch("bridge_exec", {{"path", "/say"}}));
  // The one answer belongs to the second request: a missing key is rejected at dispatch, while
  // speak_text, sent first, waits for run_all and then finds speech switched off.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].error,
            "invalid args `payload` for command `bridge_exec`: command bridge_exec missing required key payload");
  exec.run_all();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].value, bridge::deny("speech is switched off"));
}

TEST_F(BridgeCommandTest, ATaskThatEndsAbnormallyIsAnsweredAsARefusal) {
  // The return type is written out because a body that only throws would otherwise be deduced as
  // void.
  const bridge::Env failing{[](const std::string&, const std::vector<std::string>&, uint64_t) -> json {
                              throw std::runtime_error("no threads left");
                            },
                            ""};
  // No switch is set here, so the defaults for skills and speech let these calls reach the
  // throwing runner. The exception must become an answer, or the page's request would stay
  // unanswered.
  EXPECT_EQ(bridge_exec_reply(app, "/shortcuts_list", json::object(), failing).value,
            bridge::deny("the request ended abnormally: no threads left"));
  EXPECT_EQ(speak_text_reply(app, "hello", failing).value,
            bridge::deny("the request ended abnormally: no threads left"));
  // Here the failure doesn't show: the label falls back to the name used when none can be read.
  EXPECT_EQ(bridge_info_reply(app, failing).value["label"], "Mac");
}

}  // namespace
