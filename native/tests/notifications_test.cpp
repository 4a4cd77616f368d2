/*
 * Runs the permission query, the prompt, the reminder and the settings launcher against fakes, so
 * no real notification service is needed. A test sets the fake notifier's status, its way of
 * answering and its error, makes the call, and reads back a word or an error together with the
 * prompts and notifications recorded. Calls that wait for the notifier get the short bounds of
 * QUICK. A reminder is shown from the main thread while its caller waits on a worker, so the
 * test's thread has to drain the main queue until the worker is done.
 */
#include "src/notifications.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "src/app_config.h"
#include "src/commands.h"
#include "tests/fakes.h"
#include "tests/result_text.h"

namespace {

using namespace std::chrono_literals;
using Answer = fakes::Notifier::Answer;

// Short bounds, so a service that never answers costs little.
const notifications::Waits QUICK{50ms, 80ms, 80ms};

// Folds value and error into one string, so a table row can expect either: "word granted" or
// "error timed out waiting on channel".
std::string text_of(const shell::Result<std::string>& word) { return word ? "word " + *word : "error " + word.error(); }

// Members are built in the order they stand here: bridge takes main, pages and ctx, and app takes
// bridge and exec, so none of them can move below its user.
struct Notifications : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  fakes::Notifier notifier;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};

  void SetUp() override {
    // The ports given to app above leave the notifier out. It is set as a pointer, which a test
    // may point at a fake of its own.
    app.ports.notifier = &notifier;
    app.register_state(std::make_unique<AppState>());
  }

  // show_reminder runs on a worker, as the command does; the test's thread
  // is the main loop the notification is shown from. Its failure, or "".
  std::string show(const std::string& title, const std::string& body) {
    // launch::async is needed: a deferred call would report deferred and not ready, and the loop
    // below would spin for ever.
    auto result = std::async(std::launch::async, [&] { return notifications::show_reminder(app, title, body, QUICK); });
    while (result.wait_for(1ms) != std::future_status::ready) main.drain();
    // get() comes before the return, so title and body, captured by reference, outlive the worker.
    return failure_of(result.get());
  }
};

TEST_F(Notifications, PermissionWordsAndBoundedWaits) {
  struct Case {
    int status;
    Answer answer;
    std::string expected;
  };
  // The last two rows keep the granted status 2, so their errors can come only from the answer
  // that is late or lost.
  const Case cases[] = {
      {0, Answer::now, "word undetermined"},
      {1, Answer::now, "word denied"},
      {2, Answer::now, "word granted"},
      {3, Answer::now, "word granted"},  // provisional
      {4, Answer::now, "word granted"},  // ephemeral
      {2, Answer::never, "error timed out waiting on channel"},
      {2, Answer::drop, "error channel is empty and sending half is closed"},
  };
  for (const auto& c : cases) {
    notifier.status_value = c.status;
    notifier.status_answer = c.answer;
    EXPECT_EQ(text_of(notifications::permission(&notifier, QUICK)), c.expected) << c.status;
  }
  // With no notifier at all the word is "denied" and not an error.
  EXPECT_EQ(text_of(notifications::permission(nullptr, QUICK)), "word denied");
}

TEST_F(Notifications, RequestPromptsOnlyWhenUndetermined) {
  struct Case {
    int status;
    Answer status_answer;
    std::optional<bool> prompt;
    Answer prompt_answer;
    std::string expected;
    int prompts;
  };
  // In the first two rows the prompt's answer contradicts the status, so a prompt put up by
  // mistake would change the word as well as the count. A prompt value of nullopt stands for a
  // request that failed. In the last row the status does not arrive, and the user is not asked.
  const Case cases[] = {
      {1, Answer::now, true, Answer::now, "word denied", 0},
      {2, Answer::now, false, Answer::now, "word granted", 0},
      {0, Answer::now, true, Answer::now, "word granted", 1},
      {0, Answer::now, false, Answer::now, "word denied", 1},
      {0, Answer::now, std::nullopt, Answer::now, "error Notification authorization failed", 1},
      {0, Answer::now, true, Answer::never, "error timed out waiting on channel", 1},
      {0, Answer::now, true, Answer::drop, "error channel is empty and sending half is closed", 1},
      {0, Answer::never, true, Answer::now, "error timed out waiting on channel", 0},
  };
  for (const auto& c : cases) {
    // A fresh fake for each row, so that the count of prompts starts at 0.
    fakes::Notifier n;
    n.status_value = c.status;
    n.status_answer = c.status_answer;
    n.prompt_value = c.prompt;
    n.prompt_answer = c.prompt_answer;
    EXPECT_EQ(text_of(notifications::request(&n, QUICK)), c.expected) << c.status;
    EXPECT_EQ(n.prompts, c.prompts) << c.status;
  }
}

