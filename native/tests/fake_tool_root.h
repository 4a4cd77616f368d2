// A folder standing in for the Mac's root during one test: the fake tool
// linked as each program the skills start, the scenario it follows and the
// starts it recorded. Each test has its own, so tests may run side by side.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "src/bridge_router.h"

struct FakeToolRoot {
  std::filesystem::path dir;

  // With `tools` false the root holds no programs at all.
  explicit FakeToolRoot(bool tools = true) {
    std::string path = (std::filesystem::temp_directory_path() / "tembrolin-tools-XXXXXX").string();
    if (!::mkdtemp(path.data())) throw std::runtime_error("no temporary folder");
    dir = path;
    if (tools) {
      for (std::string tool : {"/usr/bin/osascript", "/usr/bin/say", "/usr/bin/mdfind", "/usr/bin/mdls",
                               "/usr/bin/open", "/usr/bin/shortcuts", "/usr/sbin/scutil", "/usr/bin/pgrep"}) {
        const auto link = dir / tool.substr(1);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(TEMBROLIN_FAKE_TOOL, link);
      }
    }
    scenario(nlohmann::json::object());
  }
  FakeToolRoot(const FakeToolRoot&) = delete;
  FakeToolRoot& operator=(const FakeToolRoot&) = delete;
  ~FakeToolRoot() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string root() const { return dir.string(); }
  bridge::Runner runner() const { return bridge::runner_at(root()); }

  void scenario(const nlohmann::json& s) const { std::ofstream(dir / "fake-scenario.json") << s.dump(); }

  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir / "fake-calls.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // The music players' state (see fake_tool.cpp), set and read back.
  void players(const nlohmann::json& p) const { std::ofstream(dir / "fake-players.json") << p.dump(); }
  nlohmann::json players() const { return nlohmann::json::parse(std::ifstream(dir / "fake-players.json")); }

  void forget_calls() const { std::filesystem::remove(dir / "fake-calls.jsonl"); }
};

// The process is gone or a zombie, waiting at most a few seconds for it.
inline bool process_ended(int pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat.is_open()) return true;
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');  // the name may hold anything, up to the last ')'
    if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
