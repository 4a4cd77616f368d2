#include "shell/executor.h"

namespace shell {

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::push(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping wins over a non-empty queue: tasks not yet taken are dropped, and the destructor
      // waits only for those already running.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so a task may push more work.
    task();
  }
}

PoolExecutor::PoolExecutor(unsigned workers, unsigned blocking) : workers_(workers), blocking_(blocking) {}

static bool run_front(std::deque<std::function<void()>>& queue) {
  if (queue.empty()) return false;
  auto task = std::move(queue.front());
  queue.pop_front();
  task();
  return true;
}

bool ManualExecutor::run_one() { return run_front(tasks); }
bool ManualExecutor::run_one_blocking() { return run_front(blocking); }
void ManualExecutor::run_all() {
  // A blocking task runs only when the ordinary queue is empty, and work queued meanwhile is
  // picked up too.
  while (run_one() || run_one_blocking()) {
  }
}

}  // namespace shell
