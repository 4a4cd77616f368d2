#include "src/calendar.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "src/answer_channel.h"
#include "src/bridge_text.h"
#include "src/dashboard.h"

namespace calendar {

namespace {

using shell::json;

CalendarStore* store_of(App& app) { return app.ports.calendar; }

// Without a store there is no calendar to reach: as if refused.
int status_of(App& app) {
  CalendarStore* store = store_of(app);
  return store ? store->status() : 2;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

void log(const std::string& line) { std::cerr << "[calendar] " << line << std::endl; }

}  // namespace

std::string_view status_word(int status) {
  switch (status) {
    case 0: return "undetermined";
    case 1: return "restricted";
    case 3: return "granted";
    case 4: return "writeonly";
    default: return "denied";
  }
}

json status_only(std::string_view word) { return json{{"status", word}}; }

std::string derived_id(const RawEvent& event) {
  // FNV-1a over the three parts, each ended by a zero byte.
  uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](std::string_view part) {
    for (unsigned char c : part) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0u) * 1099511628211ull;
  };
  add(event.store_id);
  add(event.calendar_id);
  add(std::to_string(event.start));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("tmb-") + hex;
}

json event_json(const RawEvent& e) {
  int64_t end = e.end;
  // An all-day event ends at 23:59:59; the payload ends it at the next midnight.
  if (e.all_day && end >= 0 && end % 60 == 59) end += 1;
  end = std::max(end, e.start);
  const bool web = starts_with_ignoring_case(e.link, "http://") || starts_with_ignoring_case(e.link, "https://");
  return json{
      {"all_day", e.all_day},
      {"attendees_count", e.attendees_count},
      {"calendar_name", e.calendar_name},
      {"end", end},
      {"external_id", bridge::first_chars(e.id, ID_CHARS) + "@" + std::to_string(e.start)},
      {"link", web ? e.link : std::string()},
      {"location", e.location},
      {"start", e.start},
      {"title", e.title},
      {"tz", e.tz},
  };
}

json build_payload(std::vector<RawEvent> events, int64_t now, const std::string& tz) {
  std::stable_sort(events.begin(), events.end(), [](const RawEvent& a, const RawEvent& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.id < b.id;
  });
  const int64_t window_start = now - WINDOW_BEFORE;
  int64_t window_end = now + WINDOW_AFTER;
  if (events.size() > MAX_EVENTS) {
    events.resize(MAX_EVENTS);
    window_end = std::max(events.back().start, window_start);
  }
  json list = json::array();
  for (const auto& e : events) list.push_back(event_json(e));
  return json{{"events", std::move(list)}, {"source", "apple"},           {"status", "granted"}, {"tz", tz},
              {"window_end", window_end},  {"window_start", window_start}};
}

int64_t now_seconds() {
  const std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<int64_t>(t);
}

std::string permission(App& app) { return std::string(status_word(status_of(app))); }

std::string request(App& app, std::chrono::milliseconds answer_within) {
  CalendarStore* store = store_of(app);
  const int status = status_of(app);
  if (!store || status != 0) return std::string(status_word(status));
  show_dashboard_window(app);  // the prompt shows over the dashboard
  AnswerChannel<bool> answer;
  store->request(answer.sender());
  (void)answer.receive(answer_within);  // the status tells what came of it
  return permission(app);
}

json read(App& app, int64_t now) {
  CalendarStore* store = store_of(app);
  const int status = status_of(app);
  if (!store || status != 3) return status_only(status_word(status));
  const std::string tz = store->local_zone();
  auto events = store->events(now - WINDOW_BEFORE, now + WINDOW_AFTER);
  if (!events) {
    log("reading the events failed: " + events.error());
    return status_only("error");
  }
  for (auto& e : *events) {
    if (e.id.empty()) e.id = derived_id(e);
    if (e.all_day || e.tz.empty()) e.tz = tz;
  }
  return build_payload(std::move(events).value(), now, tz);
}

void watch(App& app) {
  CalendarStore* store = store_of(app);
  if (!store || store->status() != 3) return;
  if (app.state().calendar_watching.exchange(true)) return;
  auto started = store->watch([&app] { app.bridge.emit_to("dashboard", std::string(CHANGED_EVENT), nullptr); });
  // The flag stays set: a store that cannot watch now will not on a retry either.
  if (!started) log("the watcher did not start: " + started.error());
}

const std::vector<SettingsProgram>& settings_programs() {
  static const std::vector<SettingsProgram> programs = {
      {"/usr/bin/gnome-calendar", {}},
      {"/usr/bin/evolution", {"--component=calendar"}},
      {"/usr/bin/gnome-control-center", {"online-accounts"}},
      {"/usr/bin/korganizer", {}},
  };
  return programs;
}

shell::Status open_settings(App& app, const std::vector<SettingsProgram>& programs) {
  return open_first_program(app.ports.launcher, programs, "No calendar settings were found on this desktop.");
}

}  // namespace calendar
