// The calendar: its permission, the events of a window around today as the
// sync payload, the one watcher, and the desktop's calendar settings, over
// the `CalendarStore` port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "src/app.h"
#include "src/calendar_store.h"
#include "src/settings_programs.h"

namespace calendar {

inline constexpr int64_t WINDOW_BEFORE = 604800;  // 7 days, seconds
inline constexpr int64_t WINDOW_AFTER = 5184000;  // 60 days
inline constexpr size_t MAX_EVENTS = 2000;
inline constexpr size_t ID_CHARS = 150;
inline constexpr std::string_view CHANGED_EVENT = "calendar-changed";

// 0 "undetermined", 1 "restricted", 3 "granted", 4 "writeonly"; 2 and
// anything else "denied".
std::string_view status_word(int status);

// {status: word}, the payload without full access.
shell::json status_only(std::string_view word);

// An identifier for an event that has none: the same for the same item,
// calendar and start, different for two untitled events side by side.
std::string derived_id(const RawEvent& event);

// One `CalendarEvent`.
shell::json event_json(const RawEvent& event);

// The `CalendarPayload`: sorted by start, end and id, at most MAX_EVENTS of
// them; a cut list ends its window at the start of the last event kept, so
// the events after it are not taken for deleted.
shell::json build_payload(std::vector<RawEvent> events, int64_t now, const std::string& tz);

// Seconds since 1970, 0 when the clock reads earlier.
int64_t now_seconds();

// The permission word. Never asks.
std::string permission(App& app);

// Asks for access when undetermined, the dashboard in front, and answers the
// word then. Blocking: waits up to `answer_within` for the prompt.
std::string request(App& app, std::chrono::milliseconds answer_within = std::chrono::seconds(300));

// The payload of the window around `now`, or a status-only one. Blocking.
shell::json read(App& app, int64_t now);

// With full access, starts the one watcher of the process, which tells the
// dashboard "calendar-changed" on every change; later calls do nothing.
void watch(App& app);

// The desktops' calendar settings programs.
const std::vector<SettingsProgram>& settings_programs();

shell::Status open_settings(App& app, const std::vector<SettingsProgram>& programs = settings_programs());

}  // namespace calendar
