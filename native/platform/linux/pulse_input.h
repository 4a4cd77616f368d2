// The default input of the PulseAudio server (PipeWire serves the same
// protocol), captured on the client library's own thread.
#pragma once

#include "shell/ports.h"

namespace linux_platform {

class PulseInput : public shell::AudioInput {
 public:
  // The server of the environment (PULSE_SERVER, else the user's own).
  std::unique_ptr<shell::InputDevice> default_device() override;
};

}  // namespace linux_platform
