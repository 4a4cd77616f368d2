// The desktop's calendars through Evolution Data Server (libecal), the store
// that GNOME Calendar, Evolution and the shell's clock read. The desktop asks
// nobody for calendar access: a session bus that can reach the calendar
// service is full access, none is a refusal.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/calendar_store.h"

namespace linux_platform {

class EdsCalendar : public calendar::CalendarStore {
 public:
  EdsCalendar();
  // Ends the watcher and waits for its thread.
  ~EdsCalendar() override;
  EdsCalendar(const EdsCalendar&) = delete;
  EdsCalendar& operator=(const EdsCalendar&) = delete;

  // 3 while the calendar service has an owner on the session bus or the bus
  // can start one; 2 otherwise.
  int status() override;
  // Nothing to ask: granted when the status is full access.
  void request(std::function<void(bool)> answer) override;
  std::string local_zone() override;
  shell::Result<std::vector<calendar::RawEvent>> events(int64_t from, int64_t to) override;
  // One view per enabled calendar, on a thread with a main loop of its own;
  // calendars added or switched on later are watched too.
  shell::Status watch(std::function<void()> changed) override;

  // Whether the watcher has its views running, waiting up to `within`.
  bool watching(std::chrono::milliseconds within);

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace linux_platform
