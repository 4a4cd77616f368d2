/*
 * Reads calendar events from Evolution Data Server and watches its calendars for changes, through
 * libraries loaded on first use. A reading opens its own registry on the calling thread, connects
 * to each enabled calendar in turn and has add_instance turn each occurrence into a RawEvent.
 * Watching is separate: a thread with its own main context keeps one live view per calendar and
 * calls the changed callback when objects or calendars come and go. The two share only the
 * function table, and the callback carries no details, just that something changed.
 */
#include "platform/linux/eds_calendar.h"

#include <libecal/libecal.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/linux/bus_names.h"
#include "platform/linux/lazy_library.h"
#include "shell/owned.h"

namespace linux_platform {

namespace {

using calendar::RawEvent;

// clang-format off
#define EDS_FUNCTIONS(X) \
  X(e_cal_client_connect_sync)            \
  X(e_cal_client_generate_instances_sync) \
  X(e_cal_client_get_view_sync)           \
  X(e_cal_client_set_default_timezone)    \
  X(e_cal_client_view_set_flags)          \
  X(e_cal_client_view_start)              \
  X(e_cal_client_view_stop)               \
  X(e_source_get_display_name)            \
  X(e_source_get_uid)                     \
  X(e_source_has_extension)               \
  X(e_source_registry_check_enabled)      \
  X(e_source_registry_list_enabled)       \
  X(e_source_registry_new_sync)           \
  X(i_cal_component_as_ical_string)       \
  X(i_cal_component_count_properties)     \
  X(i_cal_component_get_first_property)   \
  X(i_cal_component_get_location)         \
  X(i_cal_component_get_recurrenceid)     \
  X(i_cal_component_get_summary)          \
  X(i_cal_component_get_uid)              \
  X(i_cal_property_get_url)               \
  X(i_cal_time_as_ical_string)            \
  X(i_cal_time_as_timet_with_zone)        \
  X(i_cal_time_get_timezone)              \
  X(i_cal_time_is_date)                   \
  X(i_cal_time_is_null_time)              \
  X(i_cal_time_is_utc)                    \
  X(i_cal_timezone_get_builtin_timezone)  \
  X(i_cal_timezone_get_location)          \
  X(i_cal_timezone_get_tzid)              \
  X(i_cal_timezone_get_utc_timezone)
// clang-format on
TEMBROLIN_FUNCTION_TABLE(Eds, EDS_FUNCTIONS);

// The calendar libraries, loaded by the first reading or watcher, on its own
// thread, and kept until the process ends.
const shell::Result<Eds>& eds() {
  // The result is kept even when loading fails, so later callers see the same error.
  static const shell::Result<Eds> loaded = load_functions<Eds>(TEMBROLIN_ECAL_SONAME);
  return loaded;
}

// Only once eds() has loaded.
const Eds& api() { return *eds(); }

constexpr const char* REGISTRY_NAME = "org.gnome.evolution.dataserver.Sources5";
// Local calendars never report themselves connected: any bounded wait is
// spent whole, and 0 waits for ever. This asks for no wait at all.
constexpr guint32 NO_CONNECT_WAIT = static_cast<guint32>(-1);

std::string text_of(const gchar* s) { return s ? s : ""; }

// The fallback covers calls that fail without setting an error.
std::string error_text(GError* error, const char* otherwise) {
  return error && error->message ? error->message : otherwise;
}

// libical's built-in zones are named by a prefixed TZID; the location is the plain name.
std::string zone_name(ICalTimezone* zone) {
  // UTC is recognised by its pointer, before names are looked at.
  if (zone == api().i_cal_timezone_get_utc_timezone()) return "UTC";
  std::string name = text_of(api().i_cal_timezone_get_location(zone));
  if (name.empty()) name = text_of(api().i_cal_timezone_get_tzid(zone));
  constexpr std::string_view prefix = "/freeassociation.sourceforge.net/";
  // Cuts everything up to the end of the prefix, and the next line a leading \"Tzfile/\" of 7
  // characters: \"Tzfile/Europe/Berlin\" ends as \"Europe/Berlin\".
  if (auto at = name.find(prefix); at != std::string::npos) name = name.substr(at + prefix.size());
  if (name.rfind("Tzfile/", 0) == 0) name = name.substr(7);
  return name;
}

// The desktop's zone by its IANA name, from TZ or /etc/localtime.
std::string system_zone() {
  GTimeZone* local = g_time_zone_new_local();
  std::string name = text_of(g_time_zone_get_identifier(local));
  g_time_zone_unref(local);
  if (!name.empty() && name[0] == ':') name.erase(0, 1);  // TZ=":Area/City"
  // The identifier may be a file path: \"/usr/share/zoneinfo/Europe/Berlin\" loses everything
  // through \"zoneinfo/\", which is 9 characters long, and leaves \"Europe/Berlin\".
  if (auto at = name.rfind("zoneinfo/"); at != std::string::npos) name.erase(0, at + 9);
  return name.empty() ? "UTC" : name;
}

// A name libical does not know falls back to UTC.
ICalTimezone* ical_zone(const std::string& name) {
  ICalTimezone* zone = api().i_cal_timezone_get_builtin_timezone(name.c_str());
  return zone ? zone : api().i_cal_timezone_get_utc_timezone();
}

// A time's own zone; floating times and dates are the desktop's.
ICalTimezone* zone_of(ICalTime* t, ICalTimezone* local) {
  if (api().i_cal_time_is_utc(t)) return api().i_cal_timezone_get_utc_timezone();
  if (api().i_cal_time_is_date(t)) return local;
  ICalTimezone* own = api().i_cal_time_get_timezone(t);
  return own ? own : local;
}

// A floating 09:00 counts as 09:00 on the desktop's clock, while a time with a zone of its own is
// converted from that zone.
int64_t seconds_of(ICalTime* t, ICalTimezone* local) {
  return static_cast<int64_t>(api().i_cal_time_as_timet_with_zone(t, zone_of(t, local)));
}

// What add_instance needs for one calendar. The zone and the output list are borrowed from
// events() and used only during its synchronous call.
struct Reading {
  std::string calendar_id;
  std::string calendar_name;
  ICalTimezone* local;
  std::vector<RawEvent>* out;
};

// Runs once per occurrence, so a weekly meeting gives one RawEvent for each week in the range. The
// strings are copied into the event, and TRUE asks for the next occurrence.
gboolean add_instance(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) {
  auto& reading = *static_cast<Reading*>(data);
  RawEvent e;
  e.id = text_of(api().i_cal_component_get_uid(comp));
  // Occurrences of a series share their UID, so the recurrence id is appended to tell them apart:
  // UID \"abc\" with recurrence time T gives \"abc#T\".
  e.store_id = e.id;
  const shell::Owned<ICalTime, g_object_unref> rid(api().i_cal_component_get_recurrenceid(comp));
  if (rid && !api().i_cal_time_is_null_time(rid.get())) {
    g_autofree gchar* when = api().i_cal_time_as_ical_string(rid.get());
    e.store_id += "#" + text_of(when);
  }
  // With neither a UID nor a recurrence id, the whole iCalendar text serves as the key.
  if (e.store_id.empty()) {
    g_autofree gchar* whole = api().i_cal_component_as_ical_string(comp);
    e.store_id = text_of(whole);
  }
  e.calendar_id = reading.calendar_id;
  e.calendar_name = reading.calendar_name;
  e.title = text_of(api().i_cal_component_get_summary(comp));
  e.location = text_of(api().i_cal_component_get_location(comp));
  const shell::Owned<ICalProperty, g_object_unref> url(
      api().i_cal_component_get_first_property(comp, I_CAL_URL_PROPERTY));
  if (url) e.link = text_of(api().i_cal_property_get_url(url.get()));
  e.attendees_count = static_cast<uint32_t>(api().i_cal_component_count_properties(comp, I_CAL_ATTENDEE_PROPERTY));
  e.all_day = api().i_cal_time_is_date(start);
  e.start = seconds_of(start, reading.local);
  // An event without an end gets its start as end, and so a length of zero.
  e.end = end && !api().i_cal_time_is_null_time(end) ? seconds_of(end, reading.local) : e.start;
  // The zone name is filled in only for timed events with a known zone; all-day and floating ones
  // leave it empty.
  if (!e.all_day && !api().i_cal_time_is_utc(start) && api().i_cal_time_get_timezone(start)) {
    e.tz = zone_name(api().i_cal_time_get_timezone(start));
  } else if (!e.all_day && api().i_cal_time_is_utc(start)) {
    e.tz = "UTC";
  }
  reading.out->push_back(std::move(e));
  return TRUE;
}

using Registry = shell::Owned<ESourceRegistry, g_object_unref>;

// On success the caller owns the client and must unref it; on failure the message names the
// calendar.
shell::Result<ECalClient*> connect(ESource* source) {
  g_autoptr(GError) error = nullptr;
  EClient* client =
      api().e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, NO_CONNECT_WAIT, nullptr, &error);
  if (!client) {
    return shell::fail("the calendar \"" + text_of(api().e_source_get_display_name(source)) +
                       "\" could not be opened: " + error_text(error, "no reason given"));
  }
  // A plain cast, since GObject's checked cast could call a type function that is not in the
  // table.
  return reinterpret_cast<ECalClient*>(client);
}

}  // namespace

