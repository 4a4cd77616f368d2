// What the harness saw: window operations, launcher calls and the messages
// it delivered to pages, in order, for tests to read back.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace harness {

class EventLog {
 public:
  void add(nlohmann::json entry);
  nlohmann::json entries() const;  // a JSON array
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> entries_;
};

// The log entry for one message delivered to the page of `label`. Channel
// data is logged by size: tests check the bytes in the page itself.
nlohmann::json delivered_entry(const std::string& label, const std::string& message);

}  // namespace harness
