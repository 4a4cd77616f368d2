// The capture path against a real sound server: a private PulseAudio with a
// pipe source that the test feeds, through the adapter and the core alike.
#include "platform/linux/pulse_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>

#include "shell/unique_fd.h"
#include "tests/platform/servers.h"
#include "tests/result_text.h"
#include "src/mic_capture.h"
#include "src/mic_pipeline.h"

namespace {

using namespace std::chrono_literals;

struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> chunks;
  int ended = 0;
  size_t delivered = 0;  // bytes the stream handed over, where counted
  mic::CaptureLink link() {
    return {[this](std::vector<uint8_t> bytes) {
              std::lock_guard lock(mutex);
              chunks.push_back(std::move(bytes));
              changed.notify_all();
              return true;
            },
            [this](const mic::Capture&) {
              std::lock_guard lock(mutex);
              ++ended;
              changed.notify_all();
            }};
  }
  // The caller must hold the mutex. A condition passed to wait() already runs under it and may
  // call this directly. Two bytes make one sample.
  size_t samples_locked() const {
    size_t n = 0;
    for (auto& c : chunks) n += c.size() / 2;
    return n;
  }
  template <typename P>
  bool wait(P done, std::chrono::milliseconds within = 10s) {
    // Returns the last result of `done`, so false means the time ran out. `done` is called with
    // the mutex held and must not lock it again.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, within, [&] { return done(); });
  }
};

// The adapter under test, counting the bytes its streams deliver into `rx`:
// once that is all the source was fed, the capture holds every sample.
struct Counted : shell::AudioInput {
  shell::AudioInput& input;
  Received& rx;
  Counted(shell::AudioInput& input, Received& rx) : input(input), rx(rx) {}

  struct Device : shell::InputDevice {
    std::unique_ptr<shell::InputDevice> device;
    Received& rx;
    Device(std::unique_ptr<shell::InputDevice> device, Received& rx) : device(std::move(device)), rx(rx) {}
    shell::Result<shell::InputFormat> default_format() override { return device->default_format(); }
    shell::Result<std::unique_ptr<shell::InputStream>> open(const shell::InputFormat& format,
                                                            shell::InputCallbacks callbacks) override {
      callbacks.data = [data = std::move(callbacks.data), &rx = rx](const void* bytes, size_t n) {
        data(bytes, n);
        std::lock_guard lock(rx.mutex);
        rx.delivered += n;
        rx.changed.notify_all();
      };
      return device->open(format, std::move(callbacks));
    }
  };
  std::unique_ptr<shell::InputDevice> default_device() override {
    auto device = input.default_device();
    return device ? std::make_unique<Device>(std::move(device), rx) : nullptr;
  }
};

struct Feed {
  const char* format;  // as the pipe source names it
  unsigned rate, channels;
};

class PulseCapture : public ::testing::TestWithParam<Feed> {};

// One second of a 440 Hz tone, louder on the left, as the source's bytes.
std::vector<uint8_t> tone(const Feed& feed, std::vector<float>& as_floats) {
  // `as_floats` gets the same samples in the same interleaved order as the bytes, so the expected
  // result can be computed without decoding them.
  std::vector<uint8_t> bytes;
  for (unsigned k = 0; k < feed.rate; ++k) {
    const double s = std::sin(2 * std::numbers::pi * 440.0 * k / feed.rate);
    for (unsigned ch = 0; ch < feed.channels; ++ch) {
      // Unequal channels make the mix tell: the average peaks at 0.45, so taking just one channel,
      // or the sum, would give other samples.
      const double v = (ch == 0 ? 0.6 : 0.3) * s;
      if (std::strcmp(feed.format, "s16le") == 0) {
        // The float is made from the rounded integer, not from `v`, so the expected values carry
        // the same rounding as the bytes sent.
        const auto i = static_cast<int16_t>(std::lround(v * 32767));
        bytes.push_back(static_cast<uint8_t>(i & 0xFF));
        bytes.push_back(static_cast<uint8_t>((i >> 8) & 0xFF));
        as_floats.push_back(mic::from_i16(i));
      } else {
        const auto f = static_cast<float>(v);
        uint8_t b[4];
        // This copies the machine's own byte order, which matches the float32le source on a
        // little-endian processor.
        std::memcpy(b, &f, 4);
        bytes.insert(bytes.end(), b, b + 4);
        as_floats.push_back(f);
      }
    }
  }
  return bytes;
}

