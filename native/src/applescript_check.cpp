#include "src/applescript_check.h"

#include <array>

#include "src/bridge_text.h"

namespace bridge {

namespace {

constexpr auto npos = std::string_view::npos;

constexpr std::string_view kNotLiteralTell = "Every tell target must be an allowed literal application name.";
constexpr std::string_view kUnterminated = "Unterminated application name.";
constexpr std::string_view kNotLiteral = "The application target must be a literal name.";
constexpr std::string_view kAppNotAllowed = "This application isn't allowed on this Mac.";
constexpr std::string_view kSpotifyOnly = "Only Spotify links can be opened.";
constexpr std::string_view kNothingAllowed = "Nothing this Mac allows is being asked for.";

// In the order tested: the first found decides the message.
// clang-format off
constexpr std::array<std::string_view, 24> kForbidden = {
    "application id", "app id",         "systemevents",       "do shell script", "run script",
    "load script",    "store script",   "system events",      "system attribute", "keystroke",
    "key code",       "open for access", "choose file",       "choose folder",   "\u00AB",
    "delete ",        "finder",         "terminal",           "path to ",        "posix file",
    "do javascript",  "call method",    "use framework",      "use scripting additions",
};
// clang-format on

// Standard Additions that act outside the allowed applications: files, the
// clipboard, facts about the computer, dialogs, folders and volumes. Matched
// as whole words outside text literals, so a song called "Read My Mind" still
// plays.
// clang-format off
constexpr std::string_view kOutsideWords[] = {
    "read",      "write",     "system info",        "set the clipboard",          "the clipboard",
    "clipboard info", "display dialog", "display alert", "list folder",           "list disks",
    "info for",  "mount volume", "set eof",         "get eof",                    "summarize",
    "choose application", "choose remote application", "delete",                 "path to",
};
// clang-format on

// A comment hides from AppleScript text that the checks above still read, so
// it could lend a script names or links that never run.
constexpr std::string_view kCommentOpeners[] = {"--", "#", "(*"};

shell::Error not_allowed(std::string_view word) {
  return shell::fail("This Mac doesn't allow that (" + trim(word) + ").");
}

shell::Error not_controlled(std::string_view name) {
  return shell::fail(
      "Zib isn't allowed to control \"" + std::string(name) + "\" on this Mac (Settings \u2192 Mac skills).");
}

struct Allowed {
  bool music, calendar;
  bool operator()(std::string_view name) const {
    return (music && (name == "music" || name == "podcasts" || name == "spotify")) || (calendar && name == "calendar");
  }
};

// A normalised text holds no white space but single spaces.
size_t skip_spaces(std::string_view t, size_t i) {
  while (i < t.size() && t[i] == ' ') ++i;
  return i;
}

// The target after "tell application" or "tell app"; `i` is just after it.
shell::Status tell_target(std::string_view t, size_t i, Allowed allowed) {
  i = skip_spaces(t, i);
  if (i >= t.size() || t[i] != '"') return shell::fail(std::string(kNotLiteralTell));
  const size_t close = t.find('"', i + 1);
  if (close == npos) return shell::fail(std::string(kUnterminated));
  const std::string_view after = t.substr(skip_spaces(t, close + 1));
  if (after.starts_with("&") || after.starts_with("as ")) return shell::fail(std::string(kNotLiteral));
  if (!allowed(t.substr(i + 1, close - i - 1))) return shell::fail(std::string(kAppNotAllowed));
  return {};
}

shell::Status tell_targets(std::string_view t, Allowed allowed) {
  constexpr std::string_view full = "tell application", brief = "tell app";
  for (size_t at = t.find(full); at != npos; at = t.find(full, at + full.size()))
    if (auto checked = tell_target(t, at + full.size(), allowed); !checked) return checked;
  for (size_t at = t.find(brief); at != npos; at = t.find(brief, at + brief.size())) {
    if (t.substr(at + brief.size()).starts_with("lication")) continue;
    if (auto checked = tell_target(t, at + brief.size(), allowed); !checked) return checked;
  }
  return {};
}

bool spotify_links_only(std::string_view t) {
  constexpr std::string_view open = "open location";
  for (size_t at = t.find(open); at != npos; at = t.find(open, at + 1))
    if (!t.substr(skip_spaces(t, at + open.size())).starts_with("\"spotify:")) return false;
  return true;
}

void collect_names(std::string_view t, std::string_view opener, std::vector<std::string>& names) {
  for (size_t at = t.find(opener); at != npos;) {
    const size_t begin = at + opener.size();
    const size_t close = t.find('"', begin);
    if (close == npos) return;
    names.push_back(trim(t.substr(begin, close - begin)));
    at = t.find(opener, close);
  }
}

// Which bytes are code rather than the inside of a text literal. Between
// |bars| (an identifier) all is code and a backslash escapes the next
// character, so a quote there never opens a literal.
std::vector<bool> code_bytes(std::string_view t) {
  enum class In { code, literal, bars } in = In::code;
  std::vector<bool> code(t.size(), false);
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    switch (in) {
      case In::code:
        code[i] = true;
        if (c == '"') in = In::literal;
        if (c == '|') in = In::bars;
        break;
      case In::literal:
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          code[i] = true;
          in = In::code;
        }
        break;
      case In::bars:
        code[i] = true;
        if (c == '\\' && i + 1 < t.size()) {
          code[++i] = true;
        } else if (c == '|') {
          in = In::code;
        }
        break;
    }
  }
  return code;
}

