/*
 * Swaps a file path for a random token and gives the path back once. issue adds token, path and
 * issue time at the end of entries_, and redeem takes the entry out again, so the vector stays in
 * issue order. The caller supplies the time to both, and mutex_ guards the vector in each method.
 */
#include "src/mac_tokens.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace mac_skills {

namespace {

// Whole seconds since issue, as the age is counted.
bool expired(Tokens::Instant issued, Tokens::Instant now) {
  // The cast drops the fraction: at 299.9 s the age counts as 299 and the token is good, at 300.0
  // s it is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - issued) >= Tokens::LIFE;
}

// 128 bits from the system's random source; without one no token can be safe.
std::string random_hex() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

}  // namespace

std::string Tokens::issue(const std::string& path, Instant now) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return expired(e.issued, now); });
  // Erasing keeps the order, so the front entry is the oldest; with 8 held it goes, and the new
  // one makes 8 again.
  if (entries_.size() >= MOST) entries_.erase(entries_.begin());
  entries_.push_back({random_hex(), path, now});
  return entries_.back().token;
}

std::optional<std::string> Tokens::redeem(const std::string& token, Instant now) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
  if (it == entries_.end()) return std::nullopt;
  Entry entry = std::move(*it);
  // Erased before the age is checked, so an expired token is used up too.
  entries_.erase(it);
  if (expired(entry.issued, now)) return std::nullopt;
  return std::move(entry.path);
}

size_t Tokens::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace mac_skills
