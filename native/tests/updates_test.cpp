// The update commands over a scripted updater facility: the state's flags,
// the answers, and the events the pages hear.
#include "src/updates.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "src/app.h"
#include "src/app_config.h"
#include "src/commands.h"
#include "src/updates_version.h"
#include "tests/fakes.h"

namespace {

using shell::json;

// A facility the test scripts: what a check finds, the pieces a download
// delivers, how it ends, and what happens while it runs.
struct ScriptedUpdater : updates::Updater {
  // Holds one of three outcomes: a failure, a success with no release, or a success with a
  // release. It starts as the second, so a test that scripts nothing finds nothing.
  shell::Result<std::optional<updates::Release>> found = std::optional<updates::Release>{};
  // Sizes of the single pieces, not running totals; adding them up is left to the code under test.
  std::vector<size_t> pieces;
  // Empty stands for a download whose length was not announced.
  std::optional<uint64_t> total;
  std::string install_error;  // set: the install fails with it
  bool install_throws = false;
  // Runs after the pieces are delivered and before the install ends, so commands called from it
  // meet an install still in progress.
  std::function<void()> during_install;
  // The log of calls in order. A command refused before it reaches the facility leaves no entry,
  // which is how the tests tell a refusal from a call that failed.
  std::vector<std::string> asked;  // "check 0.7.2", "install 0.7.3", "restart"

  shell::Result<std::optional<updates::Release>> check(const std::string& than) override {
    asked.push_back("check " + than);
    // As a real facility: only what is newer than `than` is offered.
    if (found && *found && !updates::is_newer((*found)->version, than)) return std::optional<updates::Release>{};
    // A scripted failure skips the filter above and is returned as it is.
    return found;
  }
  shell::Status download_and_install(const updates::Release& release, const updates::Progress& progress) override {
    asked.push_back("install " + release.version);
    for (size_t piece : pieces) progress(piece, total);
    if (during_install) during_install();
    // Tested before install_error, so the exception wins if a test sets both.
    if (install_throws) throw std::runtime_error("disk on fire");
    if (!install_error.empty()) return shell::fail(install_error);
    return {};
  }
  void restart() override { asked.push_back("restart"); }
};

updates::Release release(std::string version) {
  return {std::move(version), "Notes.", "2026-10-25 9:30:00.0 +00:00:00", "https://h/p", "sig"};
}

// Member order matters, since members are built in the order they are declared: the bridge needs
// main, pages and ctx, and the app needs the fakes, the executor and the bridge.
struct UpdatesTest : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  ScriptedUpdater updater;
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};

  // The Ports value above names just the four fakes, so the updater is plugged in once the app
  // exists. Tests may swap this pointer or set it to null later.
  UpdatesTest() { app.ports.updater = &updater; }

  // An answer as the page gets it: the value as JSON text (key order kept), or the error.
  static std::string answer(const shell::Reply& r) {
    if (!r.ok) return "error: " + r.error;
    // raw_value wins when it is filled, because dumping a parsed value could reorder the keys that
    // the tests compare as text.
    return r.raw_value.empty() ? r.value.dump() : r.raw_value;
  }
  // The events the dashboard heard, as "name payload".
  std::vector<std::string> heard(const char* label = "dashboard") {
    std::vector<std::string> out;
    for (const auto& [to, message] : pages.delivered) {
      if (to != label) continue;
      const json m = json::parse(message);
      if (m["op"] == "event") out.push_back(m["event"].get<std::string>() + " " + m["payload"].dump());
    }
    return out;
  }
  // update-status as sent: the payload's own text, key order kept.
  std::vector<std::string> statuses_sent() {
    std::vector<std::string> out;
    for (const auto& [to, message] : pages.delivered) {
      // The key with its quotes and colon is 10 characters long, so the payload starts at + 10.
      // Taking 11 off the length also drops the closing brace of the message, which works only
      // while the payload is its last member.
      const auto at = message.find("\"payload\":");
      if (to == "dashboard" && message.find("\"update-status\"") != std::string::npos)
        out.push_back(message.substr(at + 10, message.size() - at - 11));
    }
    return out;
  }
};

