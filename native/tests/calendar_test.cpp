/*
 * Tests the calendar code from single events up to page commands. Free-standing tests check how
 * raw events become JSON, how a payload is sorted and cut, and how ids are derived. The fixture
 * then runs commands through the real dispatcher against a fake store, so a test sets the store's
 * status or events, invokes a command by name and compares the JSON answer. Nothing runs until the
 * queued tasks and then the main thread's queue are emptied, which the fixture's invoke does
 * before it returns.
 */
#include "src/calendar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "src/app_config.h"
#include "src/commands.h"
#include "tests/fakes.h"
#include "tests/result_text.h"

namespace {

using namespace std::chrono_literals;
using calendar::RawEvent;
using shell::json;

constexpr int64_t NOW = 1767139200;  // 2025-12-31 00:00 UTC

// Builds an event whose fields are all predictable, so a test changes just the one it is about.
// Times are in seconds, like NOW.
RawEvent event(std::string id, int64_t start, int64_t end) {
  RawEvent e;
  e.id = std::move(id);
  // Reads e.id and not id, which has been moved from by now. With an empty id the store id becomes
  // "item", so such events share it unless a test sets another.
  e.store_id = e.id.empty() ? "item" : e.id;
  e.calendar_id = "personal";
  e.title = "Event";
  e.calendar_name = "Personal";
  e.tz = "Europe/Berlin";
  e.start = start;
  e.end = end;
  return e;
}

// Keeps the payload's order, so comparing the result checks the sorting as well as the ids.
std::vector<std::string> ids_of(const json& payload) {
  std::vector<std::string> out;
  for (const auto& e : payload["events"]) out.push_back(e["external_id"].get<std::string>());
  return out;
}

// Members are built in this order and destroyed in reverse: ctx must exist before bridge reads its
// options, and the fakes, exec and bridge before app takes them.
struct Calendar : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  fakes::CalendarStore store;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};

  void SetUp() override {
    // The calendar port is not among the four given to Ports above, so it is set here. A test can
    // set it back to null to act as a desktop without a calendar.
    app.ports.calendar = &store;
    pages.open = {"dashboard", "mate", "settings"};
    app.register_state(std::make_unique<AppState>());
  }

  // A command through the dispatcher, its tasks run to the end: the answer's JSON.
  json invoke(const std::string& name) {
    json answer;
    // The reply callback writes to a local by reference, so the reply has to arrive before invoke
    // returns. A command that never replied would leave the answer as JSON null.
    shell::CommandRequest request{name, json::object(), "dashboard", [&answer](shell::Reply reply) {
                                    answer = reply.ok ? json{{"value", reply.value}} : json{{"error", reply.error}};
                                  }};
    EXPECT_TRUE(dispatch_command(app, request)) << name;
    // Tasks first, then the main queue: a task may post its reply to the main thread, and draining
    // first would miss it.
    exec.run_all();
    main.drain();
    return answer;
  }

  // Reads every message sent to the pages, keeps those with this event name and returns each as
  // label, space, payload. A null payload for the dashboard gives "dashboard null".
  std::vector<std::string> delivered(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& [label, message] : pages.delivered) {
      const json m = json::parse(message);
      if (m.value("event", "") == event) out.push_back(label + " " + m["payload"].dump());
    }
    return out;
  }
};

