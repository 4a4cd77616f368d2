// The system's microphone permission, as the microphone commands read it.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace mic {

class Access {
 public:
  virtual ~Access() = default;
  // The authorisation number: 0 not determined, 1 restricted, 2 denied,
  // 3 authorised; none when the system cannot say.
  virtual std::optional<int> status() = 0;
  // Raises the system's prompt; `answer` gets the granted flag once, on any
  // thread. Main thread.
  virtual void request(std::function<void(bool)> answer) = 0;
  // Shows the system's settings for the permission, where there are any.
  virtual void open_settings() = 0;
};

// This desktop has no per-program microphone permission: every program may
// capture, so the answer is always "authorised", there is nothing to ask and
// no pane to show. A missing device shows up when a capture starts.
Access& desktop_access();

// "undetermined", "restricted", "denied" or "granted"; any other number
// (and none) is "undetermined".
std::string_view status_word(std::optional<int> status);

}  // namespace mic
