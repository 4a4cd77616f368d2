#include "src/bridge_router.h"

#include "src/applescript_check.h"
#include "src/bridge_text.h"
#include "src/mac_skills.h"
#include "src/mail.h"
#include "src/music.h"

namespace bridge {

namespace {

using nlohmann::json;

// Holds references and a view into the caller's path, so it must not outlive the exec call that
// builds it.
struct Request {
  const json& payload;
  const Caps& caps;
  const Env& env;
  std::string_view rest;  // what follows a prefix route's path
};

struct Route {
  std::string_view path;
  bool prefix;
  bool Caps::*needs;  // null: the action checks its own switches, or has none
  std::string_view refusal;
  Answer (*act)(const Request&);
};

Answer say(const Request& r) {
  std::vector<std::string> args;
  if (auto device = s(r.payload, "device"); !device.empty()) {
    args.push_back("-a");
    args.push_back(std::move(device));
  }
  // Ends option parsing, so a text such as "-v" is spoken rather than read as an option.
  args.push_back("--");
  args.push_back(first_chars(s(r.payload, "text"), 500));
  return r.env.run("/usr/bin/say", args, timeout(r.payload, 15));
}

std::vector<std::string> text_items(const json& payload) {
  std::vector<std::string> items;
  if (!payload.is_object()) return items;
  auto it = payload.find("args");
  if (it == payload.end() || !it->is_array()) return items;
  for (const auto& item : *it)
    if (item.is_string()) items.push_back(item.get<std::string>());
  return items;
}

// At most 200 lines of the output, blank ones skipped, the others exact.
json output_paths(const json& out) {
  json paths = json::array();
  if (!out.is_string()) return paths;
  std::string_view rest = out.get_ref<const std::string&>();
  while (paths.size() < 200) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A carriage return is dropped as part of a CR LF pair; an unterminated last line keeps its
    // own.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) paths.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return paths;
}

// Rebuilds the argument list item by item: plain words pass through, four options are accepted,
// and another item starting with a dash refuses the whole search before anything runs. For
// ["-onlyin", "~/Docs", "tax"] with home "/home/u" the program gets "-onlyin", "/home/u/Docs",
// "tax".
Answer mdfind(const Request& r) {
  const auto items = text_items(r.payload);
  std::vector<std::string> args;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (item.empty() || item[0] != '-') {
      args.push_back(item);
      continue;
    }
    const bool takes_value = item == "-onlyin" || item == "-name";
    if (!takes_value && item != "-literal" && item != "-interpret") return deny("That search option isn't allowed.");
    args.push_back(item);
    if (!takes_value) continue;
    // The option's value is consumed here, so it isn't checked as an option itself even if it
    // starts with a dash. An option at the end of the list gets an empty value.
    std::string value = i + 1 < items.size() ? items[++i] : std::string();
    if (item == "-onlyin" && value.starts_with('~')) value = r.env.home + value.substr(1);
    args.push_back(std::move(value));
  }
  Answer answer = r.env.run("/usr/bin/mdfind", args, timeout(r.payload, 10));
  // A refused start has no stdout, so the null default makes paths an empty array. The text is
  // then blanked, as paths carries the lines.
  answer["paths"] = output_paths(answer.value("stdout", json()));
  answer["stdout"] = "";
  return answer;
}

Answer open_app(const Request& r) {
  const std::string name = s(r.payload, "name");
  const std::string folded = lower(name);
  bool refused = name.empty() || name.find('/') != std::string::npos || name[0] == '-';
  // Matches substrings of the lower-cased name: "iTerm2" folds to "iterm2" and is refused because
  // it contains "iterm".
  for (std::string_view kept_out : {"terminal", "iterm", "script editor", "automator"})
    refused = refused || folded.find(kept_out) != std::string::npos;
  if (refused) return deny("Zib can't open that app.");
  return r.env.run("/usr/bin/open", {"-a", name}, timeout(r.payload, 10));
}

Answer open_url(const Request& r) {
  const std::string url = s(r.payload, "url");
  if (!valid_web_url(url)) return deny("Only http and https links can be opened.");
  return r.env.run("/usr/bin/open", {"--", url}, timeout(r.payload, 10));
}

Answer osascript(const Request& r) {
  const std::string script = s(r.payload, "script");
  if (auto checked = check_script(script, r.caps.music, r.caps.calendar); !checked) return deny(checked.error());
  return r.env.run("/usr/bin/osascript", {"-e", script}, timeout(r.payload, 10));
}

Answer shortcuts_run(const Request& r) {
  const std::string name = s(r.payload, "name");
  if (name.empty()) return deny("No Shortcut name.");
  return r.env.run("/usr/bin/shortcuts", {"run", name}, timeout(r.payload, 20));
}

Answer shortcuts_list(const Request& r) { return r.env.run("/usr/bin/shortcuts", {"list"}, timeout(r.payload, 15)); }

// "/mac." and "/mac_" paths name the same action once their dots are "_".
Answer mac(const Request& r) { return mac_skills::exec("/mac_" + std::string(r.rest), r.payload, r.caps, r.env); }

Answer mail_compose(const Request& r) { return mail::compose(r.payload, r.env); }

Answer music_command(const Request& r) { return music::exec(std::string(r.rest), r.payload, r.env); }

constexpr std::string_view kHomeOff =
    "Shortcuts and HomeKit are switched off on this Mac (Settings \u2192 Mac skills).";

// In the order tried.
// clang-format off
const Route kRoutes[] = {
    // Documents, typing and mail drafts check their own switches.
    {"/mac_", true, nullptr, "", mac},
    {"/mac.", true, nullptr, "", mac},
    {"mail.compose", false, nullptr, "", mail_compose},
    {"/mail.compose", false, nullptr, "", mail_compose},
    {"/say", false, &Caps::home, "Speaking on speakers is switched off on this Mac (Settings \u2192 Mac skills).", say},
    {"/mdfind", false, &Caps::files, "File search is switched off on this Mac (Settings \u2192 Mac skills).", mdfind},
    {"/open_app", false, &Caps::apps, "Opening apps is switched off on this Mac (Settings \u2192 Mac skills).", open_app},
    {"/open_url", false, &Caps::apps, "Opening links is switched off on this Mac (Settings \u2192 Mac skills).", open_url},
    {"/osascript", false, nullptr, "", osascript},
    {"/shortcuts_run", false, &Caps::home, kHomeOff, shortcuts_run},
    {"/shortcuts_list", false, &Caps::home, kHomeOff, shortcuts_list},
    // music
    {"/music.", true, &Caps::music, "Music control is switched off on this Mac (Settings \u2192 Mac skills).",
     music_command},
};
// clang-format on

}  // namespace