TEST_F(Notifications, ReminderShownOnlyWhenGrantedAndOn) {
  struct Case {
    int status;
    Answer answer;
    bool setting;
    std::string show_error;
    std::string expected;  // "" when nothing failed
    size_t shown;
  };
  // A reminder held back by the setting or the permission is a success with nothing shown. The
  // last row counts 1 although it fails, because the notifier was called and its error came back
  // through done.
  const Case cases[] = {
      {2, Answer::now, true, "", "", 1},
      {3, Answer::now, true, "", "", 1},
      {2, Answer::now, false, "", "", 0},
      {1, Answer::now, true, "", "", 0},
      {0, Answer::now, true, "", "", 0},  // undetermined: no prompt either
      {2, Answer::never, true, "", "timed out waiting on channel", 0},
      {2, Answer::drop, true, "", "channel is empty and sending half is closed", 0},
      {2, Answer::now, true, "The notification service is gone.", "The notification service is gone.", 1},
  };
  for (const auto& c : cases) {
    notifier.status_value = c.status;
    notifier.status_answer = c.answer;
    notifier.show_error = c.show_error;
    // The rows share the fixture's notifier, so what the row before recorded has to go first.
    notifier.shown.clear();
    notifier.prompts = 0;
    app.state().settings.with([&](Settings& s) { s.reminder_notifications = c.setting; });
    EXPECT_EQ(show("Zib · Reminder", "Tea"), c.expected) << c.status << " " << c.setting;
    EXPECT_EQ(notifier.shown.size(), c.shown) << c.status << " " << c.setting;
    EXPECT_EQ(notifier.prompts, 0);
  }
}

TEST_F(Notifications, BodyGoesAsPlainTextAndAsEscapedMarkup) {
  ASSERT_EQ(show("Tea & <cake>", "<b>Mum</b> & \"dad\" at 5 > 4 😀"), "");
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "Tea & <cake>");
  EXPECT_EQ(notifier.shown[0].body, "<b>Mum</b> & \"dad\" at 5 > 4 😀");
  // Of the characters here only <, > and & change; the quotes and the emoji go through as they
  // are.
  EXPECT_EQ(notifier.shown[0].body_markup, "&lt;b&gt;Mum&lt;/b&gt; &amp; \"dad\" at 5 &gt; 4 😀");
  // An ampersand is escaped even where it starts an entity, so text must pass through
  // escape_markup just once.
  EXPECT_EQ(notifications::escape_markup("&amp;"), "&amp;amp;");
}

TEST_F(Notifications, ShownFromTheMainThread) {
  std::thread::id showing;
  struct Recording : fakes::Notifier {
    std::thread::id* on;
    // Notes the calling thread, then leaves the recording and the call of done to the base fake,
    // which show_reminder waits for.
    void show(const shell::NotificationText& t, std::function<void(shell::Status)> done) override {
      *on = std::this_thread::get_id();
      fakes::Notifier::show(t, std::move(done));
    }
  } recording;
  recording.on = &showing;
  app.ports.notifier = &recording;
  EXPECT_EQ(show("t", "b"), "");
  // The helper calls show_reminder on a worker, so finding the test's thread here proves that the
  // call was handed over through the main queue.
  EXPECT_EQ(showing, std::this_thread::get_id());
}

TEST_F(Notifications, SettingsOpenTheFirstProgramThatExists) {
  // The first path is passed over because it does not exist. /bin/sh is started, and /bin/true is
  // left alone although it comes later in the list.
  const std::vector<notifications::SettingsProgram> programs = {
      {"/nonexistent/tembrolin/settings", {"x"}},
      {"/bin/sh", {"-c", "true"}},
      {"/bin/true", {}},
  };
  EXPECT_EQ(failure_of(notifications::open_settings(app, programs)), "");
  EXPECT_EQ(launcher.started, std::vector<std::string>{"/bin/sh -c true"});

  launcher.start_error = "Failed to execute child process (Permission denied)";
  // The launcher's own message is passed on, unlike the "No notification settings" error below,
  // which means that no program was found.
  EXPECT_EQ(failure_of(notifications::open_settings(app, programs)), launcher.start_error);

  launcher.started.clear();
  auto none = notifications::open_settings(app, {{"/nonexistent/tembrolin/settings", {}}});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("No notification settings"), std::string::npos);
  EXPECT_TRUE(launcher.started.empty());
}

TEST_F(Notifications, CommandsInTheTable) {
  struct Case {
    const char* name;
    commands::Kind kind;
    size_t args;
  };
  // The three commands that may wait for the notifier are blocking: on the main thread they would
  // hold up the loop that has to show the notification.
  for (const auto& c : {Case{"notification_permission", commands::Kind::blocking, 0},
                        Case{"notification_request", commands::Kind::blocking, 0},
                        Case{"show_reminder_notification", commands::Kind::blocking, 2},
                        Case{"open_notification_settings", commands::Kind::main, 0}}) {
    const auto* spec = commands::find_command(c.name);
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->kind, c.kind) << c.name;
    EXPECT_EQ(spec->args.size(), c.args) << c.name;
  }
  // No null check is needed: the ASSERT in the loop has already ended the test if this command is
  // not in the table.
  const auto* show = commands::find_command("show_reminder_notification");
  EXPECT_EQ(show->args[0].key, "title");
  EXPECT_EQ(show->args[1].key, "body");
}

}  // namespace