// The views live on the watcher's thread and its main context; only the
// quit and the ready flag cross threads.
struct EdsCalendar::Watcher {
  // Called on the watcher's thread, not on the one that called watch().
  std::function<void()> changed;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Guards ready, which watching() reads from another thread.
  std::mutex mutex;
  std::condition_variable settled;
  bool ready = false;
  std::thread thread;

  // Watcher thread only.
  ESourceRegistry* registry = nullptr;
  struct View {
    ECalClient* client;
    ECalClientView* view;
  };
  std::map<std::string, View> views;  // by source uid

  ~Watcher() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  static void objects_changed(ECalClientView*, gpointer, gpointer self) { static_cast<Watcher*>(self)->changed(); }

  void add(ESource* source) {
    // The registry also holds sources of other kinds, such as address books.
    if (!api().e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) return;
    const std::string uid = text_of(api().e_source_get_uid(source));
    // One calendar can be announced both as added and as enabled; the uid check keeps it to a
    // single view.
    if (views.count(uid) || !api().e_source_registry_check_enabled(registry, source)) return;
    auto client = connect(source);
    if (!client) {
      // A calendar that cannot be opened is logged and left out, and the others are still watched.
      // events() instead gives up as a whole.
      g_printerr("[calendar] %s\n", client.error().c_str());
      return;
    }
    g_autoptr(GError) error = nullptr;
    ECalClientView* view = nullptr;
    // The query \"#t\" matches every object.
    if (!api().e_cal_client_get_view_sync(*client, "#t", &view, nullptr, &error)) {
      g_printerr("[calendar] no view of %s: %s\n", uid.c_str(), error_text(error, "no reason given").c_str());
      g_object_unref(*client);
      return;
    }
    // Only changes: the objects there already are not news.
    api().e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    // Connected before the view starts, so that no early change is missed. The data pointer is
    // also what drop() later disconnects by.
    for (const char* signal : {"objects-added", "objects-modified", "objects-removed"})
      g_signal_connect(view, signal, G_CALLBACK(objects_changed), this);
    api().e_cal_client_view_start(view, nullptr);
    // The map now holds the references to client and view, until drop() releases them.
    views[uid] = {*client, view};
  }

