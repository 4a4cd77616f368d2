// UTF-8 well-formedness by Unicode's table of byte ranges. An ill-formed
// stretch is reported as its maximal subpart, so that one U+FFFD replaces
// each such stretch, as browsers do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

struct Step {
  std::size_t length;  // bytes taken from the input, at least 1
  bool valid;          // a whole well-formed character, else a maximal subpart
};

// The character (or ill-formed stretch) starting at s[i], i < s.size().
inline Step step(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {1, true};
  std::size_t trail = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first trail byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead == 0xE0) {
    trail = 2, lo = 0xA0;
  } else if (lead == 0xED) {
    trail = 2, hi = 0x9F;  // no surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    trail = 2;
  } else if (lead == 0xF0) {
    trail = 3, lo = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trail = 3;
  } else if (lead == 0xF4) {
    trail = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < trail; ++k, ++n) {
    if (i + n >= s.size()) return {n, false};
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (b < lo || b > hi) return {n, false};
    lo = 0x80, hi = 0xBF;
  }
  return {n, true};
}

inline bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (!st.valid) return false;
    i += st.length;
  }
  return true;
}

// Each ill-formed stretch becomes U+FFFD, as a page reads text.
inline std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (st.valid) out.append(s.substr(i, st.length));
    else out += "\xEF\xBF\xBD";
    i += st.length;
  }
  return out;
}

}  // namespace utf8
