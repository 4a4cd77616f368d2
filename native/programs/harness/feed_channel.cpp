/*
 * Puts one command in front of another handler: it checks the arguments, answers the call, then
 * sends the messages over the page's channel from a thread of its own. The threads gather in
 * threads_ until join waits for them.
 */
#include "programs/harness/feed_channel.h"

namespace harness {
namespace {

constexpr uint64_t kMaxCount = 100000;
constexpr uint64_t kMaxSize = 1 << 20;

// A whole number in [0, max] under `key`, else none.
std::optional<uint64_t> whole(const shell::json& args, const char* key, uint64_t max) {
  if (!args.is_object() || !args.contains(key)) return std::nullopt;
  const auto& v = args[key];
  // Negative numbers are refused before the conversion to unsigned could wrap them to huge ones.
  // 3.0 is refused too, being stored as a float.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) return std::nullopt;
  uint64_t n = v.get<uint64_t>();
  if (n > max) return std::nullopt;
  return n;
}

}  // namespace

std::vector<uint8_t> feed_message(uint64_t index, size_t size) {
  std::vector<uint8_t> bytes(size);
  // Message 1 starts 7, 8, 9; the next starts at 14. Values wrap at 256.
  for (size_t j = 0; j < size; ++j) bytes[j] = static_cast<uint8_t>((index * 7 + j) & 255);
  return bytes;
}

shell::CommandHandler ChannelFeeder::wrap(shell::CommandHandler next) {
  return [this, next = std::move(next)](shell::CommandRequest& request) {
    if (request.name != kFeedChannel) return next ? next(request) : false;
    feed(request);
    return true;
  };
}

void ChannelFeeder::feed(shell::CommandRequest& request) {
  const auto& args = request.args;
  std::optional<shell::ChannelRef> channel;
  if (args.is_object() && args.contains("onChunk")) channel = shell::parse_channel(args["onChunk"], request.label);
  if (!channel) return request.respond(shell::Reply::fail("onChunk must be a channel"));
  auto count = whole(args, "count", kMaxCount);
  if (!count) return request.respond(shell::Reply::fail("count must be a whole number up to 100000"));
  auto size = whole(args, "size", kMaxSize);
  if (!size) return request.respond(shell::Reply::fail("size must be a whole number up to 1048576"));

  request.respond(shell::Reply::of(nullptr));
  std::lock_guard lock(mutex_);
  // The thread holds copies of the channel and numbers, not the request, which is only a reference
  // here.
  threads_.emplace_back([this, channel = *channel, count = *count, size = *size] {
    for (uint64_t i = 0; i < count; ++i) bridge_.send_channel(channel, feed_message(i, size));
  });
}

void ChannelFeeder::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that the lock isn't held while joining. A thread added after this is left for
    // the next join.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

}  // namespace harness
