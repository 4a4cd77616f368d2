#include "src/mic.h"

#include <atomic>
#include <future>
#include <memory>

#include "src/mic_access.h"
#include "src/mic_log.h"
#include "src/startup.h"

namespace mic {

namespace {

Access& access_of(App& app) { return app.ports.mic_access ? *app.ports.mic_access : desktop_access(); }

// The prompt's answer, given at most once; an answer that never comes (the
// callback dropped unanswered) counts as refused.
struct PromptAnswer {
  std::promise<bool> promise;
  std::atomic<bool> given{false};
  void give(bool granted) {
    if (!given.exchange(true)) promise.set_value(granted);
  }
  ~PromptAnswer() { give(false); }
};

// Chunks go through the main thread, in order; a window whose page is gone
// fails the channel, and the capture then ends at its next chunk.
CaptureLink page_link(App& app, const shell::ChannelRef& channel) {
  auto alive = std::make_shared<std::atomic<bool>>(true);
  CaptureLink link;
  link.send = [&app, channel, alive](std::vector<uint8_t> bytes) {
    if (!alive->load()) return false;
    const bool posted = app.ports.main.post([&app, channel, alive, bytes = std::move(bytes)]() mutable {
      bool open = false;
      for (const auto& label : app.ports.pages.labels()) open = open || label == channel.label;
      if (!open) {
        alive->store(false);
        return;
      }
      app.bridge.send_channel(channel, std::move(bytes));
    });
    return posted;
  };
  link.ended = [&app](const Capture& capture) {
    // A capture that ended by itself must not look live: take its handle
    // back and tell the windows, unless a newer capture has replaced it.
    app.state().mic.with([&](std::shared_ptr<MicHandle>& held) {
      if (!held || held->capture.get() != &capture) return;
      held.reset();
      app.bridge.emit("vonu-listening", false);
    });
  };
  return link;
}

}  // namespace

std::string permission_status(App& app) {
  const auto status = access_of(app).status();
  if (!status) log("AVMediaTypeAudio missing");
  std::string word(status_word(status));
  log("mic permission status: " + word);
  return word;
}

std::string request_permission(App& app, std::chrono::milliseconds answer_within) {
  std::string status = permission_status(app);
  if (status == "granted") return status;
  if (status != "undetermined") {
    open_privacy_settings(app);
    return status;
  }
  auto answer = std::make_shared<PromptAnswer>();
  std::future<bool> granted = answer->promise.get_future();
  const bool posted = app.ports.main.post([&app, answer]() mutable {
    show_dashboard_window(app);  // the prompt shows over the dashboard
    log("mic: requesting access (system prompt)");
    access_of(app).request([answer](bool ok) { answer->give(ok); });
  });
  if (!posted) {
    log("mic: couldn't schedule permission request: the main loop has ended");
    return "undetermined";
  }
  answer.reset();  // from here only the prompt holds it
  bool ok = false;
  if (granted.wait_for(answer_within) == std::future_status::ready) ok = granted.get();
  log(std::string("mic: request answered granted=") + (ok ? "true" : "false"));
  return ok ? "granted" : permission_status(app);
}

shell::Status start_capture(App& app, const shell::ChannelRef& channel, StartOptions options) {
  AppState& state = app.state();
  // The running capture stops first; its handle is dropped outside the lock.
  auto previous = state.mic.with([](std::shared_ptr<MicHandle>& held) { return std::exchange(held, nullptr); });
  if (previous) previous->stop();
  previous.reset();

  auto started = start(app.ports.audio_input, page_link(app, channel), state.mic_threads, options);
  if (!started) return shell::fail(started.error());
  std::shared_ptr<MicHandle> handle = std::move(started).value();

  std::shared_ptr<MicHandle> replaced;
  state.mic.with([&](std::shared_ptr<MicHandle>& held) {
    replaced = std::exchange(held, handle);
    // Sent under the lock, so a capture ending by itself meanwhile cannot
    // have its "false" overtaken by this "true".
    app.bridge.emit("vonu-listening", true);
    if (handle->ended()) {
      held.reset();
      app.bridge.emit("vonu-listening", false);
    }
  });
  replaced.reset();  // an overlapping start's capture stops here
  return {};
}

void stop_capture(App& app) {
  auto held = app.state().mic.with([](std::shared_ptr<MicHandle>& h) { return std::exchange(h, nullptr); });
  if (held) held->stop();
  held.reset();
  app.bridge.emit("vonu-listening", false);
}

void end_captures(App& app) {
  // The threads end discarding first: a handle dropped before would stop its
  // capture without discarding, and the thread could still send a last chunk.
  app.state().mic_threads.end();
  app.state().mic.set(nullptr);  // quietly: the windows are going too
}

void open_privacy_settings(App& app) { access_of(app).open_settings(); }

}  // namespace mic