// An empty second check reports nothing available but leaves the pending release alone, so the
// install still gets 0.7.3.
TEST_F(UpdatesTest, ACheckWithNothingNewerKeepsAnEarlierFind) {
  updater.found = std::optional{release("0.7.3")};
  EXPECT_EQ(
      answer(updates::check(app)),
      R"({"available":true,"current":"0.7.2","version":"0.7.3","notes":"Notes.","date":"2026-10-25 9:30:00.0 +00:00:00"})");
  updater.found = std::optional<updates::Release>{};
  EXPECT_EQ(answer(updates::check(app)),
            R"({"available":false,"current":"0.7.2","version":null,"notes":null,"date":null})");
  // The find of the first check is what an install takes.
  EXPECT_EQ(answer(updates::install(app)), "null");
  EXPECT_EQ(updater.asked, (std::vector<std::string>{"check 0.7.2", "check 0.7.2", "install 0.7.3"}));

  // The facility's message must reach the page word for word, with only the "error: " that
  // answer() puts in front.
  updater.found = shell::fail("Couldn't fetch the release manifest: the server answered HTTP 503.");
  EXPECT_EQ(answer(updates::check(app)), "error: Couldn't fetch the release manifest: the server answered HTTP 503.");
}

TEST_F(UpdatesTest, AnInstallWithoutACheckAsksForOneAndSendsNothing) {
  EXPECT_EQ(answer(updates::install(app)), "error: Check for updates first.");
  // A refused install must leave this flag clear; left set, it would make later checks and
  // installs look like they came during a download.
  EXPECT_FALSE(app.update_state.downloading.load());
  // Events wait in the main thread's queue, so it is emptied first; otherwise the empty list below
  // would prove little.
  main.drain();
  EXPECT_TRUE(heard().empty());
  EXPECT_TRUE(updater.asked.empty());
}

TEST_F(UpdatesTest, ChecksAndInstallsDuringAnInstallAreRefusedAndChangeNothing) {
  updater.found = std::optional{release("0.7.3")};
  ASSERT_TRUE(updates::check(app).ok);
  std::vector<std::string> meanwhile;
  // This runs inside the facility's install call, on the same thread. A non-recursive lock held
  // across that call and taken again by these commands would hang the test.
  updater.during_install = [&] {
    // A check that finds another release must not slip it under the running install.
    updater.found = std::optional{release("0.7.4")};
    meanwhile.push_back(answer(updates::check(app)));
    meanwhile.push_back(answer(updates::install(app)));
    meanwhile.push_back(answer(updates::status(app)));
  };
  EXPECT_EQ(answer(updates::install(app)), "null");
  EXPECT_EQ(meanwhile, (std::vector<std::string>{"error: An update is already downloading.",
                                                 "error: An update is already downloading.",
                                                 R"({"installing":true,"ready":null})"}));
  // The refused check left no entry, so it was turned away before the facility was asked.
  EXPECT_EQ(updater.asked, (std::vector<std::string>{"check 0.7.2", "install 0.7.3"}));
  // Nothing was left pending by the refused check.
  updater.during_install = nullptr;
  // The install used up 0.7.3 and the refused check did not store 0.7.4, so nothing is left to
  // install.
  EXPECT_EQ(answer(updates::install(app)), "error: Check for updates first.");
}

TEST_F(UpdatesTest, ACheckThatFinishesAfterAnInstallBeganDropsItsFind) {
  updater.found = std::optional{release("0.7.3")};
  ASSERT_TRUE(updates::check(app).ok);
  // The install takes the pending update while a second check is out on the network.
  ScriptedUpdater& facility = updater;
  // Sets the downloading flag from inside the check, after the command has started and before it
  // can store the answer. The flag was clear on entry, so the refusal can only come from looking
  // at it again once the facility returns.
  struct RacingCheck : ScriptedUpdater {
    App* app = nullptr;
    shell::Result<std::optional<updates::Release>> check(const std::string&) override {
      app->update_state.downloading.store(true);
      return std::optional{release("0.7.4")};
    }
  } racing;
  racing.app = &app;
  app.ports.updater = &racing;
  EXPECT_EQ(answer(updates::check(app)), "error: An update is already downloading.");
  app.ports.updater = &facility;
  // No real install is running that would clear the flag, so the test does it by hand; otherwise
  // the install below would be refused.
  app.update_state.downloading.store(false);
  // Still the first find.
  EXPECT_EQ(answer(updates::install(app)), "null");
  EXPECT_EQ(updater.asked.back(), "install 0.7.3");
}

