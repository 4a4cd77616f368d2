/*
 * Checks the path microphone samples take: device buffers become floats, channels are mixed to
 * one, a resampler brings the rate to 16 kHz as 16-bit samples, and a chunker hands them out as
 * bytes. Most resampler tests feed a ramp whose values name their own index, so an output tells
 * exactly which input it was read from. The resampler and the chunker carry state from one push to
 * the next, so blocks must arrive in order and each test builds its own.
 */
#include "src/mic_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

namespace {

using mic::Resampler;

// Reading and writing use different scales. from_i16 divides by 32768, so -32768 gives exactly -1.
// to_i16 multiplies by 32767 and drops the fraction: 0.5 gives 16383.5, stored as 16383, and -1
// gives -32767, so -32768 is not produced even for minus infinity. NaN of either sign becomes 0.
TEST(MicSamples, ConversionsMixingAndClamping) {
  EXPECT_EQ(mic::from_i16(-32768), -1.0f);
  EXPECT_EQ(mic::from_i16(0), 0.0f);
  EXPECT_EQ(mic::from_i16(32767), 32767.0f / 32768.0f);
  EXPECT_EQ(mic::from_u16(0), -1.0f);
  EXPECT_EQ(mic::from_u16(32768), 0.0f);
  EXPECT_EQ(mic::from_u16(65535), 32767.0f / 32768.0f);

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct {
    float in;
    int16_t out;
  } clamps[] = {{1.5f, 32767}, {-1.5f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {1.0f, 32767}, {-1.0f, -32767},
                {nan, 0},      {-nan, 0},       {inf, 32767},  {-inf, -32767},  {0.00002f, 0}, {-0.00002f, 0}};
  for (const auto& c : clamps) EXPECT_EQ(mic::to_i16(c.in), c.out) << c.in;

  struct {
    std::vector<float> in;
    size_t channels;
    std::vector<float> out;
  } mixes[] = {
      {{0.2f, 0.4f, 1.0f, 0.0f}, 2, {0.3f, 0.5f}},
      {{0.2f, 0.4f, 0.6f}, 2, {0.3f, 0.3f}},  // a lone trailing sample is still divided by 2
      {{0.3f, 0.6f, 0.9f, 0.1f}, 3, {0.6f, 0.1f / 3.0f}},
      {{0.1f, -0.7f}, 1, {0.1f, -0.7f}},
      {{0.1f, -0.7f}, 0, {0.1f, -0.7f}},
      {{}, 2, {}},
  };
  // Each group of samples is averaged into one. A last group that is short is still divided by the
  // full channel count, so a lone 0.1 of three channels gives 0.1 / 3. One or zero channels pass
  // the samples through.
  for (const auto& m : mixes) {
    auto got = mic::mono_f32(m.in, m.channels);
    ASSERT_EQ(got.size(), m.out.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], m.out[i]) << i;
  }
}

TEST(MicSamples, DeviceBuffersOfEachFormat) {
  // Not aligned, and with a trailing odd byte that is no sample.
  std::vector<unsigned char> raw(1 + 3 * 2 + 1);
  const int16_t s[] = {-32768, 0, 16384};
  std::memcpy(raw.data() + 1, s, sizeof s);
  // Seven bytes hold three samples, and the odd byte is dropped. Starting at offset 1 shows that
  // the reader copes with a misaligned pointer.
  EXPECT_EQ(mic::to_f32(shell::SampleFormat::i16, raw.data() + 1, 7), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
  const uint16_t u[] = {0, 32768, 49152};
  std::memcpy(raw.data() + 1, u, sizeof u);
  EXPECT_EQ(mic::to_f32(shell::SampleFormat::u16, raw.data() + 1, 6), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
  const float f[] = {0.25f, -2.0f};
  // Floats pass through unclamped, so -2.0 stays; the limit is applied later, in to_i16.
  EXPECT_EQ(mic::to_f32(shell::SampleFormat::f32, f, sizeof f), (std::vector<float>{0.25f, -2.0f}));

  EXPECT_TRUE(mic::is_supported(shell::SampleFormat::i16));
  EXPECT_TRUE(mic::is_supported(shell::SampleFormat::u16));
  EXPECT_TRUE(mic::is_supported(shell::SampleFormat::f32));
  for (auto [format, name] :
       {std::pair{shell::SampleFormat::i8, "I8"},
        {shell::SampleFormat::i32, "I32"},
        {shell::SampleFormat::i64, "I64"},
        {shell::SampleFormat::u8, "U8"},
        {shell::SampleFormat::u32, "U32"},
        {shell::SampleFormat::u64, "U64"},
        {shell::SampleFormat::f64, "F64"}}) {
    EXPECT_FALSE(mic::is_supported(format)) << name;
    EXPECT_EQ(mic::short_name(format), name);
  }
}

// Input sample j reads back as j (mod 30000) once resampled, so each output
// shows which input it read.
float ramp(size_t j) { return (static_cast<float>(j % 30000) + 0.5f) / 32767.0f; }

// Blocks made with consecutive `from` values join into one unbroken ramp. The half added in ramp
// keeps float rounding from dropping a value to the integer below: sample 7 is 7.5 / 32767, which
// to_i16 cuts back to 7.
std::vector<float> ramp_block(size_t from, size_t n) {
  std::vector<float> b(n);
  for (size_t k = 0; k < n; ++k) b[k] = ramp(from + k);
  return b;
}

TEST(MicResampler, At48kHzEveryThirdSampleOneBehind) {
  Resampler r{3.0};
  std::vector<int16_t> out;
  r.push(ramp_block(0, 480), out);
  ASSERT_EQ(out.size(), 160u);
  EXPECT_EQ(out[0], 0);  // the initial last sample
  // Output k stands at input position 3k, and position p holds input p - 1, because position 0 is
  // the sample before the first. So output 1 is input 2 and output 2 is input 5.
  for (size_t k = 1; k < out.size(); ++k) ASSERT_EQ(out[k], static_cast<int16_t>(3 * k - 1)) << k;
  out.clear();
  r.push(ramp_block(480, 480), out);
  EXPECT_EQ(out[0], 479);  // read from the previous block's last sample
  EXPECT_EQ(out[1], 482);

  mic::Chunker chunker(48000);
  // Each block of 480 gives 160 samples, so nine blocks make 1440, short of the 1600 that release
  // a chunk. The tenth reaches 1600, which is 3200 bytes, and leaves nothing for rest.
  for (int b = 0; b < 9; ++b) EXPECT_FALSE(chunker.push(ramp_block(480 * b, 480))) << b;
  auto chunk = chunker.push(ramp_block(480 * 9, 480));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->size(), 3200u);
  EXPECT_FALSE(chunker.rest());
}

TEST(MicResampler, BlockSizesDoNotChangeTheOutput) {
  for (double rate : {48000.0, 44100.0, 22050.0, 8000.0, 11025.0}) {
    const size_t n = 3 * 44100;  // whole seconds: outputs fall exactly on block ends
    Resampler whole{rate / 16000.0};
    std::vector<int16_t> expected;
    whole.push(ramp_block(0, n), expected);

    // Seeding with the rate makes the cuts repeatable for each rate. Lengths of 0 can come up, so
    // empty pushes are covered too; they leave `at` where it was and the loop draws again.
    std::mt19937 rng(static_cast<unsigned>(rate));
    std::uniform_int_distribution<size_t> size(0, 700);
    Resampler cut{rate / 16000.0};
    std::vector<int16_t> got;
    for (size_t at = 0; at < n;) {
      const size_t len = std::min(size(rng), n - at);
      cut.push(ramp_block(at, len), got);
      at += len;
    }
    EXPECT_EQ(got, expected) << rate;
    // Output k reads at k * step: at a whole position p, input p - 1.
    if (rate == 8000.0) {
      // The step is 0.5 here, so only even outputs fall on a whole position: output 2 is at
      // position 1, which is input 0. Output 0 is left out because it reads the initial last
      // sample.
      for (size_t k = 2; k < 100; k += 2) EXPECT_EQ(got[k], static_cast<int16_t>(k / 2 - 1)) << k;
    }
  }
}

TEST(MicResampler, A44100HzSineKeepsItsFrequencyOverAMinute) {
  const double rate = 44100.0, freq = 1000.0, amp = 0.5;
  const size_t seconds = 60, n = static_cast<size_t>(rate) * seconds;
  Resampler r{rate / 16000.0};
  std::vector<int16_t> out;
  out.reserve(16000 * seconds + 16);
  std::vector<float> block(441);
  for (size_t at = 0; at < n; at += block.size()) {
    for (size_t k = 0; k < block.size(); ++k)
      block[k] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(at + k) / rate));
    r.push(block, out);
  }
  // The sizes are unsigned, so the smaller is subtracted from the larger to keep the difference
  // from wrapping around.
  ASSERT_LE(out.size() > 960000 ? out.size() - 960000 : 960000 - out.size(), 1u);
  // Output k is the input at (k * step - 1) input samples; a drift of one
  // input sample would be off by thousands here, after a minute.
  double worst = 0;
  for (size_t k : {size_t{1}, size_t{4000}, size_t{480000}, out.size() - 1000, out.size() - 1}) {
    for (size_t j = k; j < k + 200 && j < out.size(); ++j) {
      const double t = (static_cast<double>(j) * rate / 16000.0 - 1.0) / rate;
      const double want = amp * std::sin(2 * std::numbers::pi * freq * t) * 32767.0;
      worst = std::max(worst, std::fabs(out[j] - want));
    }
  }
  // Reading between samples on a straight line cuts the sine's peaks by about 42 at this pitch and
  // level, and dropping the fraction adds up to 1, so 60 leaves a small margin. One input sample
  // of drift would give about 2300 at the steepest point.
  EXPECT_LT(worst, 60.0);
}

