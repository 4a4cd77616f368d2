/*
 * Reads the settings record from JSON and writes it back, both driven by settings_keys(): the type
 * of each key's member pointer picks the rule. Text passes through parse_settings_text, which
 * neutralises overflowing numbers before parsing; read_settings then fills a default record and
 * stops at the first misfit. The compact and file forms are written by hand in one function.
 * append_string and format_number serve both that function and the misfit texts, so values look
 * the same in each.
 */
#include "src/settings_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Merges several lambdas into one callable, so std::visit picks the lambda whose parameter is the
// member pointer type held by the variant. A new type in SettingsKey needs a lambda at each visit
// or the code won't compile.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Unsigned matters: as a signed char, a UTF-8 byte from 0x80 up would be negative and fall into
  // the control character branch. This way such bytes are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// What a reader found, in the words of its misfit texts.
template <class J>
std::string found(const J& v) {
  using t = typename J::value_t;
  switch (v.type()) {
    case t::null: return "null";
    case t::boolean: return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case t::number_integer: return "integer `" + std::to_string(v.template get<int64_t>()) + "`";
    case t::number_unsigned: return "integer `" + std::to_string(v.template get<uint64_t>()) + "`";
    case t::number_float: {
      const double d = v.template get<double>();
      // NaN and infinities are named here because format_number takes finite values only.
      if (std::isnan(d)) return "floating point `NaN`";
      if (std::isinf(d)) return d > 0 ? "floating point `inf`" : "floating point `-inf`";
      return "floating point `" + format_number(d) + "`";
    }
    case t::string: {
      std::string out = "string ";
      append_string(out, v.template get_ref<const std::string&>());
      return out;
    }
    case t::array: return "array";
    case t::object: return "object";
    default: return "an unsupported value";
  }
}

template <class J>
shell::Error wrong_type(const J& v, std::string_view expected) {
  return shell::fail("invalid type: " + found(v) + ", expected " + std::string(expected));
}

// Takes only JSON integers within int32_t; 3.0 is a floating point value and so a wrong type,
// though whole.
template <class J>
shell::Result<int32_t> read_coordinate(const J& v) {
  constexpr const char* kExpected = "a 32-bit integer";
  int64_t n = 0;
  // is_number_integer() is true for unsigned values too, so they are excluded here and get their
  // own branch.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    n = v.template get<int64_t>();
  } else if (v.is_number_unsigned()) {
    const uint64_t u = v.template get<uint64_t>();
    // Compared while still unsigned: cast first, 18446744073709551615 would become -1 and pass the
    // range test below.
    if (u > uint64_t(std::numeric_limits<int32_t>::max()))
      return shell::fail("invalid value: " + found(v) + ", expected " + kExpected);
    n = int64_t(u);
  } else {
    return wrong_type(v, kExpected);
  }
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return shell::fail("invalid value: " + found(v) + ", expected " + kExpected);
  return int32_t(n);
}

// Fails with the misfit text unless `v` fits `member`, which then holds it.
template <class J>
shell::Status read_member(Settings& s, const SettingsKey& key, const J& v) {
  return std::visit(
      overloaded{
          [&](bool Settings::*m) -> shell::Status {
            if (!v.is_boolean()) return wrong_type(v, "a boolean");
            s.*m = v.template get<bool>();
            return {};
          },
          [&](double Settings::*m) -> shell::Status {
            // Whole numbers count as well, so a scale of 1 is read as 1.0.
            if (!v.is_number()) return wrong_type(v, "a number");
            const double d = v.template get<double>();
            if (!std::isfinite(d)) return shell::fail("invalid value: " + found(v) + ", expected a finite number");
            s.*m = d;
            return {};
          },
          [&](std::string Settings::*m) -> shell::Status {
            if (!v.is_string()) return wrong_type(v, "a string");
            s.*m = v.template get<std::string>();
            return {};
          },
          [&](MatePos Settings::*m) -> shell::Status {
            if (v.is_null()) {
              (s.*m).reset();
              return {};
            }
            if (!v.is_array()) return wrong_type(v, "null or an array of two 32-bit integers");
            if (v.size() != 2)
              return shell::fail(
                  "invalid length " + std::to_string(v.size()) + ", expected an array of two 32-bit integers");
            const auto x = read_coordinate(v[0]);
            if (!x) return shell::fail(x.error());
            const auto y = read_coordinate(v[1]);
            if (!y) return shell::fail(y.error());
            // Assigned only when both coordinates were read, so a bad second one never leaves half
            // a position.
            s.*m = std::pair{*x, *y};
            return {};
          },
      },
      key.member);
}