TEST(CalendarEventJson, Table) {
  struct Case {
    const char* what;
    RawEvent event;
    json expected;  // the keys that differ from the event's own
  };
  auto all_day = [](int64_t start, int64_t end) {
    RawEvent e = event("a", start, end);
    e.all_day = true;
    return e;
  };
  auto linked = [](std::string link) {
    RawEvent e = event("a", 100, 200);
    e.link = std::move(link);
    return e;
  };
  // "é" takes two bytes in UTF-8, so this id is 200 characters but 400 bytes. A cut counted in
  // bytes would give a different result from the 150 characters expected below.
  const std::string long_id = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "é";
    return s;
  }();
  std::string cut_id;
  for (int i = 0; i < 150; ++i) cut_id += "é";
  // The minute rule applies to all-day ends with 59 seconds: 172799 becomes 172800. For -61 the
  // C++ remainder by 60 is -1, not 59, and the end stays. In the case of 1000 and 959, the end
  // becomes 960, still before the start, so the result is 1000. The "@100" suffix is added after
  // the id is cut and does not count towards the 150.
  const Case cases[] = {
      {"all-day end at :59 becomes the next minute", all_day(86400, 2 * 86400 - 1), {{"end", 2 * 86400}}},
      {"all-day end on a whole minute stays", all_day(86400, 2 * 86400), {{"end", 2 * 86400}}},
      {"timed end at :59 stays", event("a", 100, 179), {{"end", 179}}},
      {"negative all-day end is not moved", all_day(-200, -61), {{"end", -61}}},
      {"end before start is raised to it", event("a", 500, 400), {{"end", 500}}},
      {"all-day end before start after the minute rule", all_day(1000, 959), {{"end", 1000}}},
      {"https in capitals passes in its own case",
       linked("HTTPS://Example.org/Meet"),
       {{"link", "HTTPS://Example.org/Meet"}}},
      {"http passes", linked("http://example.org"), {{"link", "http://example.org"}}},
      {"webcal is dropped", linked("webcal://example.org/cal.ics"), {{"link", ""}}},
      {"mailto is dropped", linked("mailto:someone@example.org"), {{"link", ""}}},
      {"a scheme without slashes is dropped", linked("https:example.org"), {{"link", ""}}},
      {"an id of 200 characters keeps 150 scalars", event(long_id, 100, 200), {{"external_id", cut_id + "@100"}}},
  };
  for (const auto& c : cases) {
    // Starts from the values an unchanged event would give, then the case's own keys overwrite
    // theirs. Comparing the whole object also catches a key that is extra or missing.
    json expected = {
        {"all_day", c.event.all_day},
        {"attendees_count", 0},
        {"calendar_name", "Personal"},
        {"end", c.event.end},
        {"external_id", c.event.id + "@" + std::to_string(c.event.start)},
        {"link", ""},
        {"location", ""},
        {"start", c.event.start},
        {"title", "Event"},
        {"tz", "Europe/Berlin"}};
    expected.update(c.expected);
    EXPECT_EQ(calendar::event_json(c.event), expected) << c.what;
  }
  // Keys in alphabetical order, as the payload is written.
  EXPECT_EQ(calendar::event_json(event("a", 1, 2)).dump(),
            R"({"all_day":false,"attendees_count":0,"calendar_name":"Personal","end":2,"external_id":"a@1",)"
            R"("link":"","location":"","start":1,"title":"Event","tz":"Europe/Berlin"})");
}

// All but "x" start at 10, so the end decides next and then the id. Byte order puts "Z" (0x5A)
// before "a" (0x61) and "é" (0xC3) last among those ending at 20. Both "a@10" events stay in the
// list, as equal external ids are not merged.
TEST(CalendarPayload, SortedByStartEndAndIdBytewise) {
  std::vector<RawEvent> events = {event("b", 10, 20), event("a", 10, 30), event("ab", 10, 20),
                                  event("a", 10, 20), event("Z", 10, 20), event("\xc3\xa9", 10, 20),
                                  event("x", 5, 50)};
  const json payload = calendar::build_payload(events, NOW, "Europe/Madrid");
  EXPECT_EQ(ids_of(payload), (std::vector<std::string>{"x@5", "Z@10", "a@10", "ab@10", "b@10", "\xc3\xa9@10", "a@10"}));
  // The two "a@10" entries look alike in the id list, so the end of 30 proves which one came last.
  EXPECT_EQ(payload["events"].back()["end"], 30);
  EXPECT_EQ(payload.dump().substr(0, 10), R"({"events":)");
  // Without the events the remaining text is short enough to compare exactly. The window runs from
  // 604800 seconds (7 days) before now to 5184000 seconds (60 days) after.
  json head = payload;
  head.erase("events");
  EXPECT_EQ(head.dump(),
            R"({"source":"apple","status":"granted","tz":"Europe/Madrid","window_end":)" +
                std::to_string(NOW + 5184000) + R"(,"window_start":)" + std::to_string(NOW - 604800) + "}");
}