TEST(MicResampler, BadInputNeverSpreadsOrHangs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Resampler half{0.5};
  std::vector<int16_t> out;
  half.push(std::vector<float>{0.5f, nan, 0.5f}, out);
  // NaN counts as 0 before neighbours are blended. With step 0.5 the outputs are the initial 0,
  // halfway to 0.5, 0.5 itself, halfway to the NaN, the NaN as 0, and halfway up again.
  EXPECT_EQ(out, (std::vector<int16_t>{0, 8191, 16383, 8191, 0, 8191}));
  out.clear();
  // Here the NaN is the last sample of its block, the one kept for the next push, and must already
  // be 0 by then.
  half.push(std::vector<float>{nan}, out);
  half.push(std::vector<float>{0.5f}, out);
  EXPECT_EQ(out, (std::vector<int16_t>{16383, 8191, 0, 8191}));

  for (double step : {0.0, -1.0, static_cast<double>(nan)}) {
    Resampler stuck{step};
    std::vector<int16_t> none;
    stuck.push(std::vector<float>(100, 0.5f), none);  // returns: a rate of 0 never advances
    EXPECT_TRUE(none.empty());
  }
  mic::Chunker zero(0.0);
  EXPECT_FALSE(zero.push(std::vector<float>(5000, 0.5f)));
  EXPECT_FALSE(zero.rest());
}