  void remove(ESource* source) {
    // A calendar that never got a view is not in the map, and nothing happens.
    auto it = views.find(text_of(api().e_source_get_uid(source)));
    if (it == views.end()) return;
    drop(it->second);
    views.erase(it);
  }

  // Handlers go first so that stopping the view cannot call back into the watcher. The caller
  // still has to take the entry out of the map.
  void drop(View& v) {
    g_signal_handlers_disconnect_by_data(v.view, this);
    api().e_cal_client_view_stop(v.view, nullptr);
    g_object_unref(v.view);
    g_object_unref(v.client);
  }

  static void source_came(ESourceRegistry*, ESource* source, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (!api().e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) return;
    w->add(source);
    // Reported even if add() made no view, since the set of calendars may have changed.
    w->changed();
  }
  static void source_went(ESourceRegistry*, ESource* source, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (!api().e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) return;
    w->remove(source);
    w->changed();
  }

  void run() {
    // Must come before the registry and the views are made: they deliver their signals to the
    // context that is the thread's default at that time.
    g_main_context_push_thread_default(context);
    g_autoptr(GError) error = nullptr;
    const auto& library = eds();
    // Without the library or the registry the thread still goes on to its loop, so the destructor
    // can end it in the same way.
    if (!library) {
      g_printerr("[calendar] %s\n", library.error().c_str());
    } else {
      registry = api().e_source_registry_new_sync(nullptr, &error);
    }
    if (registry) {
      GList* sources = api().e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
      for (GList* l = sources; l; l = l->next) add(static_cast<ESource*>(l->data));
      // Frees the list with its references to the sources; the views need only the uid and the
      // client.
      g_list_free_full(sources, g_object_unref);
      g_signal_connect(registry, "source-added", G_CALLBACK(source_came), this);
      g_signal_connect(registry, "source-enabled", G_CALLBACK(source_came), this);
      g_signal_connect(registry, "source-removed", G_CALLBACK(source_went), this);
      g_signal_connect(registry, "source-disabled", G_CALLBACK(source_went), this);
    } else if (library) {
      g_printerr("[calendar] no calendar registry: %s\n", error_text(error, "no reason given").c_str());
    }
    {
      std::lock_guard lock(mutex);
      // Set after a failed setup too: it says that the setup is over, not that there are views.
      ready = true;
    }
    settled.notify_all();
    g_main_loop_run(loop);
    // Reached after the quit, and still on the thread that made the views.
    for (auto& [uid, v] : views) drop(v);
    views.clear();
    if (registry) {
      g_signal_handlers_disconnect_by_data(registry, this);
      g_object_unref(registry);
    }
    g_main_context_pop_thread_default(context);
  }
};

