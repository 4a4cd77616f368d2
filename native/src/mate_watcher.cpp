/*
 * Keeps the mascot page told where the pointer is relative to its window. A background thread
 * posts one pass at a time to the main thread, waits for the pass to store its answer, pauses that
 * long and posts the next. The pass reads pointer, frame and scale, and sends an event only when
 * the whole-pixel position or the inside state differs from the last one sent. A posted pass holds
 * Shared, which may therefore outlive the watcher.
 */
#include "src/mate_watcher.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "src/mate_placement.h"

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kMate = "mate";
constexpr milliseconds kPeriod{90};
constexpr milliseconds kIdlePeriod{500};  // mascot off or window missing
constexpr auto kReplaceEvery = std::chrono::seconds(2);

shell::json finite_or_null(double v) { return std::isfinite(v) ? shell::json(v) : shell::json(nullptr); }

}  // namespace

milliseconds mate_watcher_pass(App& app, const MateDesk& desk, WatchState& w) {
  if (!app.ports.windows.exists(kMate)) return kIdlePeriod;
  AppState& state = app.state();
  if (!state.settings.with([](Settings& s) { return s.mate_enabled; })) {
    w.sent = WatchState::Sent::none;  // so the first pass after switching on always reports
    return kIdlePeriod;
  }

  const auto now = desk.clock.now();
  // replaced starts at the time the watcher was made, so the first re-placement comes more than 2
  // s after that.
  if (now - w.replaced > kReplaceEvery) {
    w.replaced = now;
    place_mate(app, desk, false);
  }

  const auto pointer = desk.screen.pointer();
  const auto frame = desk.screen.outer_frame(kMate);
  const auto scale = desk.screen.scale_factor(kMate);
  if (!pointer || !frame || !scale) return kPeriod;

  const double f = *scale;
  // From physical pixels on the desktop to logical ones in the window: pointer 1100, frame 1000
  // and scale 2 give 50.
  const double lx = (pointer->first - frame->x) / f;
  const double ly = (pointer->second - frame->y) / f;
  // Written so that a NaN anywhere makes it false.
  const bool inside = lx >= 0 && lx < frame->width / f && ly >= 0 && ly < frame->height / f;
  const int32_t ix = round_to_i32(lx), iy = round_to_i32(ly);

  const bool was_inside = w.sent == WatchState::Sent::inside;
  // Compared in whole pixels, so a move from 50.1 to 50.4 sends nothing. The test for none is
  // needed because a first pointer outside at 0,0 would otherwise equal the initial state.
  if (w.sent == WatchState::Sent::none || ix != w.x || iy != w.y || inside != was_inside) {
    app.bridge.emit_to(std::string(kMate), "mate-cursor",
                       {{"inside", inside}, {"x", finite_or_null(lx)}, {"y", finite_or_null(ly)}});
    if (inside) {
      w.sent = WatchState::Sent::inside;
    } else {
      // A pass only ever turns pointer events off; entering the window does not turn them on here.
      set_mate_hit(app, false);
      w.sent = WatchState::Sent::outside;
    }
    w.x = ix;
    w.y = iy;
  }
  return kPeriod;
}

struct MateWatcher::Shared {
  Shared(App& app, MateDesk desk) : app(app), desk(desk), state{desk.clock.now()} {}
  App& app;
  MateDesk desk;
  WatchState state;  // touched only by the pass, one at a time
  std::mutex mutex;
  std::condition_variable_any wake;
  std::optional<milliseconds> answer;  // the pass's, under the mutex
  bool cancelled = false;              // main thread only
};

MateWatcher::MateWatcher(App& app, MateDesk desk)
    : shared_(std::make_shared<Shared>(app, desk)), thread_(&MateWatcher::run, shared_) {}

MateWatcher::~MateWatcher() {
  shared_->cancelled = true;  // a pass still queued on the main thread does nothing
  thread_.request_stop();
  // The main thread blocks here, so a pass the thread is waiting for cannot run; the stop request
  // is what ends that wait.
  thread_.join();
}

void MateWatcher::run(const std::stop_token& stop, std::shared_ptr<Shared> shared) {
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(shared->mutex);
      // Cleared before posting, or the previous pass's answer would end the wait below at once.
      shared->answer.reset();
    }
    const bool posted = shared->app.ports.main.post([shared] {
      if (shared->cancelled) return;
      const milliseconds next = mate_watcher_pass(shared->app, shared->desk, shared->state);
      std::lock_guard lock(shared->mutex);
      shared->answer = next;
      shared->wake.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    milliseconds wait = kIdlePeriod;  // the main loop is gone or not answering
    if (posted) {
      // False means that the stop came before an answer.
      if (!shared->wake.wait(lock, stop, [&] { return shared->answer.has_value(); })) return;
      wait = *shared->answer;
    }
    // The predicate stays false, so a notify cannot shorten the pause; only the time running out
    // or a stop request ends it.
    shared->wake.wait_for(lock, stop, wait, [] { return false; });
  }
}