TEST(MicChunks, LittleEndianBytes) {
  EXPECT_EQ(mic::chunk_bytes({1, -1, 0x1234, -32768}),
            (std::vector<uint8_t>{0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80}));
}

TEST(MicChunks, CutAfterTheBlockThatReaches1600) {
  struct {
    std::vector<size_t> blocks;  // at 16 kHz, one input sample is one output sample
    std::vector<size_t> chunks;  // samples of each chunk, the rest last
  } cases[] = {
      {{1600}, {1600}},
      {{160, 160, 160, 160, 160, 160, 160, 160, 160, 160}, {1600}},
      {{500, 500, 500, 500, 500}, {2000, 500}},
      {{900}, {900}},
      {{1599, 1}, {1600}},
      {{1599, 2, 3}, {1601, 3}},
      {{4000, 10}, {4000, 10}},
      {{}, {}},
      {{0, 0}, {}},
  };
  for (const auto& c : cases) {
    mic::Chunker chunker(16000);
    std::vector<size_t> sizes;
    size_t at = 0;
    for (size_t len : c.blocks) {
      // Chunks are bytes, two for each sample. A block is never split: after 1599 samples a block
      // of 2 gives a chunk of 1601, and four blocks of 500 give 2000. With no samples there is no
      // chunk at all, not an empty one.
      if (auto chunk = chunker.push(ramp_block(at, len))) sizes.push_back(chunk->size() / 2);
      at += len;
    }
    if (auto rest = chunker.rest()) sizes.push_back(rest->size() / 2);
    EXPECT_EQ(sizes, c.chunks);
  }
}

}  // namespace