EdsCalendar::EdsCalendar() = default;

EdsCalendar::~EdsCalendar() {
  if (!watcher_) return;
  // Queued on the watcher's context, so a quit asked before its loop runs is not lost.
  g_main_context_invoke(
      watcher_->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      watcher_->loop);
  // The thread uses the loop, context and mutex until it ends, so it has to be joined before the
  // watcher is destroyed.
  watcher_->thread.join();
}

int EdsCalendar::status() {
  g_autoptr(GDBusConnection) bus = session_bus_or_null();
  // 3 means the calendar service can be reached and 2 that it cannot; request() takes only 3 as a
  // yes. The calendar libraries are not loaded for this.
  return bus_can_reach(bus, REGISTRY_NAME) ? 3 : 2;
}

void EdsCalendar::request(std::function<void(bool)> answer) { answer(status() == 3); }

std::string EdsCalendar::local_zone() { return system_zone(); }

shell::Result<std::vector<RawEvent>> EdsCalendar::events(int64_t from, int64_t to) {
  if (const auto& library = eds(); !library) return shell::fail(library.error());
  g_autoptr(GError) error = nullptr;
  Registry registry(api().e_source_registry_new_sync(nullptr, &error));
  if (!registry) return shell::fail("the calendar registry did not answer: " + error_text(error, "no reason given"));
  ICalTimezone* local = ical_zone(system_zone());
  std::vector<RawEvent> out;
  GList* sources = api().e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_CALENDAR);
  shell::Status read;
  for (GList* l = sources; l && read; l = l->next) {
    ESource* source = static_cast<ESource*>(l->data);
    auto client = connect(source);
    if (!client) {
      // Half a reading would have the sync delete that calendar's events.
      read = shell::fail(client.error());
      break;
    }
    // Gives the client the same zone for floating times that seconds_of uses.
    api().e_cal_client_set_default_timezone(*client, local);
    Reading reading{text_of(api().e_source_get_uid(source)), text_of(api().e_source_get_display_name(source)), local,
                    &out};
    api().e_cal_client_generate_instances_sync(*client, static_cast<time_t>(from), static_cast<time_t>(to), nullptr,
                                               add_instance, &reading);
    g_object_unref(*client);
  }
  // Runs after a failure as well, since the loop is left by break and not by return.
  g_list_free_full(sources, g_object_unref);
  // Events already read from earlier calendars are dropped with the error.
  if (!read) return shell::fail(read.error());
  return out;
}

shell::Status EdsCalendar::watch(std::function<void()> changed) {
  // One object watches at most once, and its watcher lasts until the destructor.
  if (watcher_) return shell::fail("the calendars are watched already");
  watcher_ = std::make_unique<Watcher>();
  watcher_->changed = std::move(changed);
  try {
    watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
  } catch (const std::system_error& e) {
    // No thread was started, so the watcher is removed: the destructor would otherwise join a
    // thread that does not exist, and watch() can be called again.
    watcher_.reset();
    return shell::fail(std::string("no watcher thread: ") + e.what());
  }
  return {};
}

bool EdsCalendar::watching(std::chrono::milliseconds within) {
  if (!watcher_) return false;
  std::unique_lock lock(watcher_->mutex);
  // The condition is checked before waiting, so a setup that finished earlier returns true at
  // once. False means that the time ran out first.
  return watcher_->settled.wait_for(lock, within, [this] { return watcher_->ready; });
}

}  // namespace linux_platform