// The code alone: literals emptied, and every character outside printable
// ASCII read as a space, since AppleScript's words are ASCII and anything
// else between them only separates them.
std::string code_text(std::string_view t, const std::vector<bool>& code) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!code[i]) continue;
    const auto c = static_cast<unsigned char>(t[i]);
    const char put = (c < 0x20 || c >= 0x7F) ? ' ' : t[i];
    if (put == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(put);
  }
  return out;
}

bool word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

size_t find_word(std::string_view text, std::string_view word, size_t from = 0) {
  for (size_t at = text.find(word, from); at != npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !word_char(text[at - 1])) && (end == text.size() || !word_char(text[end]))) return at;
  }
  return npos;
}

// Wherever "application" or "app" stands in code it must name an allowed
// application by a plain literal: "tell (application x)", application"Mail"
// and application ("Ma" & "il") name something the checks above never saw.
shell::Status application_words(std::string_view t, const std::vector<bool>& code, Allowed allowed) {
  for (std::string_view word : {std::string_view("application"), std::string_view("app")}) {
    for (size_t at = find_word(t, word); at != npos; at = find_word(t, word, at + 1)) {
      if (!code[at]) continue;
      const size_t open = skip_spaces(t, at + word.size());
      if (open >= t.size() || t[open] != '"') return shell::fail(std::string(kNotLiteral));
      const size_t close = t.find('"', open + 1);
      if (close == npos) return shell::fail(std::string(kUnterminated));
      const std::string_view after = t.substr(skip_spaces(t, close + 1));
      if (after.starts_with("&") || after.starts_with("as ")) return shell::fail(std::string(kNotLiteral));
      const std::string name = trim(t.substr(open + 1, close - open - 1));
      if (!allowed(name)) return not_controlled(name);
    }
  }
  return {};
}

}  // namespace

std::string normalise_script(std::string_view script) {
  std::string joined;
  bool gap = false;
  for_each_char(script, [&](char32_t c, size_t at, size_t len) {
    if (c == U'\u00AC' || is_white_space(c)) {
      gap = !joined.empty();
      return true;
    }
    if (gap) joined.push_back(' ');
    gap = false;
    joined.append(script.substr(at, len));
    return true;
  });
  return lower(joined);
}

std::vector<std::string> target_apps(std::string_view text) {
  std::vector<std::string> names;
  collect_names(text, "application \"", names);
  collect_names(text, "app \"", names);
  return names;
}

shell::Status check_script(std::string_view script, bool music, bool calendar) {
  const Allowed allowed{music, calendar};
  const std::string t = normalise_script(script);
  if (auto checked = tell_targets(t, allowed); !checked) return checked;
  for (auto word : kForbidden)
    if (t.find(word) != npos) return not_allowed(word);
  if (!spotify_links_only(t)) return shell::fail(std::string(kSpotifyOnly));
  const auto names = target_apps(t);
  for (const auto& name : names)
    if (!allowed(name)) return not_controlled(name);
  if (names.empty() && t.find("open location") == npos) return shell::fail(std::string(kNothingAllowed));

  // What AppleScript itself reads as code, which the text as a whole hides.
  const auto code = code_bytes(t);
  const std::string code_only = code_text(t, code);
  for (auto opener : kCommentOpeners)
    if (code_only.find(opener) != npos) return not_allowed(opener);
  if (auto checked = application_words(t, code, allowed); !checked) return checked;
  for (auto word : kForbidden)
    if (code_only.find(word) != npos) return not_allowed(word);
  for (auto word : kOutsideWords)
    if (find_word(code_only, word) != npos) return not_allowed(word);
  return {};
}

}  // namespace bridge