TEST_F(UpdatesTest, ProgressIsARunningSumWithTheAnnouncedLengthOrNull) {
  struct {
    std::optional<uint64_t> total;
    const char* total_text;
    const char* version;
  } cases[] = {{uint64_t{4096}, "4096", "0.7.3"}, {std::nullopt, "null", "0.7.4"}};
  // The second round needs a higher version: after the first install 0.7.3 is the version to beat,
  // and the facility would not offer it again.
  for (const auto& c : cases) {
    pages.delivered.clear();
    updater.found = std::optional{release(c.version)};
    ASSERT_TRUE(updates::check(app).ok);
    // The reported sums are 1000, then 1000 + 2000 = 3000, then 3000 + 1096 = 4096. The closing
    // status must come after all of them.
    updater.pieces = {1000, 2000, 1096};
    updater.total = c.total;
    ASSERT_TRUE(updates::install(app).ok);
    main.drain();
    const std::string t = c.total_text;
    EXPECT_EQ(heard(), (std::vector<std::string>{
                           "update-progress {\"downloaded\":1000,\"total\":" + t + "}",
                           "update-progress {\"downloaded\":3000,\"total\":" + t + "}",
                           "update-progress {\"downloaded\":4096,\"total\":" + t + "}",
                           "update-status {\"installing\":false,\"ready\":\"" + std::string(c.version) + "\"}",
                       }))
        << t;
    // Every window hears them.
    EXPECT_EQ(heard("mate"), heard("dashboard"));
  }
}

TEST_F(UpdatesTest, ASuccessfulInstallIsReadyUntilTheRestartAndIsNotOfferedAgain) {
  updater.found = std::optional{release("0.7.3")};
  ASSERT_TRUE(updates::check(app).ok);
  ASSERT_EQ(answer(updates::install(app)), "null");
  main.drain();
  EXPECT_EQ(statuses_sent(), std::vector<std::string>{R"({"installing":false,"ready":"0.7.3"})"});
  EXPECT_EQ(answer(updates::status(app)), R"({"installing":false,"ready":"0.7.3"})");

  // The manifest still names 0.7.3: the installed version is what it is compared with now.
  EXPECT_EQ(answer(updates::check(app)),
            R"({"available":false,"current":"0.7.2","version":null,"notes":null,"date":null})");
  // The answer still gives 0.7.2 as current, since that is the running program, but the facility
  // is asked for something newer than the installed 0.7.3.
  EXPECT_EQ(updater.asked.back(), "check 0.7.3");
  EXPECT_EQ(answer(updates::install(app)), "error: Check for updates first.");
  // Neither the empty check nor the refused install may clear the version that waits for a
  // restart.
  EXPECT_EQ(answer(updates::status(app)), R"({"installing":false,"ready":"0.7.3"})");
}

