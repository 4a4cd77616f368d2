/*
 * Closures posted from any thread wait in a mutex-guarded queue, and one idle source on the
 * default main context runs them in posting order. The scheduled flag keeps that source single.
 * The closed flag, set by the first exit request or when the loop ends, makes later posts fail.
 */
#include "programs/harness/glib_main_thread.h"

namespace harness {

GlibMainThread::GlibMainThread() : loop_(g_main_loop_new(nullptr, FALSE)), main_id_(std::this_thread::get_id()) {}

bool GlibMainThread::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GlibMainThread::drain, this, nullptr);
  }
  return true;
}

// Runs what was queued when it started, so closures that post again
// cannot starve the sockets.
gboolean GlibMainThread::drain(gpointer data) {
  auto* self = static_cast<GlibMainThread*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    // Taking the whole queue under the lock lets the closures run unlocked, so one of them can
    // call post or request_exit without deadlocking on mutex_.
    batch.swap(self->queue_);
  }
  for (auto& fn : batch) {
    {
      std::lock_guard lock(self->mutex_);
      if (self->closed_) break;
    }
    fn();
  }
  std::lock_guard lock(self->mutex_);
  if (self->queue_.empty() || self->closed_) {
    // From here the next post has to add a new source; while the flag was true, posts relied on
    // this one.
    self->scheduled_ = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

bool GlibMainThread::is_main() const { return std::this_thread::get_id() == main_id_; }

void GlibMainThread::request_exit(int status) {
  {
    std::lock_guard lock(mutex_);
    // The first request fixes the status; a later one changes nothing.
    if (closed_) return;
    closed_ = true;
    status_ = status;
  }
  // From the loop itself, so a request made before the loop runs still counts.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop_.get()), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
}

int GlibMainThread::run() {
  g_main_loop_run(loop_.get());
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  return status_;
}

}  // namespace harness
