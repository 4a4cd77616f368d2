/*
 * Captures audio from the server's default source, making libpulse's asynchronous API look
 * blocking. One Connection, a context on a threaded main loop, is built by default_device(), kept
 * by the device it returns and then moved into the one stream that device can open. Calls from
 * outside take the loop's lock, start a request and wait; callbacks on the loop thread signal the
 * loop so that the waiter looks again. Audio and the loss of the input reach the caller's
 * callbacks on that same loop thread.
 */
#include "platform/linux/pulse_input.h"

#include <pulse/pulseaudio.h>

#include <string>

#include "shell/owned.h"

namespace linux_platform {

namespace {

// A threaded main loop with a connected context; everything else of one
// capture lives on it.
class Connection {
 public:
  // Blocks until the context is ready or has failed. The wait gives up the lock while it sleeps,
  // and each state change signals it to read the state again. An early return leaves ready_ false,
  // and running_ records whether the destructor has a thread to stop.
  Connection() : loop_(pa_threaded_mainloop_new()) {
    if (!loop_) return;
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop()), "Tembrolin"));
    if (!context_) return;
    pa_context_set_state_callback(
        context(), [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop());
    if (pa_context_connect(context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    if (pa_threaded_mainloop_start(loop()) < 0) return;
    running_ = true;
    Lock lock(loop());
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context());
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      pa_threaded_mainloop_wait(loop());
    }
  }
  // The loop thread stops before the context and the loop are released.
  ~Connection() {
    if (!running_) return;
    {
      Lock lock(loop());
      pa_context_set_state_callback(context(), nullptr, nullptr);
      pa_context_disconnect(context());
    }
    // Stopping joins the loop thread, which needs the lock to finish, so the lock is released by
    // the inner scope first.
    pa_threaded_mainloop_stop(loop());
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // For threads other than the loop's own. Callbacks already run with the lock held and must not
  // take it again.
  struct Lock {
    pa_threaded_mainloop* loop;
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
  };

  bool ready() const { return ready_; }
  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }
  std::string error() const { return context_ ? pa_strerror(pa_context_errno(context())) : "out of memory"; }

  // Runs `started` (under the lock) to its end; false when the server failed meanwhile.
  bool wait(pa_operation* started) {
    // Takes over the operation's reference; null means the request could not even be sent. True
    // says only that the operation ended on a live context, not that the server granted it, so
    // callers check their own results as well.
    const shell::Owned<pa_operation, pa_operation_unref> op(started);
    if (!op) return false;
    while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop());
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context()));
  }

 private:
  // The context is released before the loop it runs on.
  shell::Owned<pa_threaded_mainloop, pa_threaded_mainloop_free> loop_;
  shell::Owned<pa_context, pa_context_unref> context_;
  bool running_ = false;
  bool ready_ = false;
};

// Byte order is dropped, and 24-bit samples count as i24 whether packed in three bytes or held in
// four. The result describes the source and is not necessarily the layout that is captured.
std::optional<shell::SampleFormat> family(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return shell::SampleFormat::i16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return shell::SampleFormat::f32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return shell::SampleFormat::i32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return shell::SampleFormat::i24;
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:  // 8-bit codes
    case PA_SAMPLE_ULAW: return shell::SampleFormat::u8;
    default: return std::nullopt;
  }
}

// The capture format in this machine's byte order; the server converts.
pa_sample_format_t native_order(shell::SampleFormat f) {
  // Only i16 is captured as itself. Each other family, i24 and u8 included, arrives as 32-bit
  // float, four bytes per sample.
  return f == shell::SampleFormat::i16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
}

class PulseStream : public shell::InputStream {
 public:
  PulseStream(std::unique_ptr<Connection> c, shell::InputCallbacks callbacks)
      : callbacks_(std::move(callbacks)), connection_(std::move(c)) {}
  // The stream goes under the loop's lock; then the loop thread stops with
  // the connection, before the callbacks go.
  ~PulseStream() override {
    if (!stream_) return;
    Connection::Lock lock(connection_->loop());
    // The callbacks are cleared before disconnecting, because the terminated state that follows
    // would otherwise reach lost() and report a wanted close as an error.
    pa_stream_set_read_callback(stream(), nullptr, nullptr);
    pa_stream_set_state_callback(stream(), nullptr, nullptr);
    pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
    pa_stream_disconnect(stream());
    stream_.reset();
  }

