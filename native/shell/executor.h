// Where asynchronous command bodies run: a worker pool, and a separate pool
// for blocking work (external programs, prompts, starting the microphone).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
};

// A fixed set of threads taking tasks from one queue, in order.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void push(std::function<void()> task);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class PoolExecutor : public Executor {
 public:
  PoolExecutor(unsigned workers, unsigned blocking);
  void spawn(std::function<void()> task) override { workers_.push(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { blocking_.push(std::move(task)); }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

// Tests step its queues by hand, so races are forced in a chosen order.
class ManualExecutor : public Executor {
 public:
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { blocking.push_back(std::move(task)); }
  // Runs the oldest queued task; false when there is none.
  bool run_one();
  bool run_one_blocking();
  void run_all();
  std::deque<std::function<void()>> tasks;
  std::deque<std::function<void()>> blocking;
};

}  // namespace shell
