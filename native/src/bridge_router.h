// The one door through which the pages ask the computer to act: the skill
// switches, the router from request paths to actions, and the actions it runs
// itself (speech, Spotlight search, opening apps and links, checked
// AppleScripts, Shortcuts).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ports.h"
#include "src/bridge_run.h"

namespace mac_skills {
struct Shared;
}
namespace music {
struct Ducking;
}

namespace bridge {

// The skill switches, copied from the settings for each request.
struct Caps {
  bool enabled = false;  // the master switch
  bool music = false;
  bool calendar = false;
  bool files = false;
  bool home = false;
  bool apps = false;
  bool calendar_sync = false;

  // The capability names announced to the service; none while the master
  // switch is off.
  static std::vector<std::string> names(const Caps& caps);
};

// Starts one program, named by its path on the Mac, with a limit in seconds.
using Runner = std::function<Answer(const std::string& program, const std::vector<std::string>& args, uint64_t limit)>;

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// What a request sees of this computer.
struct Env {
  Runner run;
  std::string home;  // HOME, empty when unset
  // The Mac skills' documents, typing and Spotlight:
  Runner run_bytes;                               // as `run`, its stdout kept as bytes; none: `run`
  std::string root;                               // in front of the Mac's system folders
  const shell::Clock* clock = nullptr;            // monotonic time
  shell::Accessibility* accessibility = nullptr;  // none: never trusted
  mac_skills::Shared* mac = nullptr;              // their process-wide state
  // The music players lowered while Zib speaks; null: nothing is ducked.
  music::Ducking* ducking = nullptr;
  // The skills' waits between programs; null: the thread sleeps.
  Sleeper sleep;
};

// A runner starting each program from tool_root + its path.
Runner runner_at(std::string tool_root, Output output = Output::text);

// The payload's text at `key`; "" for anything else.
std::string s(const nlohmann::json& payload, std::string_view key);
// The payload's `timeout` when it is a non-negative whole JSON number, else
// the fallback.
uint64_t timeout(const nlohmann::json& payload, uint64_t fallback);
bool valid_web_url(std::string_view url);
// Keeps line feeds and every character that is not a control character,
// stopping once `limit` are kept.
std::string speech_filter(std::string_view text, size_t limit);

// The router: the master switch, then the route of `path` (compared byte for
// byte) under its switch.
Answer exec(const std::string& path, const nlohmann::json& payload, const Caps& caps, const Env& env);
// Speaks on the speakers, whatever the skill switches say.
Answer speak(std::string_view text, const Env& env);
// This computer's name; "Mac" when it cannot be read.
std::string computer_name(const Env& env);

}  // namespace bridge
