// One program standing in for every Mac tool the skills start. A test links
// it under a tool root of its own by each tool's path; it finds the scenario
// the test wrote in that root, records how it was started and answers as the
// scenario says.
//
// fake-scenario.json, every key optional:
//   stdout, stderr              texts to write
//   stdout_hex, stderr_hex      bytes to write, in hex
//   stdout_bytes, stderr_bytes  that many bytes, both streams in turns of 64 KiB
//   echo_args                   the arguments, one a line, on stdout
//   grandchild                  "group" or "session": a process left holding the
//                               pipes, in this process group or in a session of its own
//   grandchild_ms               how long it lives (30000); a grandchild that
//                               lives that long records {"ended": pid}
//   grandchild_quiet            the grandchild lets go of the pipes at once
//   sleep_ms                    then sleep
//   signal                      then end by this signal
//   exit                        otherwise exit with this code (0)
//   editor                      records file_bytes: the size of the file its last
//                               argument names when it is a regular file, else -1
//   cases                       [{program, arg, ...keys above}]: the first case
//                               whose program is argv[0] and whose arg is one
//                               of the arguments (either left out matches all)
//                               sets its keys over the others
// fake-players.json, when the root holds it, is the state of the music
// players that pgrep, open -a and the players' AppleScripts see and change
// (see play_players); starts it does not know follow the scenario.
// Each start appends one line to fake-calls.jsonl: argv, stdin (what it read),
// stdin_is and fds (what fd 0 and every fd above 2 refer to), own_group
// (leads its process group) and grandchild (its pid, or 0).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/owned.h"
#include "shell/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string link_of(const std::string& path) {
  std::error_code ec;
  auto target = fs::read_symlink(path, ec);
  return ec ? "?" : target.string();
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

json open_fds() {
  json fds = json::array();
  const shell::Owned<DIR, ::closedir> dir(::opendir("/proc/self/fd"));
  if (!dir) return fds;
  while (dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(dir.get())) continue;
    fds.push_back(link_of(std::string("/proc/self/fd/") + entry->d_name));
  }
  return fds;
}

std::string read_stdin() {
  std::string in;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return in;
    in.append(buf, static_cast<size_t>(n));
  }
}

