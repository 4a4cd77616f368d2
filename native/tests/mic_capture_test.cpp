/*
 * Runs the microphone capture against a fake audio device and checks the bytes, chunk sizes and
 * endings it produces. The device delivers blocks of samples, the capture mixes them to mono,
 * resamples them to 16 kHz and hands 16-bit chunks to a link, and Received stands at the far end
 * of that link. Because chunks arrive from another thread, tests wait on Received or on the
 * device's release before they judge. Full chunks hold 1600 samples; a shorter one goes out when a
 * capture stops or its device is lost.
 */
#include "src/mic_capture.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/fakes.h"
#include "src/mic_pipeline.h"

namespace {

using namespace std::chrono_literals;
using shell::SampleFormat;

// What a capture sent, as the page would receive it.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> chunks;
  int ended = 0;
  int accept = 1 << 30;  // sends that succeed before the channel fails

  // Both callbacks hold `this`, so a Received must stay alive and in place until the capture's
  // thread has finished with it.
  mic::CaptureLink link() {
    return {[this](std::vector<uint8_t> bytes) {
              std::lock_guard lock(mutex);
              // With accept at 1 the first send sees 1 and is stored, the second sees 0 and is
              // refused, which the capture takes as a failed channel.
              if (accept-- <= 0) return false;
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
  // Takes no lock, because wait_samples calls it with the mutex already held and a std::mutex
  // cannot be locked twice by one thread. Each sample is two bytes.
  size_t samples() {
    size_t n = 0;
    for (auto& c : chunks) n += c.size() / 2;
    return n;
  }
  bool wait_samples(size_t n) {
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so chunks that came earlier count as well;
    // after five seconds without enough samples the answer is false.
    return changed.wait_for(lock, 5s, [&] { return samples() >= n; });
  }
  bool wait_ended() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return ended > 0; });
  }
  std::vector<uint8_t> joined() {
    std::lock_guard lock(mutex);
    std::vector<uint8_t> all;
    for (auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
  }
};

// Interleaved stereo whose left and right differ, so mixing shows.
std::vector<float> stereo_block(size_t from, size_t frames) {
  std::vector<float> b;
  for (size_t k = 0; k < frames; ++k) {
    // Frame 480 gives 0.48 on the left and -0.24 on the right, a mean of 0.12. Passing the running
    // frame number as `from` keeps the ramp continuous from block to block.
    const float v = static_cast<float>((from + k) % 1000) / 1000.0f;
    b.push_back(v);
    b.push_back(-v / 2);
  }
  return b;
}

std::vector<uint8_t> expected_bytes(double rate, const std::vector<std::vector<float>>& interleaved, size_t channels) {
  // One resampler takes all blocks in turn, as a stream would, so block borders leave no seam. At
  // 48000 the ratio is 3 and 480 frames become 160 samples.
  mic::Resampler r{rate / 16000.0};
  std::vector<int16_t> out;
  for (const auto& b : interleaved) r.push(mic::mono_f32(b, channels), out);
  return mic::chunk_bytes(out);
}

TEST(MicCapture, EachFailedStepHasItsOwnAnswer) {
  auto err = [](fakes::AudioInput& in, shell::AudioInput* port = nullptr) {
    Received rx;
    mic::CaptureThreads threads;
    auto got = mic::start(port ? port : &in, rx.link(), threads, {1s});
    return got ? "started" : got.error();
  };
  {
    fakes::AudioInput in;
    in.has_device = false;
    EXPECT_EQ(err(in), "No microphone found.");
  }
  {
    Received rx;
    mic::CaptureThreads threads;
    // Having no audio port at all reads the same to the user as having no device.
    EXPECT_EQ(mic::start(nullptr, rx.link(), threads).error(), "No microphone found.");
  }
  {
    fakes::AudioInput in;
    in.format.reset();
    in.format_error = "the server went away";
    EXPECT_EQ(err(in), "Microphone unavailable: the server went away");
  }
  {
    fakes::AudioInput in;
    in.format = shell::InputFormat{1, 0, SampleFormat::f32};
    EXPECT_EQ(err(in), "Microphone unavailable: the device reports a sample rate of 0");
  }
  for (auto [format, name] :
       {std::pair{SampleFormat::i32, "I32"},
        {SampleFormat::u8, "U8"},
        {SampleFormat::f64, "F64"},
        {SampleFormat::i24, "I24"}}) {
    fakes::AudioInput in;
    in.format = shell::InputFormat{2, 48000, format};
    EXPECT_EQ(err(in), std::string("Unsupported microphone format ") + name);
    // The format is refused before a stream is opened, so there is nothing to release.
    EXPECT_EQ(in.streams, 0);
  }
  {
    fakes::AudioInput in;
    in.open_error = "busy";
    EXPECT_EQ(err(in), "Couldn't open the microphone: busy");
  }
  {
    fakes::AudioInput in;
    in.start_error = "corked";
    EXPECT_EQ(err(in), "Couldn't start the microphone: corked");
    // The stream was opened before its start failed, so it still has to be released.
    EXPECT_TRUE(in.wait_released(1));
  }
}

TEST(MicCapture, ADeviceTooLateToStartIsReleasedAndSendsNothing) {
  fakes::AudioInput in;
  // The fake holds the start until release_start, well past the 50 ms allowed below.
  in.hold_start = true;
  Received rx;
  mic::CaptureThreads threads;
  auto got = mic::start(&in, rx.link(), threads, {50ms});
  EXPECT_EQ(got.error(), "The microphone didn't start in time.");
  in.release_start();
  // 20 blocks come to 3200 samples, enough for two full chunks, so the silence checked below is
  // not just a chunk that never filled.
  for (int i = 0; i < 20; ++i) in.deliver(stereo_block(0, 480));
  EXPECT_TRUE(in.wait_released(1));
  std::this_thread::sleep_for(100ms);  // the thread would send now if it were going to
  EXPECT_TRUE(rx.joined().empty());
  EXPECT_EQ(rx.ended, 0);
}

TEST(MicCapture, StreamsChunksAndSendsWhatWasCapturedBeforeTheStop) {
  fakes::AudioInput in;
  Received rx;
  mic::CaptureThreads threads;
  auto started = mic::start(&in, rx.link(), threads);
  ASSERT_TRUE(started) << started.error();
  auto handle = std::move(started).value();
  EXPECT_EQ(in.opened.rate, 48000u);
  EXPECT_EQ(in.opened.channels, 2u);

  std::vector<std::vector<float>> sent;
  for (size_t b = 0; b < 10; ++b) {
    sent.push_back(stereo_block(480 * b, 480));
    ASSERT_TRUE(in.deliver(sent.back()));
  }
  // Ten blocks of 160 samples fill exactly one chunk. Waiting for it here leaves the next three
  // blocks to the final flush.
  ASSERT_TRUE(rx.wait_samples(1600));
  // These arrive together with the stop: they still belong to the turn.
  for (size_t b = 10; b < 13; ++b) {
    sent.push_back(stereo_block(480 * b, 480));
    in.deliver(sent.back());
  }
  handle.reset();  // dropping the handle stops the capture
  ASSERT_TRUE(rx.wait_samples(13 * 160));
  EXPECT_TRUE(in.wait_released(1));
  EXPECT_EQ(rx.joined(), expected_bytes(48000, sent, 2));
  ASSERT_EQ(rx.chunks.size(), 2u);
  EXPECT_EQ(rx.chunks[0].size(), 3200u);
  // Of 13 * 160 = 2080 samples, 1600 went in the first chunk and the remaining 480 make this one,
  // 960 bytes.
  EXPECT_EQ(rx.chunks[1].size(), 3 * 160 * 2u);
  EXPECT_EQ(rx.ended, 0);  // stopped, not ended by itself
}

TEST(MicCapture, IntegerFormatsAreConvertedBeforeMixing) {
  for (auto format : {SampleFormat::i16, SampleFormat::u16}) {
    fakes::AudioInput in;
    in.format = shell::InputFormat{2, 16000, format};
    Received rx;
    mic::CaptureThreads threads;
    auto handle = mic::start(&in, rx.link(), threads).value();
    std::vector<int16_t> s16;
    std::vector<uint16_t> u16;
    for (int k = 0; k < 900; ++k) {
      s16.push_back(static_cast<int16_t>(k * 30)), s16.push_back(static_cast<int16_t>(-k * 10));
      // Unsigned samples are centred on 32768. The largest k gives 32768 + 26970 = 59738, and the
      // signed 26970 fits too, so no value wraps.
      u16.push_back(static_cast<uint16_t>(32768 + k * 30)), u16.push_back(static_cast<uint16_t>(32768 - k * 10));
    }
    format == SampleFormat::i16 ? in.deliver(s16) : in.deliver(u16);
    handle->stop();
    ASSERT_TRUE(rx.wait_samples(900));
    std::vector<float> mono;
    mono.reserve(900);
    for (int k = 0; k < 900; ++k) {
      const auto f = static_cast<float>(k);
      // Frame 300 has 9000 and -3000, whose mean is 3000 / 32768, about 0.092. Both formats must
      // give this same value.
      mono.push_back((f * 30 / 32768.0f + -f * 10 / 32768.0f) / 2);
    }
    EXPECT_EQ(rx.joined(), expected_bytes(16000, {mono}, 1));
    EXPECT_EQ(rx.chunks.size(), 1u);  // 900 samples: only the last chunk
  }
}

TEST(MicCapture, ALostDeviceEndsTheCaptureWithItsLastSamples) {
  fakes::AudioInput in;
  Received rx;
  mic::CaptureThreads threads;
  auto handle = mic::start(&in, rx.link(), threads).value();
  in.deliver(stereo_block(0, 960));
  // Capturing starts before the failure is raised, or the message could be written too early to be
  // seen.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(in.fail("the device is gone"));
  ASSERT_TRUE(rx.wait_ended());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[mic] stream error: the device is gone\n"), std::string::npos) << err;
  EXPECT_TRUE(in.wait_released(1));
  // The 960 frames make 320 samples, far less than a full chunk, so they arrive only because the
  // ending flushes them.
  EXPECT_EQ(rx.samples(), 320u);
  EXPECT_TRUE(handle->ended());
}

TEST(MicCapture, AFailedPageChannelEndsTheCapture) {
  fakes::AudioInput in;
  Received rx;
  rx.accept = 1;
  mic::CaptureThreads threads;
  auto handle = mic::start(&in, rx.link(), threads).value();
  // 30 blocks hold three full chunks: the first is accepted, the second refused, and that refusal
  // ends the capture.
  for (size_t b = 0; b < 30; ++b) in.deliver(stereo_block(480 * b, 480));
  ASSERT_TRUE(rx.wait_ended());
  EXPECT_TRUE(in.wait_released(1));
  EXPECT_EQ(rx.chunks.size(), 1u);
  EXPECT_FALSE(in.deliver(stereo_block(0, 480)));  // the stream is gone
}

TEST(MicCapture, EndingJoinsEveryCaptureThreadBeforeWhatItUsesGoes) {
  // Devices and receivers live on the heap so that the test can free them while the handle of the
  // running capture still exists.
  auto running_in = std::make_unique<fakes::AudioInput>();
  auto stopping_in = std::make_unique<fakes::AudioInput>();
  auto running_rx = std::make_unique<Received>();
  auto stopping_rx = std::make_unique<Received>();
  mic::CaptureThreads threads;
  auto running = mic::start(running_in.get(), running_rx->link(), threads).value();
  auto stopping = mic::start(stopping_in.get(), stopping_rx->link(), threads).value();
  ASSERT_TRUE(running_in->deliver(stereo_block(0, 480 * 3)));  // less than a chunk: held back
  ASSERT_TRUE(stopping_in->deliver(stereo_block(0, 480)));
  stopping.reset();  // still flushing as the program quits

  threads.end();
  // Nothing is left running: both devices are released now, not soon.
  for (auto* in : {running_in.get(), stopping_in.get()}) {
    // Reads the count once instead of calling wait_released, which would also accept a release
    // that came after end() returned.
    std::lock_guard lock(in->mutex);
    EXPECT_EQ(in->released, 1);
  }
  EXPECT_TRUE(running_rx->joined().empty());             // nothing more goes to a page at quit
  EXPECT_EQ(running_rx->ended + stopping_rx->ended, 0);  // and a quit is no end of its own
  // A thread still running would now touch freed memory (the sanitizers see it).
  running_in.reset();
  stopping_in.reset();
  running_rx.reset();
  stopping_rx.reset();
  EXPECT_FALSE(running->ended());

  fakes::AudioInput later;
  Received late_rx;
  // Once ended, the same CaptureThreads refuses new captures, and does so before a stream is
  // opened.
  EXPECT_EQ(mic::start(&later, late_rx.link(), threads).error(),
            "Couldn't start the microphone thread: the program is ending");
  EXPECT_EQ(later.streams, 0);
}

}  // namespace
