// mic_bench: what the microphone path costs per second of audio, from the
// sound server's buffers to the page's chunks, stage by stage, and our
// resampler against libsamplerate's linear converter on the same input.
// Every benchmark processes one second of audio per iteration, cut into the
// 20 ms buffers the capture asks the server for, with state carried from
// buffer to buffer as in a capture.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "src/mic_pipeline.h"

namespace {

using shell::SampleFormat;

constexpr unsigned kChannels = 2;
constexpr double kBufferSeconds = 0.02;

// One second of speech-like sound: two tones and a little noise, left and
// right apart, interleaved.
std::vector<float> one_second(unsigned rate) {
  std::vector<float> out;
  out.reserve(size_t{rate} * kChannels);
  uint32_t noise = 12345;
  for (unsigned k = 0; k < rate; ++k) {
    const double t = static_cast<double>(k) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
    const double v =
        0.4 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1750 * t) + n;
    out.push_back(static_cast<float>(v));
    out.push_back(static_cast<float>(0.7 * v));
  }
  return out;
}

// The second as the server delivers it: buffers of interleaved samples in `format`.
std::vector<std::vector<uint8_t>> server_buffers(unsigned rate, SampleFormat format) {
  const std::vector<float> samples = one_second(rate);
  const size_t per_buffer = static_cast<size_t>(rate * kBufferSeconds) * kChannels;
  std::vector<std::vector<uint8_t>> buffers;
  for (size_t at = 0; at < samples.size(); at += per_buffer) {
    const size_t n = std::min(per_buffer, samples.size() - at);
    std::vector<uint8_t> bytes;
    for (size_t i = at; i < at + n; ++i) {
      if (format == SampleFormat::i16) {
        const auto s = static_cast<int16_t>(std::lround(samples[i] * 32767.0f));
        uint8_t b[2];
        std::memcpy(b, &s, 2);
        bytes.insert(bytes.end(), b, b + 2);
      } else {
        uint8_t b[4];
        std::memcpy(b, &samples[i], 4);
        bytes.insert(bytes.end(), b, b + 4);
      }
    }
    buffers.push_back(std::move(bytes));
  }
  return buffers;
}

std::vector<std::vector<float>> float_buffers(unsigned rate) {
  std::vector<std::vector<float>> out;
  for (const auto& b : server_buffers(rate, SampleFormat::f32))
    out.push_back(mic::to_f32(SampleFormat::f32, b.data(), b.size()));
  return out;
}

std::vector<std::vector<float>> mono_buffers(unsigned rate) {
  std::vector<std::vector<float>> out;
  for (const auto& b : float_buffers(rate)) out.push_back(mic::mono_f32(b, kChannels));
  return out;
}

unsigned rate_of(const benchmark::State& state) { return static_cast<unsigned>(state.range(0)); }
SampleFormat format_of(const benchmark::State& state) { return state.range(1) ? SampleFormat::i16 : SampleFormat::f32; }

// Seconds of audio handled per second of time (the margin over real time),
// and the samples of one second that the stage takes in.
void per_audio_second(benchmark::State& state, unsigned frames) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

// --- the pipeline and its stages ---------------------------------------------------

void BM_Pipeline(benchmark::State& state) {
  const auto buffers = server_buffers(rate_of(state), format_of(state));
  mic::Chunker chunker(rate_of(state));
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& b : buffers) {
      if (auto chunk = chunker.push(mic::mono_f32(mic::to_f32(format_of(state), b.data(), b.size()), kChannels))) {
        bytes += chunk->size();
        benchmark::DoNotOptimize(chunk->data());
      }
    }
  }
  if (bytes / 2 < 15000 * static_cast<size_t>(state.iterations()))
    state.SkipWithError("fewer output samples than 16 kHz gives");
  per_audio_second(state, rate_of(state));
}

