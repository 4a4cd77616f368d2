/*
 * Checks how the program starts, serves its windows and ends: the autostart argument, the order of
 * setup, the dashboard's appearance, commands sent by pages, and the volume put back at exit. Most
 * tests use a fixture that joins an App to fakes and owns a folder, where settings.json is written
 * before setup reads it. Setup creates the state, so app.state() can be used only after setup has
 * run or a test has registered a state itself. The last tests plant temporary save files in that
 * folder and compare what is left once setup has run.
 */
#include "src/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "build_settings.h"
#include "tests/fake_tool_root.h"
#include "tests/fakes.h"
#include "tests/result_text.h"
#include "src/commands.h"
#include "src/wiring.h"
#include "src/app_config.h"

namespace {

using shell::json;

// The app gets no hotkey facility here, so setup runs without registering a shortcut. Members are
// built from the top down, and the bridge and the app need the ones above them.
struct AppFixture : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  std::filesystem::path dir;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("tembrolin-test-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a folder of the same name behind, and its files would change what
    // setup finds.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The stream is a temporary that closes at the end of the statement, so the text is on file
  // before setup reads it.
  void write_settings(const std::string& text) { std::ofstream(dir / "settings.json") << text; }
};

// Sorted, because a directory iterator promises no order and the tests compare whole lists.
// Entries of subfolders are not included.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Beyond the largest process id Linux hands out (2^22): never a running process.
constexpr const char* kDeadPid = "4194305";

TEST(Autostart, OnlyTheExactArgumentCounts) {
  struct {
    std::vector<const char*> argv;
    bool login;
  } cases[] = {
      {{"tembrolin"}, false},
      {{"tembrolin", "--autostart"}, true},
      {{"tembrolin", "-x", "--autostart", "y"}, true},
      {{"--autostart"}, true},  // the program's own path is scanned too
      {{"tembrolin", "--autostart=1"}, false},
      {{"tembrolin", "--autostartx"}, false},
      {{"tembrolin", "--AUTOSTART"}, false},
      {{"tembrolin", "-autostart"}, false},
      {{"tembrolin", " --autostart"}, false},
      {{}, false},
  };
  for (auto& c : cases) {
    // An empty vector may give a null data pointer, so the scan has to go by the count, here 0,
    // before it reads an argument.
    EXPECT_EQ(scan_autostart(static_cast<int>(c.argv.size()), c.argv.data()), c.login)
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

TEST_F(AppFixture, SetupRunsItsStepsInOrder) {
  std::vector<std::string> order;
  SetupHooks hooks;
  hooks.register_notification_action = [&] {
    order.push_back("notification handler");
    // The notification handler is registered before the state exists, so this hook must not use
    // app.state().
    EXPECT_FALSE(app.has_state());
    return shell::Status{};
  };
  hooks.build_tray_and_menus = [&](App& a) {
    order.push_back("tray");
    EXPECT_TRUE(a.has_state());
    // The tray is built once the state is there but before a window is shown.
    EXPECT_TRUE(windows.ops.empty());
    return shell::Status{};
  };
  EXPECT_EQ(failure_of(setup(app, false, dir, hooks)), "");
  EXPECT_EQ(order, (std::vector<std::string>{"notification handler", "tray"}));
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"unminimize dashboard", "show dashboard", "focus dashboard"}));
  EXPECT_EQ(app.state().settings_path, dir / "settings.json");
}

TEST_F(AppFixture, AFailingSetupStepEndsSetup) {
  SetupHooks hooks;
  hooks.build_tray_and_menus = [](App&) -> shell::Status { return shell::fail("no tray"); };
  EXPECT_EQ(failure_of(setup(app, false, dir, hooks)), "no tray");
  // The window is shown after the hooks, so a failing hook leaves nothing on screen.
  EXPECT_TRUE(windows.ops.empty());
  hooks.register_notification_action = []() -> shell::Status { return shell::fail("no notifications"); };
  // The tray hook still fails as well; getting the other message proves that notifications come
  // first and that the tray step was not reached.
  EXPECT_EQ(failure_of(setup(app, false, dir, hooks)), "no notifications");
}

