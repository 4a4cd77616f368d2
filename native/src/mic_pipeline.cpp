/*
 * Turns raw device buffers into chunks of 16-bit mono bytes. to_f32() and mono_f32() work on one
 * buffer at a time and keep nothing, while a Chunker carries the resampler's position and the
 * unsent samples from block to block. One Chunker therefore serves one capture and must get its
 * blocks in order, with rest() called last.
 */
#include "src/mic_pipeline.h"

#include <cmath>
#include <cstring>

namespace mic {

using shell::SampleFormat;

// Must list the same formats as to_f32(), which gives no samples for others.
bool is_supported(SampleFormat format) {
  return format == SampleFormat::i16 || format == SampleFormat::u16 || format == SampleFormat::f32;
}

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: return "I8";
    case SampleFormat::i16: return "I16";
    case SampleFormat::i24: return "I24";
    case SampleFormat::i32: return "I32";
    case SampleFormat::i64: return "I64";
    case SampleFormat::u8: return "U8";
    case SampleFormat::u16: return "U16";
    case SampleFormat::u32: return "U32";
    case SampleFormat::u64: return "U64";
    case SampleFormat::f32: return "F32";
    case SampleFormat::f64: return "F64";
  }
  return "?";
}

namespace {

template <typename T, typename F>
std::vector<float> convert(const void* data, size_t bytes, F f) {
  const size_t n = bytes / sizeof(T);
  std::vector<float> out(n);
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));  // buffers need not be aligned
    out[i] = f(v);
  }
  return out;
}

// NaN reads as silence, so a bad sample never spreads into its neighbours.
float finite_or_zero(float v) { return std::isnan(v) ? 0.0f : v; }

}  // namespace

std::vector<float> to_f32(SampleFormat format, const void* data, size_t bytes) {
  switch (format) {
    case SampleFormat::i16: return convert<int16_t>(data, bytes, from_i16);
    case SampleFormat::u16: return convert<uint16_t>(data, bytes, from_u16);
    case SampleFormat::f32: return convert<float>(data, bytes, [](float v) { return v; });
    default: return {};
  }
}

std::vector<float> mono_f32(std::span<const float> samples, size_t channels) {
  if (channels <= 1) return {samples.begin(), samples.end()};
  std::vector<float> out;
  // Rounded up to count a short last frame: 5 samples in 2 channels make 3 frames, and a lone last
  // sample of 0.5 becomes 0.25.
  out.reserve((samples.size() + channels - 1) / channels);
  const float divisor = static_cast<float>(channels);
  for (size_t i = 0; i < samples.size(); i += channels) {
    float sum = 0.0f;
    for (size_t k = i; k < i + channels && k < samples.size(); ++k) sum += samples[k];
    out.push_back(sum / divisor);
  }
  return out;
}

// 0.5 gives 16383 and -1.0 gives -32767, so -32768 is never produced.
int16_t to_i16(float v) {
  if (std::isnan(v)) return 0;  // converting NaN to an integer is undefined
  if (v > 1.0f) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  return static_cast<int16_t>(v * 32767.0f);
}

// At 48 kHz the step is 3. A first block of 4 samples gives outputs at positions 0 (the initial
// last, silence) and 3 (block[2]); position 6 lies beyond it. In the next block base is 4, so 6
// becomes 2 and reads block[1].
void Resampler::push(std::span<const float> block, std::vector<int16_t>& out) {
  if (!(step > 0.0)) return;  // a rate of 0 would never advance
  const double n = static_cast<double>(block.size());
  const double base = static_cast<double>(consumed);
  for (;;) {
    // Exact: an integer taken from a larger double of the same range.
    const double pos = static_cast<double>(emitted) * step - base;
    if (!(pos < n)) break;
    const size_t i = pos > 0.0 ? static_cast<size_t>(pos) : 0;
    // The left neighbour of a block's first sample is the last one of the block before.
    const float a = finite_or_zero(i == 0 ? last : block[i - 1]);
    const float b = finite_or_zero(block[i]);
    const float f = static_cast<float>(pos - static_cast<double>(i));
    out.push_back(to_i16(a + (b - a) * f));
    ++emitted;
  }
  // Moved on only after the loop, whose positions are relative to the block's start.
  consumed += block.size();
  if (!block.empty()) last = block.back();
}

std::vector<uint8_t> chunk_bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Going through unsigned makes the shift work on the bit pattern: -2 is 0xFFFE and is stored
    // as FE FF.
    const auto u = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return bytes;
}

Chunker::Chunker(double input_rate) {
  resampler_.step = input_rate / kOutputRate;
  buffer_.reserve(2 * kChunkSamples);
}

// The whole buffer goes out, not just 1600 samples: at 48 kHz, blocks of 1024 first fill a chunk
// at the fifth, with 1707 samples. The resampler isn't reset, so the next chunk continues where
// this one ends.
std::optional<std::vector<uint8_t>> Chunker::push(std::span<const float> block) {
  resampler_.push(block, buffer_);
  if (buffer_.size() < kChunkSamples) return std::nullopt;
  auto bytes = chunk_bytes(buffer_);
  buffer_.clear();
  return bytes;
}

std::optional<std::vector<uint8_t>> Chunker::rest() {
  if (buffer_.empty()) return std::nullopt;
  auto bytes = chunk_bytes(buffer_);
  buffer_.clear();
  return bytes;
}

}  // namespace mic
