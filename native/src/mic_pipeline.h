// The microphone's samples on their way to the page: converted to floats,
// mixed to mono, resampled to 16 kHz, cut into chunks of 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/ports.h"

namespace mic {

constexpr double kOutputRate = 16000.0;
// Every chunk but the last of a capture holds at least this many samples.
constexpr size_t kChunkSamples = 1600;

// Formats a capture accepts, and the short name of any other.
bool is_supported(shell::SampleFormat format);
std::string_view short_name(shell::SampleFormat format);

// -32768 gives -1.0, 32767 gives 0.99997.
inline float from_i16(int16_t s) { return static_cast<float>(s) / 32768.0f; }
// 0 gives -1.0, 32768 gives 0.0.
inline float from_u16(uint16_t u) { return (static_cast<float>(u) - 32768.0f) / 32768.0f; }

// One device buffer of a supported format as floats; a trailing partial
// sample is dropped.
std::vector<float> to_f32(shell::SampleFormat format, const void* data, size_t bytes);

// Interleaved frames of `channels` samples to one sample each, their mean;
// a short last frame is still divided by `channels`. 0 or 1 channel: a copy.
std::vector<float> mono_f32(std::span<const float> samples, size_t channels);

// Clamped to -1..1 and scaled by 32767, truncated; NaN gives 0.
int16_t to_i16(float v);

// Linear interpolation at input positions k * step from the capture's first
// sample, lagging one input sample; no low-pass filter. Positions come from
// the counts of samples taken and given, not from a running sum, so however
// the input is cut into blocks the output is the same, bit for bit, and it
// never drifts.
struct Resampler {
  double step = 0.0;      // input rate / 16000
  uint64_t emitted = 0;   // output samples so far
  uint64_t consumed = 0;  // input samples before the current block
  float last = 0.0f;      // last sample of the previous block
  // Appends the output samples that fall within `block`. A step that is not
  // positive produces nothing.
  void push(std::span<const float> block, std::vector<int16_t>& out);
};

// The little-endian bytes of the samples.
std::vector<uint8_t> chunk_bytes(const std::vector<int16_t>& samples);

// Resamples blocks and cuts the output after the first block that brings it
// to kChunkSamples or more.
class Chunker {
 public:
  explicit Chunker(double input_rate);
  // The chunk to send, when this block completes one.
  std::optional<std::vector<uint8_t>> push(std::span<const float> block);
  // What is left at the end of a capture, when anything is.
  std::optional<std::vector<uint8_t>> rest();

 private:
  Resampler resampler_;
  std::vector<int16_t> buffer_;
};

}  // namespace mic