TEST_P(PulseCapture, TheDefaultSourceArrivesAsExact16kHzMonoChunks) {
  const Feed feed = GetParam();
  const auto fifo = std::filesystem::temp_directory_path() / ("tembrolin-mic-" + std::to_string(::getpid()) + ".fifo");
  servers::Pulse pulse({"module-pipe-source source_name=mic file=" + fifo.string() + " format=" + feed.format +
                        " rate=" + std::to_string(feed.rate) + " channels=" + std::to_string(feed.channels)});
  linux_platform::PulseInput pulse_input;
  Received rx;
  Counted input{pulse_input, rx};
  mic::CaptureThreads threads;  // joined before what the capture uses goes
  auto started = mic::start(&input, rx.link(), threads);
  ASSERT_TRUE(started) << started.error();
  auto handle = std::move(started).value();

  std::vector<float> floats;
  const auto bytes = tone(feed, floats);
  shell::UniqueFd fd(::open(fifo.c_str(), O_WRONLY));
  ASSERT_TRUE(fd);
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  fd.reset();

  mic::Resampler r{feed.rate / 16000.0};
  std::vector<int16_t> out;
  r.push(mic::mono_f32(floats, feed.channels), out);
  const std::vector<uint8_t> expected = mic::chunk_bytes(out);
  // Stopped once the whole tone is in the capture: what it holds then goes out too.
  ASSERT_TRUE(rx.wait([&] { return rx.delivered >= bytes.size(); })) << rx.delivered << " of " << bytes.size();
  handle.reset();
  ASSERT_TRUE(rx.wait([&] { return rx.samples_locked() >= out.size(); }))
      << rx.samples_locked() << " of " << out.size();

  std::lock_guard lock(rx.mutex);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < rx.chunks.size(); ++i) {
    if (i + 1 < rx.chunks.size()) {
      EXPECT_GE(rx.chunks[i].size(), 2 * mic::kChunkSamples) << i;
    }
    joined.insert(joined.end(), rx.chunks[i].begin(), rx.chunks[i].end());
  }
  EXPECT_EQ(joined.size(), expected.size());
  EXPECT_TRUE(joined == expected) << "the captured samples differ from the source's";
  EXPECT_EQ(rx.ended, 0);
  // And it is still the tone: 880 zero crossings in a second.
  int crossings = 0;
  for (size_t i = 1; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
  EXPECT_NEAR(crossings, 880, 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseCapture, ::testing::Values(Feed{"s16le", 48000, 2}, Feed{"float32le", 44100, 1}),
                         [](const auto& info) {
                           return std::string(info.param.format) + "_" + std::to_string(info.param.rate);
                         });

TEST(PulseInput, NoSourceIsNoMicrophone) {
  servers::Pulse pulse({});
  linux_platform::PulseInput input;
  Received rx;
  mic::CaptureThreads threads;
  auto started = mic::start(&input, rx.link(), threads);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No microphone found.");
}

TEST(PulseInput, NoServerIsNoMicrophone) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/tembrolin-no-server", 1);
  linux_platform::PulseInput input;
  Received rx;
  mic::CaptureThreads threads;
  auto started = mic::start(&input, rx.link(), threads);
  ::unsetenv("PULSE_SERVER");
  EXPECT_EQ(failure_of(started), "No microphone found.");
}

TEST(PulseInput, ASourceUnloadedMidCaptureEndsTheCapture) {
  const auto fifo = std::filesystem::temp_directory_path() / ("tembrolin-lost-" + std::to_string(::getpid()) + ".fifo");
  servers::Pulse pulse(
      {"module-pipe-source source_name=mic file=" + fifo.string() + " format=s16le rate=16000 channels=1"});
  linux_platform::PulseInput input;
  Received rx;
  mic::CaptureThreads threads;
  auto started = mic::start(&input, rx.link(), threads);
  ASSERT_TRUE(started) << started.error();
  auto handle = std::move(started).value();
  shell::UniqueFd fd(::open(fifo.c_str(), O_WRONLY));
  const std::vector<uint8_t> silence(2 * 2000, 0);
  ASSERT_EQ(::write(fd.get(), silence.data(), silence.size()), static_cast<ssize_t>(silence.size()));
  ASSERT_TRUE(rx.wait([&] { return !rx.chunks.empty(); }));

  testing::internal::CaptureStderr();
  ASSERT_EQ(pulse.pactl({"unload-module", "module-pipe-source"}), 0);
  const bool ended = rx.wait([&] { return rx.ended > 0; });
  const std::string err = testing::internal::GetCapturedStderr();
  fd.reset();
  EXPECT_TRUE(ended);
  EXPECT_NE(err.find("[mic] stream error: "), std::string::npos) << err;
  EXPECT_TRUE(handle->ended());
}

}  // namespace
