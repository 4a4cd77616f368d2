/*
 * Answers Mac requests: exec checks the master switch, maps the path to a row of kActions, checks
 * that row's own switch and calls its function, which returns a JSON answer. Opening a found
 * document takes two calls: find_last_document puts its path in the shared token store and answers
 * with a token, and open_document trades the token for the path and checks the file again.
 * Programs are started through the runners in env. The tokens and the flag that limits the
 * Accessibility dialog to one showing live in the state behind env.mac, which must be set.
 */
#include "src/mac_skills.h"

#include <sys/stat.h>

#include <cstdlib>

#include "shell/owned.h"
#include "shell/utf8.h"
#include "src/bridge_text.h"

namespace mac_skills {

namespace {

using nlohmann::json;

constexpr std::string_view kUnknownKind = "Unknown document kind. Use word, pdf, pages, excel, powerpoint or any.";
constexpr std::string_view kNoHome = "Home folder unavailable.";
constexpr std::string_view kNoAccessibility =
    "Allow Tembrolin in System Settings > Privacy & Security > Accessibility, then ask again. Nothing was typed.";
// Looked at between candidates, so a look-up already running may end past it.
constexpr auto kScanBudget = std::chrono::seconds(20);
constexpr size_t kMostCandidates = 300;
constexpr size_t kMostTypedBytes = 20000;

struct Action {
  std::string_view name;
  bool bridge::Caps::*needs;
  Answer (*act)(const json&, const bridge::Env&);
};

// clang-format off
const Action kActions[] = {
    {"mac_find_last_document", &bridge::Caps::files, find_last_document},
    {"mac_open_last_document", &bridge::Caps::files, find_last_document},  // finds, never opens
    {"mac_open_document",      &bridge::Caps::files, open_document},
    {"mac_new_word_document",  &bridge::Caps::apps,  new_document},
    {"mac_write_document",     &bridge::Caps::apps,  write_document},
    {"mac_type_text",          &bridge::Caps::apps,  type_text},
};
// clang-format on

std::vector<std::string_view> components(std::string_view path) {
  // Empty parts are dropped: "/a//b/" gives "a" and "b". The views point into path and must not
  // outlive its text.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The last component of a path, as a page reads text.
std::string last_component(std::string_view path) {
  const auto parts = components(path);
  return parts.empty() ? std::string() : utf8::lossy(parts.back());
}

std::optional<std::string> canonical(const std::string& path) {
  // realpath allocates the result when given nullptr, so free must release it; a path that doesn't
  // exist gives none.
  const shell::Owned<char, std::free> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

const bridge::Runner& spotlight_runner(const bridge::Env& env) { return env.run_bytes ? env.run_bytes : env.run; }

std::chrono::steady_clock::time_point now(const bridge::Env& env) {
  return env.clock ? env.clock->now() : std::chrono::steady_clock::now();
}

Shared& shared(const bridge::Env& env) {
  if (!env.mac) std::abort();  // every program's Env carries it
  return *env.mac;
}

// A reading of kMDItemLastUsedDate that counts: a run that went well and
// printed something beginning with a digit.
std::optional<std::string> last_used(const Answer& run) {
  if (!run.value("ok", false)) return std::nullopt;
  const auto out = run.find("stdout");
  if (out == run.end() || !out->is_string()) return std::nullopt;
  const std::string& text = out->get_ref<const std::string&>();
  // mdls prints "(null)" for a file without the date, which the digit test turns down.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  return text;
}

bool is_typing_control(char32_t c) {
  return (bridge::is_control(c) && c != U'\t' && c != U'\n') || c == 0x2028 || c == 0x2029;
}

}  // namespace

const std::string_view kAccessibilityDialog =
    "display dialog \"Zib needs Accessibility to paste the text you approved into the field you are using.\" "
    "buttons {\"OK\"} default button \"OK\" giving up after 30";

// write_document trims and new_document does not, so " pages " is known to the first and refused
// by the second.
std::optional<std::string> editor(const json& payload, bool trimmed) {
  const std::string given = bridge::s(payload, "app");  // a missing word is ""
  const std::string word = bridge::lower(trimmed ? bridge::trim(given) : given);
  if (word.empty() || word == "word") return "Microsoft Word";
  if (word == "pages") return "Pages";
  if (word == "textedit") return "TextEdit";
  return std::nullopt;
}

// The dotted and the underscored spelling reach the same action: "/mac.type_text" and
// "/mac_type_text" both give "mac_type_text".
std::string action_name(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string name(path);
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

std::optional<std::vector<std::string_view>> extensions(std::string_view kind) {
  const std::string k = bridge::lower(kind);
  if (k == "pdf") return std::vector<std::string_view>{"pdf"};
  if (k == "word") return std::vector<std::string_view>{"doc", "docx"};
  if (k == "pages") return std::vector<std::string_view>{"pages"};
  if (k == "excel") return std::vector<std::string_view>{"xls", "xlsx"};
  if (k == "powerpoint") return std::vector<std::string_view>{"ppt", "pptx"};
  if (k == "any")
    return std::vector<std::string_view>{"doc", "docx", "pdf", "pages",   "xls", "xlsx", "ppt", "pptx",
                                         "txt", "rtf",  "odt", "numbers", "key", "csv",  "md"};
  return std::nullopt;
}

// Judges the text alone and never asks the disk, so callers must also pass the path with its links
// resolved. For "pdf", "/Users/me/Plan.PDF" passes and "/Users/me/Library/Plan.pdf" does not.
bool allowed_path(std::string_view path, std::string_view kind) {
  if (!path.starts_with('/')) return false;
  const auto parts = components(path);
  for (std::string_view part : parts) {
    const std::string folded = bridge::lower(part);
    if (folded.starts_with('.') || folded == "cache" || folded == "caches" || folded == "library") return false;
    if (bridge::char_count(folded) >= 4 && folded.ends_with(".app")) return false;
  }
  // components drops a final slash, so "/a/b.pdf/", a folder's path, would otherwise pass as the
  // file "b.pdf".
  if (parts.empty() || path.ends_with('/')) return false;
  const std::string_view name = parts.back();
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return false;
  const auto allowed = extensions(kind);
  if (!allowed) return false;
  const std::string folded = bridge::lower(ext);
  for (std::string_view e : *allowed)
    if (folded == e) return true;
  return false;
}

bool app_installed(std::string_view app, const bridge::Env& env) {
  const std::string bundle = "/" + std::string(app) + ".app";
  std::vector<std::string> folders = {env.root + "/Applications", env.root + "/System/Applications"};
  if (!env.home.empty()) folders.push_back(env.home + "/Applications");
  struct stat st {};
  for (const auto& folder : folders)
    if (::stat((folder + bundle).c_str(), &st) == 0) return true;
  return false;
}

// Backslash and quote are escaped so that text cannot end the literal and run on as script: a"b
// becomes "a\"b".
std::string script_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// For "pdf" the last part is (kMDItemFSName == '*.pdf'c); the c ignores case, and 604800 is seven
// days in seconds. Extensions go in unescaped, so they must hold no quote, and an empty list would
// leave empty brackets.
std::string spotlight_query(const std::vector<std::string_view>& exts) {
  std::string pieces;
  for (std::string_view e : exts) {
    if (!pieces.empty()) pieces += " || ";
    pieces += "kMDItemFSName == '*.";
    pieces += e;
    pieces += "'c";
  }
  return "kMDItemLastUsedDate >= $time.now(-604800) && (" + pieces + ")";
}

Answer osascript(const std::string& script, uint64_t seconds, const bridge::Env& env) {
  return env.run("/usr/bin/osascript", {"-e", script}, seconds);
}

std::string new_document_script(std::string_view app) {
  return "tell application " + script_literal(app) + "\nactivate\nmake new document\nend tell";
}

// Borrows the clipboard: it is saved, replaced by the text, pasted with Command-V and put back.
// The delay gives the other program time to read the text before the old contents return. If the
// clipboard can't be read as a record, nothing is put back.
std::string paste_script(std::string_view text) {
  return "set hadClip to true\n"
         "try\n"
         "set savedClip to (the clipboard as record)\n"
         "on error\n"
         "set hadClip to false\n"
         "end try\n"
         "set the clipboard to " +
         script_literal(text) +
         "\n"
         "tell application \"System Events\" to keystroke \"v\" using command down\n"
         "delay 0.4\n"
         "if hadClip then\n"
         "try\n"
         "set the clipboard to savedClip\n"
         "end try\n"
         "end if";
}

Answer find_last_document(const json& payload, const bridge::Env& env) {
  const auto given = payload.is_object() ? payload.find("kind") : payload.end();
  const std::string kind =
      payload.is_object() && given != payload.end() && given->is_string()
          ? given->get<std::string>()
          : std::string("any");
  const auto exts = extensions(kind);
  if (!exts) return bridge::deny(std::string(kUnknownKind));
  if (env.home.empty()) return bridge::deny(std::string(kNoHome));

  // With -0 each path ends in a null byte, since a file name may itself contain a line break.
  Answer found = spotlight_runner(env)("/usr/bin/mdfind", {"-0", "-onlyin", env.home, spotlight_query(*exts)}, 10);
  if (!found.value("ok", false)) {
    // Answered as it is, so its output must be text.
    if (auto out = found.find("stdout");
        out != found.end() && out->is_string() && !utf8::is_valid(out->get_ref<const std::string&>()))
      *out = "";
    return found;
  }
  const auto out = found.find("stdout");
  const std::string listing = out != found.end() && out->is_string() ? out->get<std::string>() : std::string();

  const auto began = now(env);
  std::optional<std::string> best_path, best_date;
  size_t taken = 0;
  // For "/a.pdf\0/b.pdf\0", 14 bytes long, at runs 0, 7, 14 and 15: the turn at 14 sees an empty
  // piece, and 15 ends the loop.
  for (size_t at = 0; at <= listing.size() && taken < kMostCandidates;) {
    size_t end = listing.find('\0', at);
    if (end == std::string::npos) end = listing.size();
    const std::string piece = listing.substr(at, end - at);
    at = end + 1;
    if (piece.empty() || !allowed_path(piece, kind)) continue;
    ++taken;
    if (now(env) - began > kScanBudget) break;
    const auto path = canonical(piece);
    // An allowed name may be a link to a place that isn't, such as Library, so the resolved path
    // is checked too.
    if (!path || !allowed_path(*path, kind)) continue;
    const auto date = last_used(env.run("/usr/bin/mdls", {"-raw", "-name", "kMDItemLastUsedDate", *path}, 2));
    // mdls prints dates as year, month, day and time at fixed widths, so the later text is the
    // later date; on a tie the first one listed stays.
    if (date && (!best_date || *date > *best_date)) best_date = date, best_path = path;
  }
  if (!best_path) return bridge::deny("No document used in the last seven days was found.");
  // The answer carries only the file's name and a token, not the resolved path.
  const std::string token = shared(env).tokens.issue(*best_path, now(env));
  return Answer{
      {"expires_in", 300}, {"file_name", last_component(*best_path)}, {"found", true}, {"ok", true}, {"token", token}};
}

Answer open_document(const json& payload, const bridge::Env& env) {
  const auto path = shared(env).tokens.redeem(bridge::s(payload, "token"), now(env));
  if (!path) return bridge::deny("That document token is unknown or expired. Search again.");
  // Nothing on the way may have become a link or moved since it was found.
  struct stat st {};
  // The stored path was already resolved, so resolving it again must give the same text. "any" is
  // used because the kind isn't kept with the token, and it covers the extensions of every other
  // kind.
  const bool there = ::stat(path->c_str(), &st) == 0 && canonical(*path) == *path && allowed_path(*path, "any");
  if (!there) return bridge::deny("The named document is no longer there.");
  Answer answer = env.run("/usr/bin/open", {*path}, 10);
  answer["file_name"] = last_component(*path);
  answer["opened"] = answer.value("ok", false);
  return answer;
}

Answer new_document(const json& payload, const bridge::Env& env) {
  const auto app = editor(payload, false);
  if (!app) return bridge::deny("Choose word, pages or textedit.");
  if (app_installed(*app, env)) {
    Answer answer = osascript(new_document_script(*app), 30, env);
    answer["app"] = *app;
    answer["created"] = answer.value("ok", false);
    return answer;
  }
  // Word is never offered here, and the list is empty when neither Pages nor TextEdit is
  // installed.
  json options = json::array();
  if (app_installed("Pages", env)) options.push_back("pages");
  if (app_installed("TextEdit", env)) options.push_back("textedit");
  return Answer{{"error", *app + " is not installed on this Mac. Ask which of the options to use instead."},
                {"needs_choice", true},
                {"ok", false},
                {"options", options}};
}

Answer type_text(const json& payload, const bridge::Env& env) {
  // Final line breaks are removed, since one could send a message or run a command in the field in
  // use; line feeds inside the text stay.
  std::string text = bridge::s(payload, "text");
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (bridge::is_blank(text)) return bridge::deny("Nothing to type.");
  if (text.size() > kMostTypedBytes) return bridge::deny("Text is too long (20000 bytes max).");
  bool clean = true;
  // The assignment's value is also the callback's answer, so the walk stops at the first bad
  // character and clean keeps that verdict.
  bridge::for_each_char(text, [&](char32_t c, size_t, size_t) { return clean = !is_typing_control(c); });
  if (!clean) return bridge::deny("Text contains control characters.");

  shell::Accessibility* ax = env.accessibility;
  if (!ax || !ax->trusted(false)) {
    // exchange sets the flag and returns its old value in one step, so of several calls only the
    // first shows the dialog. This call is refused even if access is granted meanwhile; the next
    // one looks again.
    if (!shared(env).accessibility_asked.exchange(true)) {
      osascript(std::string(kAccessibilityDialog), 40, env);
      if (ax) ax->trusted(true);
    }
    return bridge::deny(std::string(kNoAccessibility));
  }
  const Answer pasted = osascript(paste_script(text), 15, env);
  // chars counts characters where the limit above counted bytes; submitted is false because the
  // script presses no Return.
  if (pasted.value("ok", false))
    return Answer{{"chars", bridge::char_count(text)}, {"ok", true}, {"submitted", false}, {"typed", true}};
  const auto err = pasted.find("stderr");
  return Answer{{"error", "macOS did not allow the paste (check Accessibility/Automation for Tembrolin)."},
                {"ok", false},
                {"stderr", err != pasted.end() ? *err : json()},
                {"typed", false}};
}

Answer exec(const std::string& path, const json& payload, const bridge::Caps& caps, const bridge::Env& env) {
  // The master switch comes before the name, so with it off even an unknown path gets this answer.
  if (!caps.enabled) return bridge::deny("Mac skills are switched off in Settings > Mac skills.");
  const std::string name = action_name(path);
  for (const Action& action : kActions) {
    if (name != action.name) continue;
    if (!(caps.*action.needs)) return bridge::deny("This Mac action is switched off in Settings > Mac skills.");
    return action.act(payload, env);
  }
  return bridge::deny("Unknown request.");
}

}  // namespace mac_skills
