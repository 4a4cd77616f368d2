/*
 * Reads and orders semantic versions. parse_version() cuts the text from the back, build metadata
 * first, then the pre-release, and reads the three numbers from what is left; one bad piece fails
 * the whole text. compare() ranks two parsed versions, and is_newer() joins the two, answering
 * false when either text fails to parse.
 */
#include "src/updates_version.h"

#include <charconv>

namespace updates {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// A numeric part: digits without a leading zero, within 64 bits.
bool read_number(std::string_view s, uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  // Digits alone can still overflow: 18446744073709551616 is one past the range, so from_chars
  // reports an error and the part is refused.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers' checks refuse the gap. The
// parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t i = s.find(at);
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return parts;
    s.remove_prefix(i + 1);
  }
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    // Length decides first, so "10" beats "9" and numbers too long for 64 bits still compare.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numbers come before words
  return a.compare(b);
}

}  // namespace

shell::Result<Version> parse_version(std::string_view text) {
  const auto failed = [&] { return shell::fail("\"" + std::string(text) + "\" is not a semantic version"); };
  std::string_view rest = text;
  // Build metadata may hold a dash, so it is cut off before the search for one: "1.0.0+a-b" has no
  // pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(id)) return failed();
    rest = rest.substr(0, plus);
  }
  Version v;
  // The first dash splits and later ones stay: "1.0.0-x-y" has the one identifier "x-y".
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return failed();
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
      !read_number(core[2], v.patch))
    return failed();
  return v;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release comes before its release.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i)
    if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c < 0 ? -1 : 1;
  // When all shared identifiers tie, the shorter list comes first: "1.0.0-rc" precedes
  // "1.0.0-rc.1".
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

bool is_newer(std::string_view candidate, std::string_view base) {
  const auto c = parse_version(candidate);
  const auto b = parse_version(base);
  return c && b && compare(*c, *b) > 0;
}

}  // namespace updates