TEST_F(UpdatesTest, AFailedInstallEndsInOrderAndConsumesTheUpdate) {
  struct {
    const char* name;
    std::string error;
    bool throws;
    std::string answer;
  } cases[] = {
      {"refused", "The update's signature was refused: the signature does not match the file.", false,
       "error: The update's signature was refused: the signature does not match the file."},
      {"an exception", "", true, "error: The update failed: disk on fire"},
  };
  for (const auto& c : cases) {
    pages.delivered.clear();
    updater.found = std::optional{release("0.7.3")};
    // The second row can find 0.7.3 again because the failed install before it left no version
    // ready.
    ASSERT_TRUE(updates::check(app).ok);
    // Both fields are set in each round, so the error text of the first row does not carry over
    // into the second.
    updater.install_error = c.error;
    updater.install_throws = c.throws;
    EXPECT_EQ(answer(updates::install(app)), c.answer) << c.name;
    // The flag must be cleared on the exception path as well, or the updater would stay blocked
    // until the program ends.
    EXPECT_FALSE(app.update_state.downloading.load()) << c.name;
    main.drain();
    EXPECT_EQ(statuses_sent(), std::vector<std::string>{R"({"installing":false,"ready":null})"}) << c.name;
    EXPECT_EQ(answer(updates::install(app)), "error: Check for updates first.") << c.name;
  }
}

TEST_F(UpdatesTest, TheCommandTableAnswersEachInstallOnceFromThePool) {
  updater.found = std::optional{release("0.7.3")};
  updater.install_throws = true;
  std::vector<std::string> answers;
  // The order counts: the install needs the release found by the check before it, and the status
  // then shows what the failed install left behind.
  for (const char* name : {"update_check", "update_install", "update_status", "update_ui_requested"}) {
    // The callback adds an entry per reply, so a command that answered twice would show up as an
    // extra line in the final comparison.
    shell::CommandRequest r{name, json::object(), "settings",
                            [&, name](const shell::Reply& reply) { answers.push_back(name + (" " + answer(reply))); }};
    ASSERT_TRUE(dispatch_command(app, r));
    // Work may sit in either of the executor's queues; both are emptied, then the main thread's,
    // before the next command starts.
    exec.run_all();
    while (exec.run_one_blocking()) {
    }
    main.drain();
  }
  EXPECT_EQ(
      answers,
      (std::vector<std::string>{
          R"(update_check {"available":true,"current":"0.7.2","version":"0.7.3","notes":"Notes.","date":"2026-10-25 9:30:00.0 +00:00:00"})",
          "update_install error: The update failed: disk on fire",
          R"(update_status {"installing":false,"ready":null})",
          "update_ui_requested false",
      }));
}

TEST_F(UpdatesTest, RestartIsLeftUnansweredWhileTheProgramEnds) {
  int answers = 0;
  shell::CommandRequest r{"update_restart", json::object(), "settings", [&](const shell::Reply&) { ++answers; }};
  ASSERT_TRUE(dispatch_command(app, r));
  // No queue is run first, so the restart must reach the facility within the dispatch itself.
  EXPECT_EQ(updater.asked, std::vector<std::string>{"restart"});
  EXPECT_EQ(answers, 0);

  // With no facility there is no restart to wait for, so this request must be answered, and at
  // once: nothing is drained before the error is compared.
  app.ports.updater = nullptr;
  std::string error;
  shell::CommandRequest unable{"update_restart", json::object(), "settings",
                               [&](const shell::Reply& reply) { error = reply.error; }};
  ASSERT_TRUE(dispatch_command(app, unable));
  EXPECT_EQ(error, "This build cannot update itself.");
}

TEST_F(UpdatesTest, AMenuRequestIsRememberedOnlyForASettingsWindowYetToOpen) {
  // The page is set to receive events, but no window has the label yet. What decides whether the
  // request is remembered is the window list, not the pages.
  pages.open.push_back("settings");
  updates::request_check_ui(app);  // no window "settings" yet
  EXPECT_TRUE(updates::take_ui_request(app));
  EXPECT_FALSE(updates::take_ui_request(app));  // one request, one check

  // Now the window exists and hears the event itself. Remembering the request too would start a
  // second check, so the take below must return false.
  windows.labels.push_back("settings");
  updates::request_check_ui(app);
  EXPECT_FALSE(updates::take_ui_request(app));
  main.drain();
  // Both requests sent the event, the remembered one included, and it went to the settings page
  // alone.
  EXPECT_EQ(heard("settings"), (std::vector<std::string>{"check-updates null", "check-updates null"}));
  EXPECT_TRUE(heard("dashboard").empty());
}

}  // namespace
