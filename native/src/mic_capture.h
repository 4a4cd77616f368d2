// One microphone capture: a thread of its own that opens the default input
// device, turns its buffers into chunks and sends them to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "../shell/ports.h"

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

struct StartOptions {
  std::chrono::milliseconds ready_within{5000};
};

// Starts a capture on `input`'s default device and waits until samples flow:
// the handle, or the error text the page shows.
std::variant<std::shared_ptr<MicHandle>, std::string> start(shell::AudioInput* input, CaptureLink link,
                                                            StartOptions options = {});

}  // namespace mic