template <class J>
shell::Result<Settings> read_any(const J& v) {
  // Starts from the defaults, which stay for keys the value lacks. On a misfit this local record
  // is dropped, so callers never see a partly read one.
  Settings s;
  const auto& keys = settings_keys();
  if (v.is_object()) {
    // Stored order decides which misfit is reported first, whatever the object's order.
    for (const auto& key : keys) {
      auto it = v.find(std::string(key.name));
      if (it == v.end()) continue;
      if (auto read = read_member(s, key, *it); !read) return shell::fail(read.error());
    }
    return s;
  }
  if (v.is_array()) {
    // A shorter array is fine: [false] sets only the first key, `mate_enabled`, and the rest keep
    // their defaults. A longer one has values with no key to go to.
    if (v.size() > keys.size())
      return shell::fail("invalid length " + std::to_string(v.size()) + ", expected at most " +
                         std::to_string(keys.size()) + " values");
    for (size_t i = 0; i < v.size(); ++i)
      if (auto read = read_member(s, keys[i], v[i]); !read) return shell::fail(read.error());
    return s;
  }
  return wrong_type(v, "an object of settings");
}

enum class Layout { compact, file };

// Writes both layouts in one pass over the keys, so they differ in white space alone. Keys come
// out in stored order, and an absent position is written as null, not left out.
std::string write_settings(const Settings& s, Layout layout) {
  const bool file = layout == Layout::file;
  std::string out;
  out.reserve(file ? 1024 : 900);
  out += '{';
  bool first = true;
  for (const auto& key : settings_keys()) {
    if (!first) out += ',';
    first = false;
    if (file) out += "\n  ";
    append_string(out, key.name);
    out += file ? ": " : ":";
    std::visit(overloaded{
                   [&](bool Settings::*m) { out += s.*m ? "true" : "false"; },
                   [&](double Settings::*m) { out += format_number(s.*m); },
                   [&](std::string Settings::*m) { append_string(out, s.*m); },
                   [&](MatePos Settings::*m) {
                     const MatePos& p = s.*m;
                     if (!p) {
                       out += "null";
                     } else if (file) {
                       out += "[\n    " + std::to_string(p->first) + ",\n    " + std::to_string(p->second) + "\n  ]";
                     } else {
                       out += "[" + std::to_string(p->first) + "," + std::to_string(p->second) + "]";
                     }
                   },
               },
               key.member);
  }
  if (file) out += '\n';
  out += '}';
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `t` is exactly one JSON number whose value lies beyond the range of
// a double (a value too close to zero merely rounds to zero).
bool overflows_double(std::string_view t) {
  size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (negative) ++i;
  const size_t int_start = i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else {
    if (i >= t.size() || t[i] < '1' || t[i] > '9') return false;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  const size_t int_end = i;
  size_t frac_start = i, frac_end = i;
  if (i < t.size() && t[i] == '.') {
    // Remembers where the fraction starts; the digits' place is needed later for numbers such as
    // 0.001e400. A point with no digit after it is no JSON number.
    frac_start = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    frac_end = i;
    if (frac_end == frac_start) return false;
  }
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    if (i >= t.size() || !is_digit(t[i])) return false;
    for (; i < t.size() && is_digit(t[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    if (exp_negative) exponent = -exponent;
  }
  // Leftover characters, as in "1-2", mean this is not one number; the token stays as it is and
  // the parser refuses the text.
  if (i != t.size()) return false;

  double value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: beyond the largest double when the first
  // significant digit stands at 10^1 or higher, else too small to hold.
  long long order = 0;
  if (t[int_start] != '0') {
    // The power of ten of the leading digit: 1e400 has one integer digit, so 1 - 1 + 400 = 400,
    // too large for a double.
    order = static_cast<long long>(int_end - int_start) - 1 + exponent;
  } else {
    size_t first = frac_start;
    while (first < frac_end && t[first] == '0') ++first;
    if (first == frac_end) return false;
    // With a zero before the point the first nonzero fraction digit counts: 0.001e400 gives -3 +
    // 400 = 397, too large, while 0.1e-400 gives -401, too small.
    order = -static_cast<long long>(first - frac_start + 1) + exponent;
  }
  return order > 0;
}

// The parser refuses a whole text for one number beyond the range of a
// double, yet such a number only misfits its key. Each one is replaced by an
// empty object, which fits no key, before parsing.
std::string mark_overflowing_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
    } else if (c == '-' || is_digit(c)) {
      size_t j = i;
      // Takes the whole run of characters a number may hold, valid or not; overflows_double
      // decides whether it is one number.
      while (j < text.size() && (is_digit(text[j]) || text[j] == '-' || text[j] == '+' || text[j] == '.' ||
                                 text[j] == 'e' || text[j] == 'E'))
        ++j;
      const std::string_view token = text.substr(i, j - i);
      if (overflows_double(token)) {
        // {"scale":1e999} becomes {"scale":{}}, so the reader reports an object where a number was
        // expected. Under an unknown key it is simply ignored.
        out += "{}";
      } else {
        out.append(token);
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

shell::Result<Settings> read_settings(const nlohmann::json& value) { return read_any(value); }
shell::Result<Settings> read_settings(const nlohmann::ordered_json& value) { return read_any(value); }

// Every key is present, with null for an absent position, so a patch merged into this object
// replaces values in place and keeps the stored order.
nlohmann::ordered_json settings_value(const Settings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& key : settings_keys()) {
    std::visit(overloaded{
                   [&](bool Settings::*m) { out[std::string(key.name)] = s.*m; },
                   [&](double Settings::*m) { out[std::string(key.name)] = s.*m; },
                   [&](std::string Settings::*m) { out[std::string(key.name)] = s.*m; },
                   [&](MatePos Settings::*m) {
                     const MatePos& p = s.*m;
                     out[std::string(key.name)] =
                         p ? nlohmann::ordered_json::array({p->first, p->second}) : nlohmann::ordered_json(nullptr);
                   },
               },
               key.member);
  }
  return out;
}

std::string settings_compact(const Settings& s) { return write_settings(s, Layout::compact); }
std::string settings_file_text(const Settings& s) { return write_settings(s, Layout::file); }

// Splits the shortest scientific form into sign, digits and exponent, then sets the decimal point
// by hand. Zero has the digit "0" and exponent 0, so it comes out as "0.0".
std::string format_number(double v) {
  // Shortest digits first, then laid out as the written forms want them:
  // plain decimals up to 16 integer digits or 4 leading zeros, else "de±x".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  // Digits follow the point only when 'e' stands beyond index 2: "1.5e+00" gives "15", while
  // "5e-01" has no point and gives "5".
  if (e > 2) digits += sci.substr(2, e - 2);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // std::from_chars accepts a leading minus but not a plus, and would leave the exponent at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    // 1500 is "1.5e+03": digits "15", point 4, so two zeros are added and the result is "1500.0".
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // 12.5 has digits "125" and point 2, so it splits into "12" and "5".
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.05 is "5e-02", so point is -1 and one zero goes before the digit. 0.00001, with point -4,
    // is the smallest power of ten still written this way.
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    // From 1e16 upwards and below 0.00001: 1e16 has point 17 and gives "1e16", 0.0000015 gives
    // "1.5e-6". No plus sign or padding zero is written.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

// Never throws for bad text: with exceptions turned off the parser answers a discarded value,
// which callers must test with is_discarded() before reading.
nlohmann::json parse_settings_text(std::string_view text) {
  // A byte-order mark is not JSON, though the parser would skip it.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(mark_overflowing_numbers(text), nullptr, false);
}