// A reader of a cut list must not take the missing later events for deleted ones, so the window
// shrinks to what the list covers. Here 2000 of 2500 events stay and the window ends at NOW + 1999
// * 60 = NOW + 119940.
TEST(CalendarPayload, ACutListEndsItsWindowAtTheLastStartKept) {
  std::vector<RawEvent> events;
  events.reserve(2500);
  for (int i = 0; i < 2500; ++i) events.push_back(event("e" + std::to_string(i), NOW + i * 60, NOW + i * 60 + 30));
  // Shuffled so that the cut has to follow the sort: keeping the first 2000 as given would lose
  // early events. The fixed seed repeats the same order on each run.
  std::shuffle(events.begin(), events.end(), std::mt19937(7));
  const json payload = calendar::build_payload(events, NOW, "UTC");
  ASSERT_EQ(payload["events"].size(), 2000u);
  EXPECT_EQ(payload["events"][0]["start"], NOW);
  EXPECT_EQ(payload["events"][1999]["start"], NOW + 1999 * 60);
  EXPECT_EQ(payload["window_end"], NOW + 1999 * 60);
  EXPECT_EQ(payload["window_start"], NOW - 604800);

  events.resize(2000);
  EXPECT_EQ(calendar::build_payload(events, NOW, "UTC")["window_end"], NOW + 5184000) << "2000 are not cut";
}

// The two events differ in store_id alone, with no id or title to tell them apart. Changing the
// calendar or the start must also change the derived id, while a copy must give the same one.
TEST(CalendarPayload, EventsWithoutAnIdentifierDoNotCollide) {
  RawEvent first = event("", 100, 200), second = event("", 100, 200);
  first.store_id = "item-1";
  second.store_id = "item-2";
  first.title = second.title = "";
  EXPECT_NE(calendar::derived_id(first), calendar::derived_id(second));
  EXPECT_EQ(calendar::derived_id(first), calendar::derived_id(RawEvent(first))) << "stable";
  RawEvent elsewhere = first;
  elsewhere.calendar_id = "work";
  EXPECT_NE(calendar::derived_id(first), calendar::derived_id(elsewhere));
  RawEvent later = first;
  later.start = 160;
  EXPECT_NE(calendar::derived_id(first), calendar::derived_id(later));
}

TEST_F(Calendar, StatusWords) {
  // Numbers outside 0 to 4 are read as denied, so an unknown status gives no access.
  const std::pair<int, const char*> cases[] = {{0, "undetermined"}, {1, "restricted"}, {2, "denied"}, {3, "granted"},
                                               {4, "writeonly"},    {5, "denied"},     {-1, "denied"}};
  for (const auto& [status, word] : cases) {
    store.status_now = status;
    EXPECT_EQ(invoke("calendar_permission"), json({{"value", word}})) << status;
    const json events = invoke("calendar_events")["value"];
    if (status == 3) {
      EXPECT_EQ(events["status"], "granted");
    } else {
      EXPECT_EQ(events, json({{"status", word}})) << status;
    }
  }
  EXPECT_EQ(store.count("request"), 0u) << "reading the permission never asks";

  // A missing calendar port answers like a refusal, and both commands must check for it before
  // using the store.
  app.ports.calendar = nullptr;
  EXPECT_EQ(invoke("calendar_permission"), json({{"value", "denied"}}));
  EXPECT_EQ(invoke("calendar_events"), json({{"value", {{"status", "denied"}}}}));
}

// Events are stored out of order and come back by start: the all-day one at NOW, "zoned" at +30,
// the untitled one at +60 and "floating" at +3600. The indexes below rely on that.
TEST_F(Calendar, EventsOfTheWindowWithTheDesktopZoneFilledIn) {
  RawEvent all_day = event("day", NOW, NOW + 86400);
  all_day.all_day = true;
  RawEvent floating = event("floating", NOW + 3600, NOW + 7200);
  floating.tz.clear();
  RawEvent untitled = event("", NOW + 60, NOW + 120);
  untitled.title.clear();
  store.stored = {all_day, floating, event("zoned", NOW + 30, NOW + 90), untitled};
  const json payload = calendar::read(app, NOW);
  // The store is asked once, for exactly the window the payload reports.
  EXPECT_EQ(store.count("events " + std::to_string(NOW - 604800) + " " + std::to_string(NOW + 5184000)), 1u);
  ASSERT_EQ(payload["events"].size(), 4u);
  EXPECT_EQ(payload["tz"], "Europe/Madrid");
  EXPECT_EQ(payload["events"][0]["tz"], "Europe/Madrid") << "all-day: the desktop's zone, not the event's";
  EXPECT_EQ(payload["events"][1]["tz"], "Europe/Berlin");
  EXPECT_EQ(payload["events"][2]["external_id"], calendar::derived_id(untitled) + "@" + std::to_string(NOW + 60));
  EXPECT_EQ(payload["events"][3]["tz"], "Europe/Madrid") << "floating";

  // A failed read gives the page the status alone; the error text is not passed on.
  store.read_error = "the calendar registry did not answer";
  EXPECT_EQ(invoke("calendar_events"), json({{"value", {{"status", "error"}}}}));
}