// One write per line, so lines of concurrent starts never mix.
void append_record(const fs::path& root, const json& record) {
  const fs::path calls = root / "fake-calls.jsonl";
  const shell::UniqueFd log(::open(calls.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  // Arguments need not be UTF-8; such bytes are kept as U+FFFD.
  write_all(log.get(), record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

void sleep_ms(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- music players ------------------------------------------------------------
// fake-players.json: {"Spotify": player, "Music": player, "system_volume": n}
// with each player {running, launches (true), state ("stopped"), volume,
// track, artist, album, artwork, position, duration, plays_after (0: a play
// starts it; n: the next n plays leave it as it is), answer_ms (0),
// search_finds (true), error (its scripts fail with it on stderr)}. Answers the start and returns its exit code, or
// nothing for a start that is not about a player.
std::optional<int> play_players(const fs::path& root, int argc, char** argv) {
  const fs::path file = root / "fake-players.json";
  const shell::UniqueFd held(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!held || ::flock(held.get(), LOCK_EX) != 0) return std::nullopt;
  json players = json::parse(std::ifstream(file), nullptr, false);
  if (!players.is_object()) return std::nullopt;
  const std::string tool = fs::path(argv[0]).filename().string();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto save = [&] { std::ofstream(file, std::ios::trunc) << players.dump(); };
  const auto known = [&](const std::string& name) { return players.contains(name) && players[name].is_object(); };

  if (tool == "pgrep" && args.size() == 2 && args[0] == "-x")
    return known(args[1]) && players[args[1]].value("running", false) ? 0 : 1;
  if (tool == "open" && args.size() == 2 && args[0] == "-a" && known(args[1])) {
    if (players[args[1]].value("launches", true)) players[args[1]]["running"] = true;
    save();
    return 0;
  }
  if (tool != "osascript" || args.size() != 2 || args[0] != "-e") return std::nullopt;
  const std::string& script = args[1];
  if (script.starts_with("set volume output volume ")) {
    players["system_volume"] = std::stoi(script.substr(25));
    save();
    return 0;
  }
  const auto named = script.find("tell application \"");
  if (named == std::string::npos) return std::nullopt;
  const std::string app = script.substr(named + 18, script.find('"', named + 18) - named - 18);
  if (!known(app)) return std::nullopt;
  json& p = players[app];
  sleep_ms(p.value("answer_ms", 0));
  if (!p.value("running", false) || p.contains("error")) {
    write_all(2, p.value("error", app + " is not running\n"));
    return 1;
  }
  const std::string state = p.value("state", "stopped");
  const auto play = [&] {
    const int left = p.value("plays_after", 0);
    if (left > 0) p["plays_after"] = left - 1;
    else p["state"] = "playing";
  };
  const auto has = [&](std::string_view part) { return script.find(part) != std::string::npos; };
  std::string out;
  if (has("set st to player state as string")) {
    out = state;
    if (state == "playing" || state == "paused") out += "\x1F" + p.value("track", "") + "\x1F" + p.value("artist", "");
  } else if (has("ASCII character 30")) {
    const std::string sep = "\x1E";
    if (state != "stopped") {
      out = p.value("track", "") + sep + p.value("artist", "") + sep + p.value("album", "") + sep +
            p.value("artwork", "") + sep + state + sep + p.value("position", json(0)).dump() + sep +
            p.value("duration", json(0)).dump();
    }
  } else if (has("to get sound volume")) {
    const json volume = p.value("volume", json(100));
    out = volume.is_string() ? volume.get<std::string>() : volume.dump();  // a text as the player would print it
  } else if (const auto at = script.find("to set sound volume to "); at != std::string::npos) {
    p["volume"] = std::stoll(script.substr(at + 23));
  } else if (has("set found to false")) {
    const bool finds = p.value("search_finds", true);
    if (finds) play();
    out = finds ? "true" : "false";
  } else if (has(" to play track ") || script.ends_with(" to play")) {
    play();
  } else if (script.ends_with(" to pause")) {
    p["state"] = "paused";
  }
  save();
  write_all(1, out + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The path execve was given: the root is the folder above it that holds the scenario.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): getauxval hands the pointer over as an integer
  const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  fs::path root = started ? fs::path(started).parent_path() : fs::path();
  while (!root.empty() && root != root.root_path() && !fs::exists(root / "fake-scenario.json"))
    root = root.parent_path();
  json scenario;
  {
    std::ifstream in(root / "fake-scenario.json");
    if (!in) {
      write_all(2, "fake tool: no scenario\n");
      return 97;
    }
    scenario = json::parse(in);
  }
  for (const auto& c : scenario.value("cases", json::array())) {
    const bool program = !c.contains("program") || c["program"] == argv[0];
    bool arg = !c.contains("arg");
    for (int i = 1; i < argc && !arg; ++i) arg = c["arg"] == argv[i];
    if (!program || !arg) continue;
    for (const auto& [key, value] : c.items()) scenario[key] = value;
    break;
  }

  json record = {{"argv", json::array()},
                 {"fds", open_fds()},
                 {"stdin_is", link_of("/proc/self/fd/0")},
                 {"own_group", ::getpgrp() == ::getpid()},
                 {"grandchild", 0}};
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  if (scenario.value("editor", false)) {
    struct stat st {};
    const bool file = argc > 1 && ::stat(argv[argc - 1], &st) == 0 && S_ISREG(st.st_mode);
    record["file_bytes"] = file ? static_cast<int64_t>(st.st_size) : -1;
  }
  record["stdin"] = read_stdin();

  if (scenario.contains("grandchild")) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (scenario["grandchild"] == "session") ::setsid();
      if (scenario.value("grandchild_quiet", false)) {
        const shell::UniqueFd null(::open("/dev/null", O_WRONLY));
        ::dup2(null.get(), 1);
        ::dup2(null.get(), 2);
      }
      sleep_ms(scenario.value("grandchild_ms", 30000));
      append_record(root, {{"ended", ::getpid()}});
      ::_exit(0);
    }
    record["grandchild"] = child;
  }
  append_record(root, record);
  if (const auto code = play_players(root, argc, argv)) return *code;

  write_all(1, scenario.value("stdout", ""));
  write_all(2, scenario.value("stderr", ""));
  write_all(1, from_hex(scenario.value("stdout_hex", "")));
  write_all(2, from_hex(scenario.value("stderr_hex", "")));
  size_t out_left = scenario.value("stdout_bytes", size_t{0});
  size_t err_left = scenario.value("stderr_bytes", size_t{0});
  while (out_left > 0 || err_left > 0) {
    constexpr size_t turn = 64 * 1024;
    const size_t o = std::min(out_left, turn), e = std::min(err_left, turn);
    write_all(1, std::string(o, 'o'));
    write_all(2, std::string(e, 'e'));
    out_left -= o;
    err_left -= e;
  }
  if (scenario.value("echo_args", false))
    for (int i = 1; i < argc; ++i) write_all(1, std::string(argv[i]) + "\n");

  sleep_ms(scenario.value("sleep_ms", 0));
  if (scenario.contains("signal")) ::raise(scenario["signal"].get<int>());
  return scenario.value("exit", 0);
}