void BM_Convert(benchmark::State& state) {
  const auto buffers = server_buffers(rate_of(state), format_of(state));
  for (auto _ : state) {
    for (const auto& b : buffers) {
      auto f = mic::to_f32(format_of(state), b.data(), b.size());
      benchmark::DoNotOptimize(f.data());
    }
  }
  per_audio_second(state, rate_of(state));
}

void BM_Mix(benchmark::State& state) {
  const auto buffers = float_buffers(rate_of(state));
  for (auto _ : state) {
    for (const auto& b : buffers) {
      auto m = mic::mono_f32(b, kChannels);
      benchmark::DoNotOptimize(m.data());
    }
  }
  per_audio_second(state, rate_of(state));
}

// The resampler into a reused output buffer, as the chunker runs it.
void BM_Resample(benchmark::State& state) {
  const auto buffers = mono_buffers(rate_of(state));
  mic::Resampler r{rate_of(state) / mic::kOutputRate};
  std::vector<int16_t> out;
  out.reserve(4 * mic::kChunkSamples);
  for (auto _ : state) {
    for (const auto& b : buffers) {
      r.push(b, out);
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
  }
  per_audio_second(state, rate_of(state));
}

// Ten chunks of 1600 samples: one second at 16 kHz.
void BM_Chunk(benchmark::State& state) {
  std::vector<int16_t> samples(mic::kChunkSamples);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37);
  for (auto _ : state) {
    for (int c = 0; c < 10; ++c) {
      auto bytes = mic::chunk_bytes(samples);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  per_audio_second(state, static_cast<unsigned>(mic::kOutputRate));
}

// --- the resampler against libsamplerate's linear converter -----------------------

struct LinearConverter {
  SRC_STATE* state;
  explicit LinearConverter(int channels) {
    int error = 0;
    state = src_new(SRC_LINEAR, channels, &error);
  }
  ~LinearConverter() { src_delete(state); }
};

// SRC_LINEAR, float to float, streaming from buffer to buffer.
void BM_SrcLinear(benchmark::State& state) {
  const auto buffers = mono_buffers(rate_of(state));
  LinearConverter src(1);
  if (!src.state) {
    state.SkipWithError("src_new failed");
    return;
  }
  std::vector<float> out(4 * mic::kChunkSamples);
  std::vector<int16_t> shorts(out.size());
  const bool to_short = state.range(1) != 0;
  long produced = 0;
  for (auto _ : state) {
    for (const auto& b : buffers) {
      SRC_DATA d{};
      d.data_in = b.data();
      d.input_frames = static_cast<long>(b.size());
      d.data_out = out.data();
      d.output_frames = static_cast<long>(out.size());
      d.src_ratio = mic::kOutputRate / rate_of(state);
      if (src_process(src.state, &d) != 0) {
        state.SkipWithError("src_process failed");
        return;
      }
      if (to_short) src_float_to_short_array(out.data(), shorts.data(), static_cast<int>(d.output_frames_gen));
      produced += d.output_frames_gen;
      benchmark::DoNotOptimize(out.data());
      benchmark::DoNotOptimize(shorts.data());
    }
  }
  if (produced < 15000 * static_cast<long>(state.iterations()))
    state.SkipWithError("fewer output samples than 16 kHz gives");
  per_audio_second(state, rate_of(state));
}

void rates(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "s16"});
  for (int rate : {48000, 44100})
    for (int s16 : {0, 1}) b->Args({rate, s16});
}

void rates_only(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate"});
  for (int rate : {48000, 44100}) b->Args({rate});
}

void rates_to_short(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "to_s16"});
  for (int rate : {48000, 44100})
    for (int to_short : {0, 1}) b->Args({rate, to_short});
}

BENCHMARK(BM_Pipeline)->Apply(rates);
BENCHMARK(BM_Convert)->Apply(rates);
BENCHMARK(BM_Mix)->Apply(rates_only);
BENCHMARK(BM_Resample)->Apply(rates_only);
BENCHMARK(BM_Chunk);
BENCHMARK(BM_SrcLinear)->Apply(rates_to_short);

}  // namespace