// A start by hand shows the dashboard whatever the file says. At login the setting decides, and a
// missing or unreadable file counts as false without making setup fail.
TEST_F(AppFixture, StartedAtLoginShowsTheDashboardOnlyWhenAsked) {
  struct {
    const char* file;
    bool login;
    bool shown;
  } cases[] = {
      {nullptr, true, false},
      {nullptr, false, true},
      {R"({"dashboard_at_login": false})", true, false},
      {R"({"dashboard_at_login": true})", true, true},
      {R"({"dashboard_at_login": false})", false, true},
      {"not json", true, false},
  };
  for (auto& c : cases) {
    std::filesystem::remove(dir / "settings.json");
    if (c.file) write_settings(c.file);
    windows.ops.clear();
    // Drops the state of the case before, so that setup begins as it would in a new process.
    app.register_state(nullptr);
    ASSERT_EQ(failure_of(setup(app, c.login, dir)), "");
    EXPECT_EQ(!windows.ops.empty(), c.shown) << (c.file ? c.file : "no file") << " login=" << c.login;
  }
}

TEST_F(AppFixture, ReopenAndNotificationClicksShowTheDashboard) {
  handle_run_event(app, RunEvent::reopen);
  EXPECT_EQ(windows.ops.size(), 3u);
  windows.ops.clear();
  // The click arrives on another thread, and the handler may only queue the work for the main
  // thread. Joining first makes sure the empty log below is due to queueing and not to a thread
  // that has yet to run.
  std::thread([&] { handle_notification_action(app); }).join();
  EXPECT_TRUE(windows.ops.empty());
  main.drain();
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"unminimize dashboard", "show dashboard", "focus dashboard"}));
  // Without a dashboard window a reopen does nothing at all.
  windows.labels = {"mate"};
  windows.ops.clear();
  handle_run_event(app, RunEvent::reopen);
  EXPECT_TRUE(windows.ops.empty());
}

TEST_F(AppFixture, ExitPutsBackTheLoweredVolumeOnceWithinItsBound) {
  FakeToolRoot tools;
  app.tool_root = tools.root();
  app.register_state(std::make_unique<AppState>());
  // Sets up a player together with the record of its lowering: 73 is the volume to go back to,
  // while the player itself stands at 29.
  const auto lowered = [&](json spotify) {
    tools.players({{"Spotify", spotify}});
    app.state().music.DUCKED = music::Lowered{"Spotify", 73};
  };
  lowered({{"running", true}, {"volume", 29}});
  handle_run_event(app, RunEvent::exit_requested);
  EXPECT_TRUE(app.state().music.EXITING.load());
  EXPECT_EQ(tools.players()["Spotify"]["volume"], 73);
  EXPECT_FALSE(app.state().music.DUCKED);
  // Emptying the call log lets the next check show that the second exit event runs no tool: DUCKED
  // is already empty, so there is nothing left to restore.
  tools.forget_calls();
  handle_run_event(app, RunEvent::exit);
  EXPECT_TRUE(tools.calls().empty());

  // A player slower than the bound is left as it is: its script was stopped
  // after a second, not the four a restore may otherwise take.
  lowered({{"running", true}, {"volume", 29}, {"answer_ms", 3000}});
  handle_run_event(app, RunEvent::exit);
  EXPECT_EQ(tools.players()["Spotify"]["volume"], 29);
  // The record is cleared although the volume was not put back, so a later event has nothing to
  // retry. The answer time of 3000 ms lies between the two bounds: under four seconds the volume
  // would have become 73.
  EXPECT_FALSE(app.state().music.DUCKED);
}

