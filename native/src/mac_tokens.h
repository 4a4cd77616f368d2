// Single-use tokens for documents the finder found, so the service learns a
// file's name but never its path. Good for 300 s, at most 8 held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mac_skills {

class Tokens {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds LIFE{300};
  static constexpr size_t MOST = 8;

  // Drops the expired entries, then the oldest while 8 are held; answers a
  // fresh token of 32 lower-case hex digits for `path`.
  std::string issue(const std::string& path, Instant now);
  // The token's path while it is good; the token is gone afterwards either way.
  std::optional<std::string> redeem(const std::string& token, Instant now);
  size_t size();

 private:
  struct Entry {
    std::string token;
    std::string path;
    Instant issued;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // in issue order
};

// What the Mac skills keep for the life of the process.
struct Shared {
  Tokens tokens;
  // Set the first time typing finds no Accessibility permission, so the
  // explanation is shown once per run.
  std::atomic<bool> accessibility_asked{false};
};

}  // namespace mac_skills