std::vector<std::string> Caps::names(const Caps& caps) {
  std::vector<std::string> names;
  if (!caps.enabled) return names;
  const auto add = [&](bool on, std::initializer_list<const char*> group) {
    if (on) names.insert(names.end(), group.begin(), group.end());
  };
  add(caps.music, {"music", "music.play", "music.control", "music.now_playing"});
  add(caps.calendar, {"calendar"});
  add(caps.files, {"files", "mac.find_last_document", "mac.open_document"});
  add(caps.home, {"home", "say"});
  add(caps.apps, {"apps", "open_app", "open_url", "mac.new_word_document", "mac.type_text", "mac.write_document"});
  add(caps.calendar_sync, {"calendar.sync"});
  // Announced whenever the master switch is on, whatever the other switches say.
  add(true, {"mail.compose", "automation.result"});
  return names;
}

Runner runner_at(std::string tool_root, Output output) {
  return [root = std::move(tool_root), output](const std::string& program, const std::vector<std::string>& args,
                                               uint64_t limit) { return run(program, args, limit, root, output); };
}

std::string s(const json& payload, std::string_view key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Sets no upper bound itself: a runner from runner_at clamps the number to 1 to 60 seconds, so 0
// acts as 1 and 300 as 60.
uint64_t timeout(const json& payload, uint64_t fallback) {
  if (!payload.is_object()) return fallback;
  auto it = payload.find("timeout");
  if (it == payload.end()) return fallback;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // A whole number can also be stored as signed, for instance when built from an int; 2.0 is a
  // float and gets the fallback.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return fallback;
}

bool valid_web_url(std::string_view url) {
  const auto starts = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  if (url.size() < 9 || url.size() > 2048) return false;
  bool clean = true;
  for_each_char(url, [&](char32_t c, size_t, size_t) { return clean = !is_white_space(c) && !is_control(c); });
  return clean;
}

std::string speech_filter(std::string_view text, size_t limit) {
  std::string out;
  size_t kept = 0;
  for_each_char(text, [&](char32_t c, size_t at, size_t len) {
    if (kept == limit) return false;
    // Tab and carriage return are control characters, so "a\tb" becomes "ab"; dropped characters
    // don't count towards the limit.
    if (c == U'\n' || !is_control(c)) {
      out.append(text.substr(at, len));
      ++kept;
    }
    return true;
  });
  return out;
}

Answer exec(const std::string& path, const json& payload, const Caps& caps, const Env& env) {
  // A volume this program lowered goes back whatever the switches say now,
  // or the player would stay low until quit.
  if (path == "/music.restore" && env.ducking && music::holds_lowered(*env.ducking)) return music::cmd_restore(env);
  if (!caps.enabled) return deny("Mac skills are switched off in Tembrolin's settings on this Mac.");
  for (const Route& route : kRoutes) {
    if (route.prefix ? !path.starts_with(route.path) : path != route.path) continue;
    if (route.needs && !(caps.*route.needs)) return deny(std::string(route.refusal));
    return route.act({payload, caps, env, std::string_view(path).substr(route.path.size())});
  }
  return deny("Unknown request.");
}

Answer speak(std::string_view text, const Env& env) {
  // The 500 characters are counted before trimming, so 500 spaces followed by a word leave nothing
  // to say.
  const std::string words = trim(speech_filter(text, 500));
  if (words.empty()) return deny("nothing to say");
  return env.run("/usr/bin/say", {"--", words}, 45);
}

std::string computer_name(const Env& env) {
  const Answer answer = env.run("/usr/sbin/scutil", {"--get", "ComputerName"}, 3);
  const auto out = answer.find("stdout");
  const std::string name = out != answer.end() && out->is_string() ? trim(out->get<std::string>()) : std::string();
  return name.empty() ? "Mac" : name;
}

}  // namespace bridge
