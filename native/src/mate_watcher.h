// The mascot's pointer watcher. A click-through window hears nothing of the
// pointer, so the watcher tells the mascot page where it is ("mate-cursor"),
// makes the window click-through again as the pointer leaves it, and
// re-places the window now and then to follow the monitors and the settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "src/mate_window.h"

// What the watcher remembers between passes.
struct WatchState {
  enum class Sent { none, inside, outside };
  std::chrono::steady_clock::time_point replaced;  // the last re-placement
  Sent sent = Sent::none;                          // what the last event said
  int32_t x = 0, y = 0;                            // its whole-pixel position
};

// One pass, on the main thread; answers how long to wait before the next.
std::chrono::milliseconds mate_watcher_pass(App& app, const MateDesk& desk, WatchState& state);

// Times the passes from a thread of its own and runs each on the main
// thread, where the window and the desktop may be asked. Stops when
// destroyed; destroy it on the main thread.
class MateWatcher {
 public:
  MateWatcher(App& app, MateDesk desk);
  ~MateWatcher();
  MateWatcher(const MateWatcher&) = delete;
  MateWatcher& operator=(const MateWatcher&) = delete;

 private:
  struct Shared;
  static void run(const std::stop_token& stop, std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::jthread thread_;
};