TEST(ConfigDir, FollowsXdgElseHomeElseWorkingFolder) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied at once, because a later setenv may invalidate the pointers getenv returned.
  std::string keep_xdg = old_xdg ? old_xdg : "", keep_home = old_home ? old_home : "";
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(config_dir("app.id"), std::filesystem::path("/x/config/app.id"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  // A relative XDG_CONFIG_HOME is ignored, and the folder comes from HOME.
  EXPECT_EQ(config_dir("app.id"), std::filesystem::path("/h/.config/app.id"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(config_dir("app.id"), std::filesystem::path("."));
  // Puts the environment back for the tests that follow in this process. The checks above are
  // EXPECT and not ASSERT, so a failure still reaches these lines.
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1);
  if (old_home) ::setenv("HOME", keep_home.c_str(), 1);
}

TEST_F(AppFixture, ShellCommandsReachTheWindowOfTheCaller) {
  connect_bridge(app);
  std::string script = bridge.page_script("settings");
  auto at = script.rfind("({\"label\"");
  // Cuts the JSON object out of the script by skipping the opening bracket and leaving off the
  // last two characters. With 100 characters and at = 60, it takes 37 characters, from 61 to 97.
  // The nonce found there has to go with each message.
  std::string secret = json::parse(script.substr(at + 1, script.size() - at - 3))["nonce"];
  std::vector<json> replies;
  auto call = [&](const std::string& cmd, json args) {
    json msg = {{"op", "invoke"}, {"id", 1}, {"cmd", cmd}, {"args", args}, {"n", secret}};
    bridge.receive("settings", "tembrolin://app/settings.html", msg.dump(),
                   [&](const shell::Reply& r) { replies.push_back(r.to_json()); });
    // The reply has to be there when receive returns, since the last one is read at once.
    return replies.back();
  };
  EXPECT_EQ(call("app:version", {})["value"], TEMBROLIN_VERSION);
  EXPECT_EQ(call("window:set_theme", {{"theme", "dark"}})["ok"], true);
  EXPECT_EQ(call("window:set_theme", {{"theme", nullptr}})["ok"], true);
  EXPECT_EQ(call("window:set_theme", {{"theme", "blue"}})["error"], "unknown theme");
  EXPECT_EQ(call("window:set_effects", {{"effects", {{"effects", {"sidebar"}}}}})["ok"], true);
  EXPECT_EQ(call("window:set_background_color", {{"color", {1, 2, 3, 4}}})["ok"], true);
  // The refused theme "blue" left no operation, and a null theme arrives as none. Each operation
  // names settings, the window the call came from.
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"set_theme settings dark", "set_theme settings none",
                                                   "set_effects settings", "set_background_color settings"}));
  EXPECT_EQ(call("event:emit", {{"event", "bad name"}, {"payload", 1}})["error"], "invalid event name");
  EXPECT_EQ(call("event:emit", {{"event", "hello"}, {"payload", 1}})["ok"], true);
  EXPECT_EQ(pages.delivered.size(), 2u);  // dashboard and mate are open in the fake
  EXPECT_EQ(call("quit_app", {})["value"], nullptr);
  EXPECT_EQ(main.exits, std::vector<int>{0});
}

// A colour may be an array, an object or a hex string. A missing alpha becomes 255, channels
// outside 0 to 255 are refused, and hex digits may be of either case: #0a0B0c gives 10, 11, 12.
TEST(Colors, PageForms) {
  struct {
    json in;
    std::optional<std::array<int, 4>> out;
  } cases[] = {
      {json::array({1, 2, 3}), std::array{1, 2, 3, 255}},
      {json::array({1, 2, 3, 0}), std::array{1, 2, 3, 0}},
      {json{{"r", 9}, {"g", 8}, {"b", 7}}, std::array{9, 8, 7, 255}},
      {"#0a0B0c", std::array{10, 11, 12, 255}},
      {"#00000000", std::array{0, 0, 0, 0}},
      {json::array({1, 2}), std::nullopt},
      {json::array({1, 2, 300}), std::nullopt},
      {json::array({1, 2, -1}), std::nullopt},
      {"#12345", std::nullopt},
      {"#gg0000", std::nullopt},
      {"red", std::nullopt},
      {json{{"r", 1}}, std::nullopt},
  };
  for (auto& c : cases) {
    auto got = parse_color(c.in);
    // Stops the test on a mismatch, so the expected value below is read only when there is one.
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got) {
      EXPECT_EQ((std::array<int, 4>{got->r, got->g, got->b, got->a}), *c.out) << c.in;
    }
  }
}

TEST_F(AppFixture, StartUpRemovesTheTemporaryOfASaveKilledMidWrite) {
  Settings before;
  before.theme_name = "night";
  write_settings(settings_file_text(before));
  Settings after = before;
  after.volume = 0.25;

  // The file size limit kills the saving process inside its write.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only the child takes on the limit and dies; the test process goes on to play the next start.
  // The default signal action is set because an ignored SIGXFSZ would be inherited and the write
  // would merely fail.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    // Low enough that the settings text does not fit, so the save dies with its temporary file
    // partly written.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    save_settings(dir / "settings.json", after);
    ::_exit(0);
  }
  int status = 0;
  // Waiting also frees the child's process id. An unreaped child still holds its id and could pass
  // for a running writer.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  // The intact settings.json and the unfinished temporary beside it.
  ASSERT_EQ(folder_entries(dir).size(), 2u);

  ASSERT_EQ(failure_of(setup(app, false, dir)), "");
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"settings.json"});
  // The volume of 0.25 is lost with the killed save, and the earlier settings are whole.
  EXPECT_EQ(app.state().settings.get(), before);
}

