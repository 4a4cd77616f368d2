// The desktop's calendar, as the calendar commands read it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace calendar {

// One occurrence of an event as the store reads it.
struct RawEvent {
  std::string id;           // the event's identifier; empty when it has none
  std::string store_id;     // the store's own name for the item, which every item has
  std::string calendar_id;  // the store's name for the event's calendar
  std::string title;
  std::string calendar_name;  // empty when the calendar has none
  std::string location;
  std::string tz;     // the event's zone; empty for all-day and floating events
  std::string link;   // the event's URL as written, empty when none
  int64_t start = 0;  // seconds since 1970, rounded down
  int64_t end = 0;
  uint32_t attendees_count = 0;
  bool all_day = false;
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  // The access number: 0 not determined, 1 restricted, 2 denied, 3 full
  // access, 4 write-only. Any thread; never asks the user.
  virtual int status() = 0;
  // Asks the user for full access; `answer` gets the granted flag once, on
  // any thread, or is dropped uncalled when the system gives none.
  virtual void request(std::function<void(bool)> answer) = 0;
  // The name of the desktop's own time zone ("Europe/Madrid").
  virtual std::string local_zone() = 0;
  // Every occurrence in every enabled calendar that overlaps [from, to),
  // seconds since 1970, recurrences expanded. Blocking.
  virtual shell::Result<std::vector<RawEvent>> events(int64_t from, int64_t to) = 0;
  // Starts watching every calendar; `changed` runs on a thread of the
  // store's for each change, for the life of the store.
  virtual shell::Status watch(std::function<void()> changed) = 0;
};

}  // namespace calendar
