// The Evolution Data Server store against the real registry and calendar
// factory on a private session bus, with a local calendar made from an
// .ics fixture: all-day, zoned, floating and UTC events, and a weekly one
// across the change to summer time with one date left out and one moved.
#include "platform/linux/eds_calendar.h"

#include <gtest/gtest.h>
#include <libecal/libecal.h>

#include <fstream>
#include <memory>
#include <thread>

#include "src/app_config.h"
#include "src/calendar.h"
#include "tests/fakes.h"
#include "tests/platform/servers.h"

// The registry's D-Bus object manager, made on a thread of the library's
// own, keeps some of its allocations for the life of the process. GLib has
// no frame pointers: only the slow unwinder sees the frame to match.
extern "C" const char* __lsan_default_suppressions() { return "leak:e_dbus_object_manager_client_new_for_bus_sync\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::json;

constexpr int64_t NOW = 1773964800;  // 2026-03-20 00:00 UTC: the window runs from Mar 13 to May 19
constexpr const char* SOURCE = "test-cal";

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The calendar as the desktop's calendar apps leave it: a source file and the local backend's .ics.
void prepare_calendar(const fs::path& dir) {
  write(dir / "config" / "evolution" / "sources" / (std::string(SOURCE) + ".source"),
        "[Data Source]\nDisplayName=Test Calendar\nEnabled=true\nParent=local-stub\n\n"
        "[Calendar]\nBackendName=local\nColor=#3465a4\nSelected=true\n");
  fs::create_directories(dir / "data" / "evolution" / "calendar" / SOURCE);
  fs::copy_file(fs::path(TEMBROLIN_FIXTURES) / "calendar.ics",
                dir / "data" / "evolution" / "calendar" / SOURCE / "calendar.ics");
}

pid_t owner_pid(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return -1;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  return static_cast<pid_t>(pid);
}

struct EdsCalendar : ::testing::Test {
  static inline std::unique_ptr<servers::SessionBus> bus;
  static inline std::string saved_tz;

  static void SetUpTestSuite() {
    if (const char* tz = std::getenv("TZ")) saved_tz = tz;
    ::setenv("TZ", "Europe/Berlin", 1);
    bus = std::make_unique<servers::SessionBus>(prepare_calendar);
  }
  static void TearDownTestSuite() {
    // The process keeps its cached connection to this bus: it must not end
    // the process when the bus goes.
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection) {
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      for (const char* name : {"org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.Calendar8",
                               "org.gnome.evolution.dataserver.AddressBook10"})
        if (pid_t pid = owner_pid(connection, name); pid > 0) bus->service_pids.push_back(pid);
    }
    bus.reset();
    saved_tz.empty() ? ::unsetenv("TZ") : ::setenv("TZ", saved_tz.c_str(), 1);
  }

  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  linux_platform::EdsCalendar store;  // after the app: its watcher tells the app's bridge

  void SetUp() override {
    app.ports.calendar = &store;
    app.register_state(std::make_unique<AppState>());
  }

  size_t changes() {
    main.drain();
    size_t n = 0;
    for (const auto& [label, message] : pages.delivered)
      n += label == "dashboard" && json::parse(message).value("event", "") == "calendar-changed";
    return n;
  }
};

json expected_event(const char* id, int64_t start, int64_t end, const char* title, const char* tz,
                    const json& extra = json::object()) {
  json e = {{"all_day", false},
            {"attendees_count", 0},
            {"calendar_name", "Test Calendar"},
            {"end", end},
            {"external_id", std::string(id) + "@" + std::to_string(start)},
            {"link", ""},
            {"location", ""},
            {"start", start},
            {"title", title},
            {"tz", tz}};
  e.update(extra);
  return e;
}

TEST_F(EdsCalendar, ThePayloadHoldsTheWindowsEventsAsTheCalendarAppsShowThem) {
  EXPECT_EQ(calendar::permission(app), "granted");
  const json payload = calendar::read(app, NOW);
  ASSERT_EQ(payload.value("status", ""), "granted") << payload.dump();
  EXPECT_EQ(payload["tz"], "Europe/Berlin");
  EXPECT_EQ(payload["window_start"], NOW - 604800);
  EXPECT_EQ(payload["window_end"], NOW + 5184000);
  const json expected = json::array({
      // 16 March, all day in Berlin (winter time): 23:00 UTC the evening before.
      expected_event("holiday@fixture", 1773615600, 1773702000, "Holiday", "Europe/Berlin", {{"all_day", true}}),
      // 09:00 in New York, already on summer time there.
      expected_event("call@fixture", 1773752400, 1773756000, "Call with New York", "America/New_York",
                     {{"attendees_count", 2}, {"link", "HTTPS://meet.example.org/Call"}, {"location", "Room 4"}}),
      // Floating 12:00, read in the desktop's zone; a webcal link is dropped.
      expected_event("lunch@fixture", 1773831600, 1773835200, "Lunch", "Europe/Berlin"),
      // 10:00 Berlin winter time.
      expected_event("weekly@fixture", 1773910800, 1773914400, "Weekly", "Europe/Berlin"),
      expected_event("utc@fixture", 1773991800, 1773992700, "Standup", "UTC"),
      // 26 March is left out; 2 April moved to 14:00, summer time.
      expected_event("weekly@fixture", 1775131200, 1775134800, "Weekly (moved)", "Europe/Berlin"),
      // 10:00 Berlin summer time: 08:00 UTC.
      expected_event("weekly@fixture", 1775721600, 1775725200, "Weekly", "Europe/Berlin"),
  });
  EXPECT_EQ(payload["events"], expected) << payload["events"].dump(1);
}

TEST_F(EdsCalendar, AnEventAddedThroughTheStoreIsAChange) {
  calendar::watch(app);
  calendar::watch(app);
  ASSERT_TRUE(store.watching(20s));
  EXPECT_EQ(changes(), 0u) << "the events already there are not changes";

  g_autoptr(GError) error = nullptr;
  g_autoptr(ESourceRegistry) registry = e_source_registry_new_sync(nullptr, &error);
  ASSERT_NE(registry, nullptr) << error->message;
  g_autoptr(ESource) source = e_source_registry_ref_source(registry, SOURCE);
  ASSERT_NE(source, nullptr);
  g_autoptr(EClient) client =
      e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, &error);
  ASSERT_NE(client, nullptr) << error->message;
  ICalComponent* added = i_cal_component_new_from_string(
      "BEGIN:VEVENT\r\nUID:added@test\r\nDTSTAMP:20260301T000000Z\r\nDTSTART:20260325T100000Z\r\n"
      "DTEND:20260325T110000Z\r\nSUMMARY:Added\r\nEND:VEVENT\r\n");
  gchar* uid = nullptr;
  const gboolean created =
      e_cal_client_create_object_sync(E_CAL_CLIENT(client), added, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error);
  g_object_unref(added);
  g_free(uid);
  ASSERT_TRUE(created) << error->message;

  const auto until = std::chrono::steady_clock::now() + 20s;
  while (changes() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_GE(changes(), 1u);

  const json payload = calendar::read(app, NOW);
  bool found = false;
  for (const auto& e : payload["events"]) found = found || e["external_id"] == "added@test@1774432800";
  EXPECT_TRUE(found) << payload.dump();
}

}  // namespace
