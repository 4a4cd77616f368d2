// The main thread on the GLib default main context.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/ports.h"

namespace gtkshell {

class GlibMainThread : public shell::MainThread {
 public:
  // Construct on the thread that runs the main loop.
  GlibMainThread();
  ~GlibMainThread() override;
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  bool post(std::function<void()> fn) override;
  bool is_main() const override;
  void request_exit(int status) override;

  // What request_exit runs on the main thread, once (ends the loop).
  void set_exit_handler(std::function<void()> on_exit) { on_exit_ = std::move(on_exit); }
  int exit_status() const { return status_.load(); }
  // From here on post() refuses: the loop has ended.
  void close();

 private:
  static int drain(void* self);

  const std::thread::id main_id_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned source_ = 0;  // the pending wake-up, 0 when none
  bool closed_ = false;
  std::atomic<int> status_{0};
  bool exiting_ = false;  // main thread only
  std::function<void()> on_exit_;
};

}  // namespace gtkshell
