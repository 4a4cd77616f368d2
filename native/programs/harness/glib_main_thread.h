// MainThread on the GLib default main context. Posted closures run from
// one queue, so they keep posting order whatever the source priorities.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/owned.h"
#include "shell/ports.h"

namespace harness {

class GlibMainThread : public shell::MainThread {
 public:
  GlibMainThread();

  bool post(std::function<void()> fn) override;
  bool is_main() const override;
  void request_exit(int status) override;

  // Runs the loop until request_exit; returns the status it was given.
  int run();

 private:
  static gboolean drain(gpointer self);

  shell::Owned<GMainLoop, g_main_loop_unref> loop_;
  std::thread::id main_id_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
  int status_ = 0;
};

}  // namespace harness
