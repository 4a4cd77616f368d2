// The microphone commands: the permission, the capture that streams to a
// page's data channel, and "vonu-listening".
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "shell/result.h"
#include "src/app.h"
#include "src/mic_capture.h"

namespace mic {

// The permission word, logged. Any thread.
std::string permission_status(App& app);

// The permission after asking when undecided (the dashboard in front), or
// after sending the user to the settings when refused. Blocking: waits up to
// `answer_within` for the prompt's answer.
std::string request_permission(App& app, std::chrono::milliseconds answer_within = std::chrono::seconds(120));

// Stops any capture and starts one that sends its chunks on `channel`, or
// fails with the error text. Blocking: waits for the device.
shell::Status start_capture(App& app, const shell::ChannelRef& channel, StartOptions options = {});

// Stops the capture, if any, and tells every window that nobody listens. Main thread.
void stop_capture(App& app);

void open_privacy_settings(App& app);

// Stops every capture, sending nothing more, and waits for their threads;
// later starts fail. For the program's teardown, once no command runs.
void end_captures(App& app);

}  // namespace mic
