// One microphone capture: a thread of its own that opens the default input
// device, turns its buffers into chunks and sends them to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/ports.h"
#include "shell/result.h"

namespace mic {

struct Capture;

// Where a capture's output goes.
struct CaptureLink {
  // Sends one chunk; false once the page channel is gone. Chunks of one
  // capture are sent in order from its thread.
  std::function<bool(std::vector<uint8_t>)> send;
  // The capture ended by itself (the device went away, the page channel
  // failed), not by its handle. From the capture's thread.
  std::function<void(const Capture&)> ended;
};

// The handle of a running capture: stopping it, or dropping it, ends the
// capture, which then sends what it still holds.
struct MicHandle {
  explicit MicHandle(std::shared_ptr<Capture> capture) : capture(std::move(capture)) {}
  ~MicHandle() { stop(); }
  MicHandle(const MicHandle&) = delete;
  MicHandle& operator=(const MicHandle&) = delete;
  void stop();
  // Whether its capture has ended by itself.
  bool ended() const;
  std::shared_ptr<Capture> capture;
};

// The threads of captures. A stop does not wait for its capture's thread
// (the page goes on at once), so something must: the program's teardown
// ends them here before what they use goes away.
class CaptureThreads {
 public:
  CaptureThreads() = default;
  ~CaptureThreads() { end(); }
  CaptureThreads(const CaptureThreads&) = delete;
  CaptureThreads& operator=(const CaptureThreads&) = delete;

  // Runs `body` on a thread of its own for `capture`, joining threads that
  // have finished; fails once ended, or when no thread can be had.
  template <typename F>
  shell::Status run(std::shared_ptr<Capture> capture, F&& body) {
    std::lock_guard lock(mutex_);
    if (ended_) return shell::fail("the program is ending");
    join_finished();
    try {
      entries_.reserve(entries_.size() + 1);  // a thread that runs is never left unheld
      entries_.push_back({std::move(capture), std::thread(std::forward<F>(body))});
    } catch (const std::system_error& e) {
      return shell::fail(e.what());
    }
    return {};
  }
  // Stops every capture, sending nothing more and reporting no end, and
  // waits for their threads; later runs are refused.
  void end();

 private:
  struct Entry {
    std::shared_ptr<Capture> capture;
    std::thread thread;
  };
  void join_finished();
  std::mutex mutex_;
  std::vector<Entry> entries_;
  bool ended_ = false;
};

struct StartOptions {
  std::chrono::milliseconds ready_within{5000};
};

// Starts a capture on `input`'s default device, its thread among `threads`,
// and waits until samples flow: the handle, or the error text the page shows.
shell::Result<std::shared_ptr<MicHandle>> start(shell::AudioInput* input, CaptureLink link, CaptureThreads& threads,
                                                StartOptions options = {});

}  // namespace mic
