/*
 * Turns page text into JSON in up to two passes. read_page_message first mends lone surrogate
 * escapes, then parses without exceptions; if the result is discarded, it runs IdBeforeFault over
 * the same mended text to recover the id. The finder sees parser events in document order, so
 * whatever it stored before the fault survives the failed parse.
 */
#include "shell/page_message.h"

#include <cstdint>

namespace shell {

namespace {

using json = nlohmann::json;

// Six characters, as long as the escape it replaces, so mended text keeps its length and reserving
// text.size() is enough.
constexpr std::string_view kReplacement = "\\ufffd";

// The code unit of a "\uXXXX" escape starting at text[at], if there is one.
std::optional<uint16_t> escaped_unit(std::string_view text, size_t at) {
  // The length check comes first, so a caller may pass a position at or past the end, as the
  // look-ahead for a low surrogate does.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  uint16_t unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    // Four hex digits fit 16 bits exactly: "00e9" gives 14 after the e, then 14 * 16 + 9 = 233.
    unit = static_cast<uint16_t>(unit * 16 + digit);
  }
  return unit;
}

bool is_high(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Finds the top-level "id" of an object until the text turns out not to be JSON.
class IdBeforeFault : public nlohmann::json_sax<json> {
 public:
  json id;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(v); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Depth 1 is directly inside the outermost object, so in {"a":{"id":1},"id":7} the inner id is
    // passed over and 7 is taken. With duplicate scalar ids the last one wins.
    id_is_next_ = depth_ == 1 && top_is_object_ && k == "id";
    return true;
  }
  // Stops the parse but leaves id as it was: {"id":7,"x":] still yields 7.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar(json v) {
    if (id_is_next_) id = std::move(v);
    id_is_next_ = false;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) top_is_object_ = object;
    id_is_next_ = false;  // an id that is an object or a list answers nobody
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  bool id_is_next_ = false;
};

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  size_t kept = 0;  // text before this is in `out` already
  auto replace = [&](size_t at, size_t length) {
    if (!out) out.emplace().reserve(text.size());
    out->append(text.substr(kept, at - kept));
    out->append(kReplacement);
    kept = at + length;
  };
  for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    const std::optional<uint16_t> unit = escaped_unit(text, i);
    if (!unit) {
      i += 2;  // any other escape, an escaped backslash among them, is two characters
      continue;
    }
    if (is_high(*unit)) {
      const std::optional<uint16_t> next = escaped_unit(text, i + 6);
      if (next && is_low(*next)) {
        i += 12;
        continue;
      }
      // Only the high unit is consumed; what follows is examined afresh, so a high unit before a
      // valid pair is replaced and the pair kept.
      replace(i, 6);
    } else if (is_low(*unit)) {
      replace(i, 6);
    }
    i += 6;
  }
  if (out) out->append(text.substr(kept));
  return out;
}

PageMessage read_page_message(std::string_view text) {
  const std::optional<std::string> mended = mend_lone_surrogates(text);
  const std::string_view readable = mended ? std::string_view(*mended) : text;
  PageMessage message{json::parse(readable, nullptr, false), nullptr};
  if (!message.value.is_discarded()) return message;
  IdBeforeFault finder;
  json::sax_parse(readable, &finder);
  message.id = std::move(finder.id);
  return message;
}

}  // namespace shell
