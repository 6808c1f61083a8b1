// The base library's resampler over frames whose every property comes from
// the fuzzer: sample format (valid or not), rate, channel count, layout of
// planes, byte order, length, volume, and timestamps that follow on or jump.
// Checks beside "nothing crashes": every output is in the configured form,
// its planes hold exactly its samples, and while the input follows on the
// output does too, each frame starting where the previous one ended.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/avbase/AudioResampler.h"
#include "tests/testhost/TestFrames.h"

namespace {

using namespace AVBased;

constexpr int32_t kOutCodes[] = {kSampleS8, kSampleU8, kSampleS16, kSampleU16, kSampleS32, kSampleU32, kSampleFloat,
                                 kSampleDouble};
constexpr int32_t kOutRates[] = {8000, 22050, 44100, 48000, 96000};
constexpr int32_t kInRates[] = {0, -1, 1, 8000, 11025, 32000, 44100, 48000, 96000, 7};
constexpr int64_t kTicksPerSecond = 10000000;
// A filter given fewer samples than this (a few of its lengths) since it was
// made may drain less than it holds.
constexpr uint64_t kShortRun = 512;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_resampler: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  vorel::ResamplerSettings settings;
  settings.format = data.PickValueInArray(kOutCodes);
  settings.rate = data.PickValueInArray(kOutRates);
  settings.channels = data.ConsumeIntegralInRange<int32_t>(1, 8);
  settings.interleaved = data.ConsumeBool();
  settings.little_endian = data.ConsumeBool();
  settings.quality = data.ConsumeIntegralInRange<int32_t>(-1, 6);
  vorel::Owned<IAudioResampler> resampler = vorel::MakeAudioResampler(settings);
  if (!resampler) Fail("settings refused");  // every one of these settings is offered

  const int32_t out_width = SampleFormatBytes(settings.format);
  const double out_sample_ticks = static_cast<double>(kTicksPerSecond) / settings.rate;
  int64_t timestamp = data.ConsumeIntegralInRange<int64_t>(-kTicksPerSecond, 3600 * kTicksPerSecond);
  bool follows = false;      // the input follows on from the previous frame
  bool after_short = false;  // the form before this frame's was given less than kShortRun samples
  uint64_t run = 0;          // samples given in the current input form
  int64_t form = -1;
  bool have_end = false;     // the previous output's end is known
  double expected_start = 0;  // where the next output should start, 100 ns

  for (int32_t frames = 0; frames < 64 && data.remaining_bytes() > 0; ++frames) {
    if (data.ConsumeIntegralInRange<int32_t>(0, 7) == 0) {
      const float volumes[] = {1.0f, 0.5f, 0.0f, 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
      resampler->SetVolume(data.PickValueInArray(volumes));
    }
    const int32_t code = data.ConsumeIntegralInRange<int32_t>(0, 11);
    const int32_t rate = data.PickValueInArray(kInRates);
    const int32_t channels = data.ConsumeIntegralInRange<int32_t>(0, 9);
    const bool planar = data.ConsumeBool();
    const bool little = data.ConsumeBool();
    const uint32_t samples = data.ConsumeIntegralInRange<uint32_t>(0, 2048);
    if (data.ConsumeIntegralInRange<int32_t>(0, 5) == 0) {
      timestamp += data.ConsumeIntegralInRange<int64_t>(-5 * kTicksPerSecond, 5 * kTicksPerSecond);
      follows = false;
    }
    testhost::TestAudioFrame in(code, rate, channels, samples, timestamp, little, planar);
    for (std::vector<uint8_t>& plane : in.planes()) {
      const std::vector<uint8_t> fill = data.ConsumeBytes<uint8_t>(plane.size());
      std::copy(fill.begin(), fill.end(), plane.begin());
    }

    const int64_t this_form = ((int64_t{code} * 1000000 + rate) * 16 + channels) * 2 + (planar ? 1 : 0);
    after_short = this_form != form && run < kShortRun;
    if (this_form != form) run = 0;
    form = this_form;
    run += samples;
    IRawAudioFrame* out = resampler->Resample(&in);
    if (std::getenv("FUZZ_TRACE") != nullptr)
      std::fprintf(stderr, "in code %d rate %d ch %d planar %d samples %u at %lld -> %s %u at %lld\n", code, rate, channels,
                   planar ? 1 : 0, samples, static_cast<long long>(in.GetTimestamp()),
                   out == nullptr ? "none" : out == &in ? "same" : "out", out ? out->GetSampleCount() : 0,
                   out ? static_cast<long long>(out->GetTimestamp()) : 0LL);
    if (rate > 0) timestamp += static_cast<int64_t>(samples) * kTicksPerSecond / rate;
    if (out == nullptr) {
      follows = have_end = false;
      continue;
    }
    if (out->GetSampleRate() != settings.rate || out->GetChannels() != settings.channels) Fail("rate or channels");
    if (out->GetSampleFormat() != settings.format || out->IsInterleaved() != (settings.interleaved || settings.channels == 1))
      Fail("sample format or plane layout");
    const uint32_t count = out->GetSampleCount();
    const int32_t planes = out->IsInterleaved() ? 1 : settings.channels;
    for (int32_t p = 0; p < planes; ++p) {
      int32_t plane_size = -1;
      if (out->GetPlane(p, &plane_size) == nullptr && count != 0) Fail("missing plane");
      const int64_t expected = static_cast<int64_t>(count) * out_width * (planes == 1 ? settings.channels : 1);
      if (plane_size != expected) Fail("plane size");
    }
    // A filter given little sound may drain less than it held: after its
    // form the output may skip ahead, never back.
    const double error = static_cast<double>(out->GetTimestamp()) - expected_start;
    const double slack = 2 * out_sample_ticks + 2;
    if (follows && have_end && out != &in && (error < -slack || (error > slack && !after_short))) {
      std::fprintf(stderr, "at %lld, expected %.1f\n", static_cast<long long>(out->GetTimestamp()), expected_start);
      Fail("output does not follow on");
    }
    expected_start = static_cast<double>(out->GetTimestamp()) + count * out_sample_ticks;
    have_end = true;
    follows = rate > 0;
  }
  return 0;
}