TEST_F(Calendar, RequestAsksOnlyWhenUndetermined) {
  store.status_now = 2;
  EXPECT_EQ(invoke("calendar_request"), json({{"value", "denied"}}));
  EXPECT_EQ(store.count("request"), 0u);
  EXPECT_TRUE(windows.ops.empty()) << "the dashboard is not brought forward";

  // The queued 0 is what the command sees before asking, and 3 is the status after it. That is why
  // one call both asks and ends as granted.
  store.statuses = {0};
  store.status_now = 3;
  EXPECT_EQ(invoke("calendar_request"), json({{"value", "granted"}}));
  EXPECT_EQ(store.count("request"), 1u);
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"unminimize dashboard", "show dashboard", "focus dashboard"}));

  // Nobody answers: after the wait, the status as it then is.
  store.statuses = {0};
  store.status_now = 0;
  store.answer.reset();
  // The short wait keeps the test quick, since no answer will come and the call blocks until the
  // time is up.
  EXPECT_EQ(calendar::request(app, 30ms), "undetermined");
  store.unanswered = nullptr;
}

TEST_F(Calendar, OneWatcherForTwoWatchCalls) {
  store.status_now = 4;
  EXPECT_EQ(invoke("calendar_watch"), json({{"value", nullptr}}));
  EXPECT_EQ(store.count("watch"), 0u) << "write-only access starts nothing";

  // The call refused above must not count as the one start, or the watcher would never run once
  // access is granted.
  store.status_now = 3;
  invoke("calendar_watch");
  invoke("calendar_watch");
  EXPECT_EQ(store.count("watch"), 1u);
  ASSERT_TRUE(store.changed);
  // From another thread the change is only queued, and main.drain() below delivers it. The later
  // call from the test's own thread is delivered at once, so it needs no drain.
  std::thread([&] { store.changed(); }).join();  // the store's own thread
  main.drain();
  EXPECT_EQ(delivered("calendar-changed"), std::vector<std::string>{"dashboard null"}) << "to the dashboard only";
  store.changed();
  EXPECT_EQ(delivered("calendar-changed").size(), 2u) << "one event per change";

  store.status_now = 2;
  invoke("calendar_watch");
  EXPECT_EQ(store.count("watch"), 1u);
}

// One attempt is all there is: a failed start counts as a start, so the second call does not reach
// the store.
TEST_F(Calendar, AWatcherThatCannotStartIsNotRetried) {
  store.watch_error = "no watcher thread";
  invoke("calendar_watch");
  invoke("calendar_watch");
  EXPECT_EQ(store.count("watch"), 1u);
}

TEST_F(Calendar, SettingsOpenTheFirstProgramThatExists) {
  // Candidates are tried in order and a path that does not exist is passed over without an error.
  // The empty text from failure_of means success.
  EXPECT_EQ(failure_of(calendar::open_settings(app, {{"/nonexistent/tembrolin/calendar", {}}, {"/bin/true", {"x"}}})),
            "");
  EXPECT_EQ(launcher.started, std::vector<std::string>{"/bin/true x"});
  auto none = calendar::open_settings(app, {{"/nonexistent/tembrolin/calendar", {}}});
  EXPECT_EQ(failure_of(none), "No calendar settings were found on this desktop.");
}

// Pins how each command runs: the two that ask for access or read events are blocking, the others
// run as main. None takes arguments.
TEST_F(Calendar, CommandsInTheTable) {
  struct Case {
    const char* name;
    commands::Kind kind;
  };
  for (const auto& c :
       {Case{"calendar_permission", commands::Kind::main}, Case{"calendar_request", commands::Kind::blocking},
        Case{"calendar_watch", commands::Kind::main}, Case{"calendar_events", commands::Kind::blocking},
        Case{"open_calendar_settings", commands::Kind::main}}) {
    const auto* spec = commands::find_command(c.name);
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->kind, c.kind) << c.name;
    EXPECT_TRUE(spec->args.empty()) << c.name;
  }
}

}  // namespace
