#include "src/mic_capture.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "src/mic_log.h"
#include "src/mic_pipeline.h"

namespace mic {

// What the handle, the audio callbacks and the capture thread share: the
// sample queue (unbounded, so the audio callback never waits) and the stop
// and loss signals.
struct Capture {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::vector<float>> blocks;
  bool stop = false;
  bool discard = false;  // nobody took the capture: send nothing at all
  bool lost = false;     // the stream stopped delivering
  bool ended = false;    // ended by itself
  bool finished = false;  // its thread is done with everything but returning

  void push(std::vector<float> block) {
    {
      std::lock_guard lock(mutex);
      blocks.push_back(std::move(block));
    }
    wake.notify_one();
  }
  void signal(bool Capture::*flag) {
    {
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    wake.notify_one();
  }
};

void MicHandle::stop() {
  if (capture) capture->signal(&Capture::stop);
}

bool MicHandle::ended() const {
  std::lock_guard lock(capture->mutex);
  return capture->ended;
}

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
    ended_ = true;
    running.swap(entries_);
  }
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
void run_capture(std::shared_ptr<Capture> c, shell::AudioInput* input, CaptureLink link,
                 std::promise<std::string> ready) {
  FinishMark finish{*c};
  auto device = input ? input->default_device() : nullptr;
  if (!device) {
    ready.set_value("No microphone found.");
    return;
  }
  std::string why;
  const auto format = device->default_format(why);
  if (!format) {
    ready.set_value("Microphone unavailable: " + why);
    return;
  }
  if (format->rate == 0) {
    ready.set_value("Microphone unavailable: the device reports a sample rate of 0");
    return;
  }
  if (!is_supported(format->format)) {
    ready.set_value("Unsupported microphone format " + std::string(short_name(format->format)));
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
  auto stream = device->open(*format, std::move(callbacks), why);
  if (!stream) {
    ready.set_value("Couldn't open the microphone: " + why);
    return;
  }
  why = stream->start();
  if (!why.empty()) {
    stream.reset();
    ready.set_value("Couldn't start the microphone: " + why);
    return;
  }
  ready.set_value("");

  Chunker chunker(static_cast<double>(format->rate));
  bool channel_failed = false;
  bool stopped = false;
  for (;;) {
    std::vector<float> block;
    {
      std::unique_lock lock(c->mutex);
      c->wake.wait_for(lock, std::chrono::milliseconds(50),
                       [&] { return c->stop || c->lost || !c->blocks.empty(); });
      if (c->stop || c->lost) {
        stopped = c->stop;
        break;
      }
      if (c->blocks.empty()) continue;
      block = std::move(c->blocks.front());
      c->blocks.pop_front();
    }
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
  if (!stopped && !discard) {
    {
      std::lock_guard lock(c->mutex);
      c->ended = true;
    }
    if (link.ended) link.ended(*c);
  }
}

}  // namespace

std::variant<std::shared_ptr<MicHandle>, std::string> start(shell::AudioInput* input, CaptureLink link,
                                                            CaptureThreads& threads, StartOptions options) {
  auto capture = std::make_shared<Capture>();
  std::promise<std::string> ready;
  std::future<std::string> answer = ready.get_future();
  std::string why;
  try {
    auto body = [capture, input, link = std::move(link), ready = std::move(ready)]() mutable {
      run_capture(std::move(capture), input, std::move(link), std::move(ready));
    };
    if (!threads.run(capture, std::move(body))) why = "the program is ending";
  } catch (const std::system_error& e) {
    why = e.what();
  }
  if (!why.empty()) {
    why = "Couldn't start the microphone thread: " + why;
    log("mic start: " + why);
    return why;
  }

  std::string outcome;
  std::optional<std::string> failure;
  if (answer.wait_for(options.ready_within) != std::future_status::ready) {
    outcome = "timed out";
    failure = "The microphone didn't start in time.";
  } else {
    try {
      std::string error = answer.get();
      outcome = error.empty() ? "ok" : "error: " + error;
      if (!error.empty()) failure = error;
    } catch (const std::future_error&) {
      outcome = "the capture thread ended without reporting";
      failure = "The microphone didn't start in time.";
    }
  }
  log("mic start: " + outcome);
  if (failure) {
    // A thread that becomes ready later finds itself stopped and sends nothing.
    std::lock_guard lock(capture->mutex);
    capture->stop = capture->discard = true;
    capture->wake.notify_one();
    return *failure;
  }
  return std::make_shared<MicHandle>(std::move(capture));
}

}  // namespace mic
