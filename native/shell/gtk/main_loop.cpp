#include "shell/gtk/main_loop.h"

#include <glib.h>

namespace gtkshell {

GlibMainThread::GlibMainThread() : main_id_(std::this_thread::get_id()) {}

GlibMainThread::~GlibMainThread() { close(); }

void GlibMainThread::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    if (source_) g_source_remove(source_);
    source_ = 0;
  }
  // Destroyed outside the lock: a closure's destructor may try to post.
}

// One idle source per batch, not per closure: a burst of answers from the
// workers costs one wake-up of the loop, and the deque keeps posting order.
bool GlibMainThread::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(fn));
  if (!source_) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GlibMainThread::drain, this, nullptr);
  return true;
}

int GlibMainThread::drain(void* data) {
  auto* self = static_cast<GlibMainThread*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    self->source_ = 0;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

bool GlibMainThread::is_main() const { return std::this_thread::get_id() == main_id_; }

void GlibMainThread::request_exit(int status) {
  post([this, status] {
    if (exiting_) return;
    exiting_ = true;
    status_.store(status);
    if (on_exit_) on_exit_();
  });
}

}  // namespace gtkshell
