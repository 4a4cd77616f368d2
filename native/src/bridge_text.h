// The Unicode rules of the bridge's texts: White_Space, control characters,
// lower-casing and cutting by characters. Texts are UTF-8; an ill-formed
// stretch counts as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bridge {

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string trim(std::string_view s);
std::string trim_end(std::string_view s);
bool is_blank(std::string_view s);
// Full Unicode lower-casing, the same in every locale.
std::string lower(std::string_view s);
// How many characters.
size_t char_count(std::string_view s);
// The first `limit` characters.
std::string first_chars(std::string_view s, size_t limit);

// The character at s[i]; moves i past it.
char32_t decode_at(std::string_view s, size_t& i);

// Calls f(code point, byte offset, byte length) for each character in order;
// f returns false to stop.
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char32_t c = decode_at(s, i);
    if (!f(c, at, i - at)) return;
  }
}

}  // namespace bridge
