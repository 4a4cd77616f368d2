#include "src/shortcut_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "shell/utf8.h"

namespace shortcut {

namespace {

// Takes in the no-break space U+00A0 and the line separators, but not the zero-width space U+200B,
// which therefore counts as text.
bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed character of `length` bytes at s[i].
uint32_t decode(std::string_view s, size_t i, size_t length) {
  // Going through unsigned char matters where char is signed: the byte 0xC2 would otherwise widen
  // to 0xFFFFFFC2 and spoil the comparisons.
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (length) {
    case 1: return b(0);
    // For example C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Changes ASCII letters only, whatever the locale; the bytes of other characters pass through
// untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A part made only of blanks becomes empty, which parse_accelerator refuses. A no-break space
// stays in the part and makes its name unknown.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class Modifier { super, ctrl, alt, shift };

// Expects a lower-case name. Several names share one modifier, so a repeat has to be detected by
// modifier and not by spelling.
std::optional<Modifier> modifier_named(const std::string& name) {
  // clang-format off
  static const std::pair<std::string_view, Modifier> names[] = {
      {"cmd", Modifier::super},       {"command", Modifier::super},          {"super", Modifier::super},
      {"meta", Modifier::super},      {"ctrl", Modifier::ctrl},              {"control", Modifier::ctrl},
      {"cmdorctrl", Modifier::ctrl},  {"commandorcontrol", Modifier::ctrl},  {"alt", Modifier::alt},
      {"option", Modifier::alt},      {"shift", Modifier::shift},
  };
  // clang-format on
  for (const auto& [n, m] : names)
    if (n == name) return m;
  return std::nullopt;
}

// Key names (lower case) and the place of the key on the keyboard, by the
// key names of the X keyboard extension, so a chord means the same physical
// key whatever the layout, as the page's event codes do.
const std::vector<std::pair<std::string, std::string>>& key_table() {
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    std::vector<std::pair<std::string, std::string>> t;
    auto row = [&t](std::string_view letters, std::string_view prefix) {
      for (size_t i = 0; i < letters.size(); ++i) {
        // Places count from 1 and are padded to two digits: Q at index 0 becomes AD01, P at index
        // 9 becomes AD10. The letter is entered both as "keyq" and as "q".
        std::string place = std::string(prefix) + (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        std::string letter(1, static_cast<char>(letters[i] - 'A' + 'a'));
        t.emplace_back("key" + letter, place);
        t.emplace_back(letter, place);
      }
    };
    row("QWERTYUIOP", "AD");
    row("ASDFGHJKL", "AC");
    row("ZXCVBNM", "AB");
    for (int d = 0; d <= 9; ++d) {
      // The digit 0 sits to the right of 9, so it takes place 10 while 1 takes AE01. Keypad places
      // carry no padding: "numpad5" is KP5.
      std::string place = d == 0 ? "AE10" : "AE0" + std::to_string(d);
      t.emplace_back("digit" + std::to_string(d), place);
      t.emplace_back(std::to_string(d), place);
      t.emplace_back("numpad" + std::to_string(d), "KP" + std::to_string(d));
    }
    for (int f = 1; f <= 24; ++f) t.emplace_back("f" + std::to_string(f), (f < 10 ? "FK0" : "FK") + std::to_string(f));
    // clang-format off
    const std::pair<const char*, const char*> named[] = {
        {"minus", "AE11"},       {"equal", "AE12"},          {"backquote", "TLDE"},     {"bracketleft", "AD11"},
        {"bracketright", "AD12"}, {"backslash", "BKSL"},     {"semicolon", "AC10"},     {"quote", "AC11"},
        {"comma", "AB08"},       {"period", "AB09"},         {"slash", "AB10"},         {"intlbackslash", "LSGT"},
        {"intlro", "AB11"},      {"intlyen", "AE13"},        {"space", "SPCE"},         {"enter", "RTRN"},
        {"return", "RTRN"},      {"tab", "TAB"},             {"backspace", "BKSP"},     {"escape", "ESC"},
        {"esc", "ESC"},          {"delete", "DELE"},         {"insert", "INS"},         {"home", "HOME"},
        {"end", "END"},          {"pageup", "PGUP"},         {"pagedown", "PGDN"},      {"arrowup", "UP"},
        {"up", "UP"},            {"arrowdown", "DOWN"},      {"down", "DOWN"},          {"arrowleft", "LEFT"},
        {"left", "LEFT"},        {"arrowright", "RGHT"},     {"right", "RGHT"},         {"printscreen", "PRSC"},
        {"scrolllock", "SCLK"},  {"pause", "PAUS"},          {"contextmenu", "COMP"},   {"numpadadd", "KPAD"},
        {"numpadsubtract", "KPSU"}, {"numpadmultiply", "KPMU"}, {"numpaddivide", "KPDV"}, {"numpaddecimal", "KPDL"},
        {"numpadenter", "KPEN"}, {"numpadequal", "KPEQ"},
    };
    // clang-format on
    for (const auto& [name, place] : named) t.emplace_back(name, place);
    return t;
  }();
  return table;
}

std::optional<std::string> key_place(const std::string& name) {
  for (const auto& [n, place] : key_table())
    if (n == name) return place;
  return std::nullopt;
}

}  // namespace

// Both passes step forward, since character boundaries are found from the front. A malformed byte
// counts as text and is kept. The result is a view into `text`, so it must not outlive it. For " A
// B " start is 1 and end is 4, giving "A B"; text that is all white space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  // Leading: step forward over whole characters.
  size_t start = 0;
  while (start < text.size()) {
    const auto st = utf8::step(text, start);
    if (!st.valid || !is_white_space(decode(text, start, st.length))) break;
    start += st.length;
  }
  // Trailing: find the last character that is not white space.
  size_t end = start;
  for (size_t i = start; i < text.size();) {
    const auto st = utf8::step(text, i);
    if (!st.valid || !is_white_space(decode(text, i, st.length))) end = i + st.length;
    i += st.length;
  }
  return text.substr(start, end - start);
}

shell::Result<shell::KeyChord> parse_accelerator(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    const size_t plus = text.find('+', from);
    parts.push_back(
        trim_blanks(text.substr(from, plus == std::string_view::npos ? std::string_view::npos : plus - from)));
    if (plus == std::string_view::npos) break;
    from = plus + 1;
  }
  for (auto part : parts)
    if (part.empty()) return shell::fail("empty part in " + quoted);

  shell::KeyChord chord;
  chord.text = std::string(text);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifier_named(lower(parts[i]));
    if (!m) return shell::fail("unknown modifier \"" + std::string(parts[i]) + "\" in " + quoted);
    bool* flag = *m == Modifier::super  ? &chord.super
                 : *m == Modifier::ctrl ? &chord.ctrl
                 : *m == Modifier::alt  ? &chord.alt
                                        : &chord.shift;
    if (*flag) return shell::fail(std::string(parts[i]) + " given twice in " + quoted);
    *flag = true;
  }
  const std::string key = lower(parts.back());
  if (modifier_named(key)) return shell::fail(quoted + " has no key after its modifiers");
  auto place = key_place(key);
  if (!place) return shell::fail("unknown key \"" + std::string(parts.back()) + "\" in " + quoted);
  chord.key = *place;
  return chord;
}

}  // namespace shortcut