  // Connects the record stream corked; done once it is ready.
  shell::Status open(const std::string& source, const shell::InputFormat& format) {
    Connection::Lock lock(connection_->loop());
    const pa_sample_spec spec{native_order(format.format), format.rate, static_cast<uint8_t>(format.channels)};
    if (!pa_sample_spec_valid(&spec)) return shell::fail("the format is not one the server takes");
    stream_.reset(pa_stream_new(connection_->context(), "Voice", &spec, nullptr));
    if (!stream_) return shell::fail(connection_->error());
    pa_stream_set_state_callback(stream(), on_state, this);
    pa_stream_set_read_callback(stream(), on_read, this);
    // Replaces the callback that Connection installed. This one signals the loop as well, so waits
    // still wake, and it also reports a server that goes away during capture.
    pa_context_set_state_callback(connection_->context(), on_context, this);
    // Buffers of 20 ms: the server's default would hold seconds.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // The size follows the format: at 48000 Hz, mono, 32-bit float, 20 ms is 960 frames or 3840
    // bytes. The fields set below it matter to playback only.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // Corked means no audio flows before start(). With DONT_MOVE the server ends the stream when
    // its source disappears instead of moving it to another one, and that end is what lost()
    // reports.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream(), source.c_str(), &attr, flags) < 0) return shell::fail(connection_->error());
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream());
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return shell::fail(connection_->error());
      pa_threaded_mainloop_wait(connection_->loop());
    }
  }

  shell::Status start() override {
    Connection::Lock lock(connection_->loop());
    // Uncorks the stream. on_success only wakes this wait, so the stream's state is checked
    // separately afterwards.
    if (!connection_->wait(pa_stream_cork(stream(), 0, on_success, connection_->loop())))
      return shell::fail(connection_->error());
    if (pa_stream_get_state(stream()) != PA_STREAM_READY) return shell::fail(connection_->error());
    // Set under the lock, so the callbacks see it in order: earlier failures are returned by
    // open() or start(), later ones go through lost().
    started_ = true;
    return {};
  }

 private:
  static void on_success(pa_stream*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    pa_threaded_mainloop_signal(me->connection_->loop(), 0);
    if (me->started_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) me->lost();
  }
  static void on_context(pa_context* c, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    pa_threaded_mainloop_signal(me->connection_->loop(), 0);
    if (me->started_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) me->lost();
  }
  static void on_read(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0) return;
      // Zero bytes means the buffer is empty and there is nothing to drop. A hole has a size but
      // no data, and must still be dropped or the next peek would return it again.
      if (bytes == 0) return;
      if (data && me->callbacks_.data) me->callbacks_.data(data, bytes);  // no data: a hole, skipped
      pa_stream_drop(s);
    }
  }
  void lost() {
    // A dying server can fail both the stream and the context, so the flag keeps the caller to a
    // single error.
    if (reported_) return;
    reported_ = true;
    if (callbacks_.error) callbacks_.error("the input went away (" + connection_->error() + ")");
  }

  pa_stream* stream() const { return stream_.get(); }

  // Members are destroyed from the last to the first: the stream, then the connection with its
  // thread, then the callbacks that thread may call. The stream must not be destroyed from inside
  // one of those callbacks, as the loop thread cannot join itself.
  shell::InputCallbacks callbacks_;
  std::unique_ptr<Connection> connection_;
  shell::Owned<pa_stream, pa_stream_unref> stream_;
  bool started_ = false;
  bool reported_ = false;
};

class PulseDevice : public shell::InputDevice {
 public:
  PulseDevice(std::unique_ptr<Connection> c, std::string source, pa_sample_spec spec)
      : connection_(std::move(c)), source_(std::move(source)), spec_(spec) {}

  shell::Result<shell::InputFormat> default_format() override {
    if (!pa_sample_spec_valid(&spec_)) return shell::fail("the server describes " + source_ + " with no valid format");
    auto f = family(spec_.format);
    if (!f) return shell::fail("the server describes " + source_ + " with an unknown sample format");
    return shell::InputFormat{spec_.channels, spec_.rate, *f};
  }

  shell::Result<std::unique_ptr<shell::InputStream>> open(const shell::InputFormat& format,
                                                          shell::InputCallbacks callbacks) override {
    if (!connection_) return shell::fail("the device was opened already");
    // The connection moves into the stream, so the device is used up even when opening fails;
    // another try needs a new device from default_device().
    auto stream = std::make_unique<PulseStream>(std::move(connection_), std::move(callbacks));
    if (auto opened = stream->open(source_, format); !opened) return shell::fail(opened.error());
    return std::unique_ptr<shell::InputStream>(std::move(stream));
  }

 private:
  std::unique_ptr<Connection> connection_;
  std::string source_;
  pa_sample_spec spec_;
};

}  // namespace

std::unique_ptr<shell::InputDevice> PulseInput::default_device() {
  auto connection = std::make_unique<Connection>();
  if (!connection->ready()) return nullptr;  // no sound server: no microphone either

  // Filled by the callbacks on the loop thread while this function waits. It lives on this stack,
  // so each operation has to end before the function returns.
  struct Found {
    pa_threaded_mainloop* loop;
    std::string name;
    bool have = false;
    pa_sample_spec spec{};
  } found{connection->loop()};
  Connection::Lock lock(connection->loop());
  auto on_server = [](pa_context*, const pa_server_info* info, void* f) {
    auto* found = static_cast<Found*>(f);
    // The server info is valid only during the callback, so the name is copied.
    if (info && info->default_source_name) found->name = info->default_source_name;
    pa_threaded_mainloop_signal(found->loop, 0);
  };
  if (!connection->wait(pa_context_get_server_info(connection->context(), on_server, &found)) || found.name.empty())
    return nullptr;
  // Called once for the source and once more with `eol` set and no info; a name the server does
  // not know leaves `have` false.
  auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* f) {
    auto* found = static_cast<Found*>(f);
    if (info && !eol) {
      found->have = true;
      found->spec = info->sample_spec;
    }
    pa_threaded_mainloop_signal(found->loop, 0);
  };
  if (!connection->wait(
          pa_context_get_source_info_by_name(connection->context(), found.name.c_str(), on_source, &found)) ||
      !found.have)
    return nullptr;
  // The lock is released only after the connection has moved into the device. It holds the plain
  // loop pointer, which stays valid because the device now owns that loop.
  return std::make_unique<PulseDevice>(std::move(connection), found.name, found.spec);
}

}  // namespace linux_platform
