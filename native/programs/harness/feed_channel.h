// harness_feed_channel: a command only the harness has, for data-channel
// tests. It answers null at once, then sends `count` messages of `size`
// bytes on the page's channel from a thread of its own, so the page can
// check that bytes and order survive the hop to the main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/bridge.h"

namespace harness {

inline constexpr const char* kFeedChannel = "harness_feed_channel";

// Message `index` of a feed: byte j is (index * 7 + j) & 255.
std::vector<uint8_t> feed_message(uint64_t index, size_t size);

class ChannelFeeder {
 public:
  explicit ChannelFeeder(shell::Bridge& bridge) : bridge_(bridge) {}
  ~ChannelFeeder() { join(); }
  ChannelFeeder(const ChannelFeeder&) = delete;
  ChannelFeeder& operator=(const ChannelFeeder&) = delete;

  // A handler that answers harness_feed_channel and hands every other name to `next`.
  shell::CommandHandler wrap(shell::CommandHandler next);
  // Waits for every feed thread.
  void join();

 private:
  void feed(shell::CommandRequest& request);

  shell::Bridge& bridge_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace harness
