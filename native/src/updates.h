// The updater's process state.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace updates {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string date;
};

// The mutex and the atomics make this neither copyable nor movable, so share it by reference. The
// two flags can be read without the lock.
struct UpdateState {
  std::mutex mutex;
  std::optional<UpdateInfo> pending;
  std::optional<std::string> version;
  std::atomic<bool> downloading{false};
  std::atomic<bool> ui_requested{false};
};

}  // namespace updates
