// Fakes of every port, recording what the core asked of them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/ports.h"

namespace fakes {

// A main loop the test steps by hand. The test's own thread is "main".
struct MainThread : shell::MainThread {
  std::deque<std::function<void()>> queue;
  std::thread::id main_id = std::this_thread::get_id();
  std::vector<int> exits;
  std::mutex mutex;
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(fn));
    return true;
  }
  bool is_main() const override { return std::this_thread::get_id() == main_id; }
  void request_exit(int status) override { exits.push_back(status); }
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }
};

struct Windows : shell::Windows {
  std::vector<std::string> ops;  // "show dashboard", "focus dashboard", ...
  std::map<std::string, bool, std::less<>> visible;
  std::vector<std::string> labels{"dashboard", "mate"};
  void log(const char* op, std::string_view label) { ops.push_back(std::string(op) + " " + std::string(label)); }
  bool exists(std::string_view label) const override {
    for (auto& l : labels)
      if (l == label) return true;
    return false;
  }
  bool is_visible(std::string_view label) const override {
    auto it = visible.find(label);
    return it != visible.end() && it->second;
  }
  void show(std::string_view l) override {
    log("show", l);
    visible[std::string(l)] = true;
  }
  void hide(std::string_view l) override {
    log("hide", l);
    visible[std::string(l)] = false;
  }
  void focus(std::string_view l) override { log("focus", l); }
  void unminimize(std::string_view l) override { log("unminimize", l); }
  void close(std::string_view l) override { log("close", l); }
  void set_size(std::string_view l, int, int) override { log("set_size", l); }
  void set_position(std::string_view l, int, int) override { log("set_position", l); }
  void set_ignore_cursor(std::string_view l, bool) override { log("set_ignore_cursor", l); }
  void request_attention(std::string_view l, bool) override { log("request_attention", l); }
  void set_theme(std::string_view l, std::optional<std::string> t) override {
    ops.push_back("set_theme " + std::string(l) + " " + t.value_or("none"));
  }
  void set_background_color(std::string_view l, std::optional<shell::Rgba>) override { log("set_background_color", l); }
  void set_effects(std::string_view l, const std::vector<std::string>&) override { log("set_effects", l); }
  void start_dragging(std::string_view l) override { log("start_dragging", l); }
};

struct Pages : shell::Pages {
  std::vector<std::string> open{"dashboard", "mate"};
  std::vector<std::pair<std::string, std::string>> delivered;  // label, message
  void deliver(std::string_view label, const std::string& message) override {
    delivered.emplace_back(std::string(label), message);
  }
  std::vector<std::string> labels() const override { return open; }
};

struct Launcher : shell::Launcher {
  std::vector<std::string> opened;
  bool open_url(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

}  // namespace fakes