TEST_F(AppFixture, StartUpRemovesOnlyStaleTemporariesOfTheSettingsFile) {
  // The parent stands for a process that is surely running. Files with this process's own id count
  // as stale, since at start-up it has no save under way.
  const std::string own = std::to_string(::getpid()), running = std::to_string(::getppid());
  const std::vector<std::string> stale = {
      ".settings.json." + own + ".0123abcd.tmp",
      std::string(".settings.json.") + kDeadPid + ".0123abcd.tmp",
      ".settings.json.2147483647.ffffffff.tmp",
      ".settings.json.4194304.00000000.tmp",
  };
  // Each name misses the pattern in one respect, apart from the first. The pattern is a dot, the
  // file's name, a decimal process id without sign or leading zero, eight lowercase hex digits and
  // .tmp. An id too large for a 32-bit int, such as 99999999999, is refused too, while 2147483647
  // above still fits.
  const std::vector<std::string> kept = {
      ".settings.json." + running + ".0123abcd.tmp",  // its writer may be in the middle of it
      std::string("settings.json.") + kDeadPid + ".0123abcd.tmp",
      std::string("..settings.json.") + kDeadPid + ".0123abcd.tmp",
      std::string(".settings.json.") + kDeadPid + ".0123abcd.tmp~",
      std::string(".settings.json.") + kDeadPid + ".0123abcd.tmp.bak",
      std::string(".settings.json.") + kDeadPid + ".0123abcd.TMP",
      std::string(".settings.json.") + kDeadPid + ".0123abcd",
      std::string(".settings.json.") + kDeadPid + ".0123abc.tmp",
      std::string(".settings.json.") + kDeadPid + ".0123abcde.tmp",
      std::string(".settings.json.") + kDeadPid + ".0123ABCD.tmp",
      std::string(".settings.json.") + kDeadPid + ".0123abcg.tmp",
      std::string(".settings.json.") + kDeadPid + "..tmp",
      ".settings.json..0123abcd.tmp",
      ".settings.json.04194305.0123abcd.tmp",
      ".settings.json.-5.0123abcd.tmp",
      ".settings.json.41a.0123abcd.tmp",
      ".settings.json.99999999999.0123abcd.tmp",
      std::string(".settings.jsonx.") + kDeadPid + ".0123abcd.tmp",
      std::string(".settings.js.") + kDeadPid + ".0123abcd.tmp",
      std::string(".other.json.") + kDeadPid + ".0123abcd.tmp",
      "settings.json.bak",
      "notes.txt",
  };
  write_settings(R"({"theme_name": "sky"})");
  for (const auto& name : stale) std::ofstream(dir / name) << "{";
  for (const auto& name : kept) std::ofstream(dir / name) << "{";
  // Of the pattern but not a file of ours: a folder and a link.
  const std::string folder = std::string(".settings.json.") + kDeadPid + ".aaaaaaaa.tmp";
  const std::string link = std::string(".settings.json.") + kDeadPid + ".bbbbbbbb.tmp";
  // The folder is given content so that a recursive removal would be noticed.
  std::filesystem::create_directories(dir / folder / "inside");
  std::filesystem::create_symlink("notes.txt", dir / link);

  ASSERT_EQ(failure_of(setup(app, false, dir)), "");
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"settings.json", folder, link});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(dir), expected);
  EXPECT_TRUE(std::filesystem::is_directory(dir / folder / "inside"));
  EXPECT_EQ(app.state().settings.get().theme_name, "sky");
}

TEST_F(AppFixture, ALinkedSettingsFileHasItsTemporariesClearedBesideItsTarget) {
  std::filesystem::create_directories(dir / "real");
  std::ofstream(dir / "real" / "mine.json") << R"({"theme_name": "sun"})";
  // The link's target is relative and resolves from the folder that holds the link.
  std::filesystem::create_symlink(std::filesystem::path("real") / "mine.json", dir / "settings.json");
  // Temporaries are named after the file the link leads to and lie in its folder, so the clearing
  // has to follow the link before it builds the pattern.
  const std::string mine = std::string(".mine.json.") + kDeadPid + ".0123abcd.tmp";
  const std::string beside_link = std::string(".settings.json.") + kDeadPid + ".0123abcd.tmp";
  std::ofstream(dir / "real" / mine) << "{";
  std::ofstream(dir / beside_link) << "{";  // no save of the linked file writes here

  ASSERT_EQ(failure_of(setup(app, false, dir)), "");
  EXPECT_EQ(folder_entries(dir / "real"), std::vector<std::string>{"mine.json"});
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{beside_link, "real", "settings.json"}));
  EXPECT_EQ(app.state().settings.get().theme_name, "sun");
}

}  // namespace
