/*
 * Keeps entries in order of arrival behind one mutex and turns messages to pages into entries.
 * delivered_entry touches no log: its caller adds the result.
 */
#include "programs/harness/event_log.h"

namespace harness {

void EventLog::add(nlohmann::json entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

nlohmann::json EventLog::entries() const {
  std::lock_guard lock(mutex_);
  return nlohmann::json(entries_);
}

void EventLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

nlohmann::json delivered_entry(const std::string& label, const std::string& message) {
  // With exceptions off, malformed text gives a discarded value. That isn't an object, so it is
  // logged as raw text, as are arrays and bare numbers.
  auto msg = nlohmann::json::parse(message, nullptr, false);
  if (!msg.is_object()) return {{"op", "unparsed"}, {"label", label}, {"text", message}};
  if (msg.value("op", "") == "event")
    return {{"op", "event"}, {"label", label}, {"event", msg["event"]}, {"payload", msg["payload"]}};
  if (msg.value("op", "") == "chunk") {
    nlohmann::json entry = {{"op", "chunk"}, {"label", label}, {"channel", msg["channel"]}};
    if (msg["data"].is_string()) entry["base64_size"] = msg["data"].get_ref<const std::string&>().size();
    return entry;
  }
  msg["label"] = label;
  return msg;
}

}  // namespace harness
