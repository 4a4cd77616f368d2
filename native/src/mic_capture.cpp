/*
 * Runs a capture on its own thread, which opens the device, cuts what the audio callbacks queue
 * into chunks and hands them to the link. The shared Capture carries sample blocks to that thread,
 * along with the flags that stop it. start() blocks until the thread reports through a promise
 * that the stream runs or why it can't. The thread then loops until a stop, a loss or a failed
 * send, releases the device and sends what is left unless told to discard. CaptureThreads joins it
 * later.
 */
#include "src/mic_capture.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "src/mic_log.h"
#include "src/mic_pipeline.h"

namespace mic {

// What the handle, the audio callbacks and the capture thread share: the
// sample queue (unbounded, so the audio callback never waits) and the stop
// and loss signals.
struct Capture {
  // Guards the queue and the flags. No flag is ever cleared, so a Capture serves a single run.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::vector<float>> blocks;
  bool stop = false;
  bool discard = false;   // nobody took the capture: send nothing at all
  bool lost = false;      // the stream stopped delivering
  bool ended = false;     // ended by itself
  bool finished = false;  // its thread is done with everything but returning

  void push(std::vector<float> block) {
    {
      std::lock_guard lock(mutex);
      blocks.push_back(std::move(block));
    }
    wake.notify_one();
  }
  // The flag is set under the mutex so that it can't slip in between the thread's check and its
  // sleep, which would lose the wake.
  void signal(bool Capture::*flag) {
    {
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    wake.notify_one();
  }
};

// Only raises the flag and returns; a second stop, as the destructor makes after an explicit one,
// changes nothing.
void MicHandle::stop() {
  if (capture) capture->signal(&Capture::stop);
}

bool MicHandle::ended() const {
  std::lock_guard lock(capture->mutex);
  return capture->ended;
}

// Call with mutex_ held, as run() does. A finished thread has only its return left, so the join is
// short, and it must come before the erase: destroying a joinable std::thread terminates the
// program.
void CaptureThreads::join_finished() {
  std::erase_if(entries_, [](Entry& e) {
    {
      std::lock_guard lock(e.capture->mutex);
      if (!e.capture->finished) return false;
    }
    e.thread.join();
    return true;
  });
}

void CaptureThreads::end() {
  std::vector<Entry> running;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step that empties the list, so no run() can add a thread that the
    // joins below would miss.
    ended_ = true;
    running.swap(entries_);
  }
  // All are told before the first is joined, so they wind down side by side.
  for (auto& e : running) {
    {
      std::lock_guard lock(e.capture->mutex);
      e.capture->stop = e.capture->discard = true;
    }
    e.capture->wake.notify_one();
  }
  for (auto& e : running) e.thread.join();
}

namespace {

// Marks the capture finished as the thread leaves, whichever way it leaves.
struct FinishMark {
  Capture& c;
  ~FinishMark() {
    std::lock_guard lock(c.mutex);
    c.finished = true;
  }
};

// The capture's thread, from opening the device to its last chunk.
void run_capture(std::shared_ptr<Capture> c, shell::AudioInput* input, const CaptureLink& link,
                 std::promise<shell::Status> ready) {
  // Declared first, hence destroyed last: by the time the capture counts as finished, the stream
  // and the device are gone.
  FinishMark finish{*c};
  auto device = input ? input->default_device() : nullptr;
  if (!device) {
    ready.set_value(shell::fail("No microphone found."));
    return;
  }
  const auto format = device->default_format();
  if (!format) {
    ready.set_value(shell::fail("Microphone unavailable: " + format.error()));
    return;
  }
  // A rate of 0 would give the resampler a step of 0, and the capture would run without ever
  // producing a chunk.
  if (format->rate == 0) {
    ready.set_value(shell::fail("Microphone unavailable: the device reports a sample rate of 0"));
    return;
  }
  if (!is_supported(format->format)) {
    ready.set_value(shell::fail("Unsupported microphone format " + std::string(short_name(format->format))));
    return;
  }
  shell::InputCallbacks callbacks;
  const shell::SampleFormat sample_format = format->format;
  const size_t channels = format->channels;
  // The audio layer's thread: convert, mix, queue; nothing that waits.
  callbacks.data = [c, sample_format, channels](const void* data, size_t bytes) {
    c->push(mono_f32(to_f32(sample_format, data, bytes), channels));
  };
  callbacks.error = [c](const std::string& error) {
    std::cerr << "[mic] stream error: " << error << std::endl;
    c->signal(&Capture::lost);
  };
  auto opened = device->open(*format, std::move(callbacks));
  if (!opened) {
    ready.set_value(shell::fail("Couldn't open the microphone: " + opened.error()));
    return;
  }
  std::unique_ptr<shell::InputStream> stream = std::move(opened).value();
  if (auto started = stream->start(); !started) {
    // The device is released before the caller hears of the failure.
    stream.reset();
    ready.set_value(shell::fail("Couldn't start the microphone: " + started.error()));
    return;
  }
  ready.set_value(shell::Status{});

  Chunker chunker(static_cast<double>(format->rate));
  bool channel_failed = false;
  bool stopped = false;
  for (;;) {
    std::vector<float> block;
    {
      std::unique_lock lock(c->mutex);
      c->wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return c->stop || c->lost || !c->blocks.empty(); });
      // A stop or loss goes ahead of queued blocks; those stay in the queue for the drain below.
      if (c->stop || c->lost) {
        stopped = c->stop;
        break;
      }
      if (c->blocks.empty()) continue;
      block = std::move(c->blocks.front());
      c->blocks.pop_front();
    }
    // Sent with the mutex released, so a slow link doesn't hold up the audio callback.
    if (auto chunk = chunker.push(block); chunk && !link.send(std::move(*chunk))) {
      channel_failed = true;
      break;
    }
  }
  stream.reset();  // releases the device; no callback runs after this

