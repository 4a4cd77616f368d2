#include "src/updates_manifest.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "src/updates_version.h"

namespace updates {
namespace {

using json = nlohmann::json;

// The value of a run of exactly `n` digits at `at`, or -1.
int digits_at(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

shell::Error bad_manifest(const std::string& why) { return shell::fail("The release manifest " + why + "."); }

// A key that may be absent or null, else must be text.
shell::Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return shell::fail(std::string("The release manifest's \"") + key + "\" is not text.");
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

shell::Result<std::string> release_date(std::string_view s) {
  const auto bad = [&] { return shell::fail("\"" + std::string(s) + "\" is not an RFC 3339 date-time"); };
  const int year = digits_at(s, 0, 4), month = digits_at(s, 5, 2), day = digits_at(s, 8, 2);
  const int hour = digits_at(s, 11, 2), minute = digits_at(s, 14, 2), second = digits_at(s, 17, 2);
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':' || year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return bad();
  size_t at = 19;
  std::string fraction;
  if (s[at] == '.') {
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) fraction += s[at];
    if (fraction.empty() || fraction.size() > 9) return bad();
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";

  char sign = '+';
  int offset_hours = 0, offset_minutes = 0;
  const std::string_view zone = s.substr(at);
  if (zone != "Z" && zone != "z") {
    offset_hours = digits_at(zone, 1, 2);
    offset_minutes = digits_at(zone, 4, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || offset_hours < 0 ||
        offset_hours > 23 || offset_minutes < 0 || offset_minutes > 59)
      return bad();
    if (offset_hours != 0 || offset_minutes != 0) sign = zone[0];
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day, hour, minute,
                second, fraction.c_str(), sign, offset_hours, offset_minutes);
  return std::string(text);
}

shell::Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view platform,
                                                    std::string_view than) {
  const json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return bad_manifest("is not JSON");
  if (!manifest.is_object()) return bad_manifest("is not a JSON object");
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return bad_manifest("has no version");
  const auto theirs = parse_version(version->get<std::string>());
  if (!theirs) return bad_manifest("has a version that is not a semantic version: " + version->get<std::string>());
  const auto ours = parse_version(than);
  if (!ours) return shell::fail("The running version " + ours.error() + ".");
  if (compare(*theirs, *ours) <= 0) return std::optional<Release>{};

  Release release;
  release.version = version->get<std::string>();
  auto notes = optional_text(manifest, "notes");
  if (!notes) return shell::fail(notes.error());
  release.notes = *notes;
  auto date = optional_text(manifest, "pub_date");
  if (!date) return shell::fail(date.error());
  if (*date) {
    auto written = release_date(**date);
    if (!written) return shell::fail("The release manifest's \"pub_date\" is not an RFC 3339 date-time.");
    release.date = *written;
  }

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return bad_manifest("has no platforms");
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end())
    return shell::fail("The release " + release.version + " has no package for " + std::string(platform) + ".");
  // find() on anything but an object finds nothing.
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty())
    return bad_manifest("has no package address for " + std::string(platform));
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
    return bad_manifest("has no signature for " + std::string(platform));
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  return std::optional<Release>{std::move(release)};
}

}  // namespace updates
