// ApplyGain over one second of 48 kHz stereo, beside memcpy of the same
// number of bytes: the gain loop should run at a good fraction of the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "avbase/avbase_srcutils/avbase_crawaudioframe.h"
#include "playback/GainFade.h"

namespace {

using AVBased::CRawAudioFrame;

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;

std::vector<uint8_t> Noise(size_t bytes, int32_t format) {
  std::vector<uint8_t> data(bytes);
  uint32_t state = 12345;
  for (size_t i = 0; i < bytes; ++i) {
    state = state * 1664525u + 1013904223u;
    data[i] = static_cast<uint8_t>(state >> 24);
  }
  if (format == AVBased::kSampleFloat) {
    // Samples within -1..1, never denormal, in the host's byte order; the
    // big-endian cases read them swapped, which is just other numbers.
    auto* f = reinterpret_cast<float*>(data.data());
    for (size_t i = 0; i < bytes / 4; ++i) f[i] = static_cast<float>(static_cast<int32_t>(i % 2001) - 1000) / 1001.0f;
  }
  return data;
}

// args: format, little-endian, interleaved
void BM_ApplyGain(benchmark::State& state) {
  const auto format = static_cast<int32_t>(state.range(0));
  const bool little_endian = state.range(1) != 0;
  const bool interleaved = state.range(2) != 0;
  const size_t per_channel = static_cast<size_t>(kRate) * AVBased::SampleFormatBytes(format);
  std::vector<uint8_t> data = Noise(per_channel * kChannels, format);
  CRawAudioFrame frame(format, little_endian, interleaved, kRate, kChannels, 0);
  if (interleaved) {
    frame.SetPlane(0, data.data(), static_cast<uint32_t>(data.size()));
  } else {
    for (int32_t c = 0; c < kChannels; ++c)
      frame.SetPlane(c, data.data() + c * per_channel, static_cast<uint32_t>(per_channel));
  }
  // Halving then doubling keeps the samples from decaying into denormals or 0.
  double gain = 0.5;
  for (auto _ : state) {
    AVBased::ApplyGain(&frame, 0, kRate, gain);
    gain = gain == 0.5 ? 2.0 : 0.5;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.SetLabel(std::string(interleaved ? "interleaved" : "planar") + (little_endian ? " LE" : " BE"));
}

// The baseline: memcpy of one second of 48 kHz stereo of `bytes` per sample.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * kRate * kChannels;
  std::vector<uint8_t> source = Noise(bytes, 0), destination(bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The floor under signed 16-bit gain: int16 -> double, one multiply, back to
// int16, with no clamp and no byte order, built like the gain loops. Exact
// double products need these two conversions per sample.
__attribute__((target_clones("avx2", "default")))
void ConvertOnly(int16_t* samples, size_t n, double gain) {
  for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i] * gain));
}

void BM_ConvertOnlyS16(benchmark::State& state) {
  std::vector<int16_t> samples(static_cast<size_t>(kRate) * kChannels, 1000);
  double gain = 0.5;
  for (auto _ : state) {
    ConvertOnly(samples.data(), samples.size(), gain);
    gain = gain == 0.5 ? 2.0 : 0.5;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples.size() * 2));
}

BENCHMARK(BM_Memcpy)->Arg(2)->Arg(4);
BENCHMARK(BM_ConvertOnlyS16);
BENCHMARK(BM_ApplyGain)
    ->ArgNames({"format", "le", "interleaved"})
    ->ArgsProduct({{AVBased::kSampleS16, AVBased::kSampleS32, AVBased::kSampleFloat}, {1, 0}, {1, 0}});

}  // namespace

BENCHMARK_MAIN();
