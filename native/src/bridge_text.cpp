#include "src/bridge_text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace bridge {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

char32_t decode_at(std::string_view s, size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  // Consumes at least one byte even when ill-formed, which lets for_each_char reach the end; i
  // must be below s.size() on entry.
  U8_NEXT_OR_FFFD(bytes, at, length, c);
  i = static_cast<size_t>(at);
  return static_cast<char32_t>(c);
}

std::string trim_end(std::string_view s) {
  size_t end = 0;
  for_each_char(s, [&](char32_t c, size_t at, size_t len) {
    // For "a b " end finishes at 3: the later b moves it past the inner space.
    if (!is_white_space(c)) end = at + len;
    return true;
  });
  return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) {
  // Keeps this value when all is white space, giving an empty slice.
  size_t begin = s.size();
  for_each_char(s, [&](char32_t c, size_t at, size_t) {
    if (is_white_space(c)) return true;
    begin = at;
    return false;
  });
  return trim_end(s.substr(begin));
}

bool is_blank(std::string_view s) {
  bool blank = true;
  for_each_char(s, [&](char32_t c, size_t, size_t) { return blank = is_white_space(c); });
  return blank;
}

std::string lower(std::string_view s) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string out;
  text.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for_each_char(s, [&](char32_t, size_t, size_t) { return ++n, true; });
  return n;
}

std::string first_chars(std::string_view s, size_t limit) {
  size_t end = 0, kept = 0;
  for_each_char(s, [&](char32_t, size_t at, size_t len) {
    if (kept == limit) return false;
    ++kept;
    end = at + len;
    return true;
  });
  return std::string(s.substr(0, end));
}

}  // namespace bridge