  // What the device delivered before the stop still belongs to the turn.
  std::deque<std::vector<float>> left;
  bool discard;
  {
    std::lock_guard lock(c->mutex);
    // Taken after the stream is gone, so no block can arrive behind it. The same chunker goes on,
    // so the samples join without a gap.
    left.swap(c->blocks);
    discard = c->discard;
  }
  if (!discard && !channel_failed) {
    for (auto& block : left) {
      if (auto chunk = chunker.push(block); chunk && !link.send(std::move(*chunk))) {
        channel_failed = true;
        break;
      }
    }
    if (!channel_failed)
      if (auto rest = chunker.rest()) link.send(std::move(*rest));
  }
  // The flag goes up before the link is told. If the capture dies before start_capture() has
  // stored its handle, link.ended finds no match and does nothing, and start_capture() then sees
  // ended() and sends the "false" itself.
  if (!stopped && !discard) {
    {
      std::lock_guard lock(c->mutex);
      c->ended = true;
    }
    // Called without the mutex: the link may drop the handle, whose destructor locks it again
    // through stop().
    if (link.ended) link.ended(*c);
  }
}

}  // namespace

shell::Result<std::shared_ptr<MicHandle>> start(shell::AudioInput* input, CaptureLink link, CaptureThreads& threads,
                                                StartOptions options) {
  auto capture = std::make_shared<Capture>();
  std::promise<shell::Status> ready;
  std::future<shell::Status> answer = ready.get_future();
  // The thread keeps the raw input pointer, so the input must outlive it.
  auto body = [capture, input, link = std::move(link), ready = std::move(ready)]() mutable {
    run_capture(std::move(capture), input, link, std::move(ready));
  };
  if (auto running = threads.run(capture, std::move(body)); !running) {
    const std::string why = "Couldn't start the microphone thread: " + running.error();
    log("mic start: " + why);
    return shell::fail(why);
  }

  std::string outcome;
  shell::Status started;
  if (answer.wait_for(options.ready_within) != std::future_status::ready) {
    outcome = "timed out";
    started = shell::fail("The microphone didn't start in time.");
  } else {
    // get() throws if the promise was destroyed without a value.
    try {
      started = answer.get();
      outcome = started ? "ok" : "error: " + started.error();
    } catch (const std::future_error&) {
      outcome = "the capture thread ended without reporting";
      started = shell::fail("The microphone didn't start in time.");
    }
  }
  log("mic start: " + outcome);
  if (!started) {
    // A thread that becomes ready later finds itself stopped and sends nothing.
    std::lock_guard lock(capture->mutex);
    capture->stop = capture->discard = true;
    capture->wake.notify_one();
    return shell::fail(started.error());
  }
  return std::make_shared<MicHandle>(std::move(capture));
}

}  // namespace mic
