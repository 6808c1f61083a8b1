// The resampler across changes of input form: what its filter holds back is
// neither lost nor misplaced, and a jump in the input starts afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "plugin/AVBased.h"
#include "tests/testhost/TestFrames.h"

namespace {

struct ResamplerRelease {
  void operator()(AVBased::IAudioResampler* r) const { r->Release(); }
};
using ResamplerHandle = std::unique_ptr<AVBased::IAudioResampler, ResamplerRelease>;

constexpr int64_t kTicks = 10000000;  // 100 ns per second
constexpr int32_t kOutRate = 48000;
constexpr double kOneOutSample = static_cast<double>(kTicks) / kOutRate;

ResamplerHandle Make() { return ResamplerHandle(CreateAudioResampler(AVBased::kSampleS16, kOutRate, 2, 0, 0, 1, 1, 3)); }

struct Segment {
  int32_t rate;
  int32_t channels;
  int32_t frames;  // of 1024 samples each
};

struct Output {
  std::vector<int64_t> starts;  // 100 ns
  std::vector<uint32_t> counts;
  int64_t in_end = 0;            // where the input ended, 100 ns
};

// Plays contiguous segments of constant sound through `r`.
Output Play(AVBased::IAudioResampler* r, const std::vector<Segment>& segments, int64_t start) {
  Output o;
  int64_t ticks = start;
  for (const Segment& s : segments) {
    for (int32_t i = 0; i < s.frames; ++i) {
      testhost::TestAudioFrame in(AVBased::kSampleS16, s.rate, s.channels, 1024, ticks);
      in.FillS16(1000);
      AVBased::IRawAudioFrame* out = r->Resample(&in);
      EXPECT_NE(out, nullptr);
      if (out == nullptr) return o;
      EXPECT_EQ(out->GetSampleRate(), kOutRate);
      EXPECT_EQ(out->GetChannels(), 2);
      o.starts.push_back(out->GetTimestamp());
      o.counts.push_back(out->GetSampleCount());
      ticks += 1024 * kTicks / s.rate;
    }
  }
  o.in_end = ticks;
  return o;
}

TEST(ResamplerTest, OutputStaysContiguousAcrossChangesOfInputForm) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
  };
  const Case cases[] = {
      {"44.1 kHz mono, then the output form", {{44100, 1, 6}, {48000, 2, 6}}},
      {"output form, resampled, output form", {{48000, 2, 4}, {44100, 1, 6}, {48000, 2, 4}}},
      {"two resampled rates in turn", {{44100, 2, 5}, {32000, 1, 5}, {44100, 2, 5}, {32000, 1, 5}}},
      {"layout change at the same rate", {{44100, 1, 5}, {44100, 2, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResamplerHandle r = Make();
    ASSERT_TRUE(r);
    const int64_t start = 30 * kTicks;
    const Output o = Play(r.get(), c.segments, start);
    ASSERT_FALSE(o.starts.empty());
    EXPECT_EQ(o.starts.front(), start);
    double end = static_cast<double>(o.starts.front());
    for (size_t i = 0; i < o.starts.size(); ++i) {
      SCOPED_TRACE(i);
      // Each frame starts where the samples given before it end.
      EXPECT_NEAR(static_cast<double>(o.starts[i]), end, kOneOutSample);
      end = static_cast<double>(o.starts[i]) + o.counts[i] * kOneOutSample;
    }
    // Only the last filter's own hold is still inside: far less than a millisecond.
    EXPECT_NEAR(end, static_cast<double>(o.in_end), kTicks / 1000.0);
  }
}

TEST(ResamplerTest, FormatsWithoutAnFFmpegCounterpartAreConvertedBothWays) {
  // 48 kHz stereo in and out, so only the sample format changes.
  struct Case {
    const char* name;
    int32_t in_code;
    uint32_t in_value;  // the raw sample, as its own width
    int32_t out_code;
    bool out_little;
    uint32_t out_value;
  };
  const Case cases[] = {
      {"s16 to u16", AVBased::kSampleS16, 1000, AVBased::kSampleU16, true, 1000 ^ 0x8000},
      {"s16 to big-endian u16", AVBased::kSampleS16, 1000, AVBased::kSampleU16, false, 0xE883},  // 0x83E8 turned
      {"s16 to s8", AVBased::kSampleS16, static_cast<uint16_t>(-1000), AVBased::kSampleS8, true,
       static_cast<uint8_t>(-4)},
      {"s16 to u32", AVBased::kSampleS16, 1000, AVBased::kSampleU32, true, (1000u << 16) ^ 0x80000000u},
      {"s8 to s16", AVBased::kSampleS8, static_cast<uint8_t>(-5), AVBased::kSampleS16, true,
       static_cast<uint16_t>(-1280)},
      {"u16 to s16", AVBased::kSampleU16, 1000 ^ 0x8000, AVBased::kSampleS16, true, 1000},
      {"u32 to s16", AVBased::kSampleU32, (1000u << 16) ^ 0x80000000u, AVBased::kSampleS16, true, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResamplerHandle r(CreateAudioResampler(c.out_code, kOutRate, 2, 0, 0, 1, c.out_little ? 1 : 0, 3));
    ASSERT_TRUE(r);
    const int32_t in_width = AVBased::SampleFormatBytes(c.in_code);
    const int32_t out_width = AVBased::SampleFormatBytes(c.out_code);
    testhost::TestAudioFrame in(c.in_code, kOutRate, 2, 64, 0);
    std::vector<uint8_t>& plane = in.planes()[0];
    for (size_t i = 0; i + in_width <= plane.size(); i += in_width) std::memcpy(&plane[i], &c.in_value, in_width);
    AVBased::IRawAudioFrame* out = r->Resample(&in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetSampleFormat(), c.out_code);
    EXPECT_EQ(out->IsLittleEndian(), c.out_little);
    ASSERT_EQ(out->GetSampleCount(), 64u);
    int32_t size = 0;
    const uint8_t* data = out->GetPlane(0, &size);
    ASSERT_EQ(size, 64 * 2 * out_width);
    for (int32_t i = 0; i < size; i += out_width) {
      uint32_t v = 0;
      std::memcpy(&v, data + i, static_cast<size_t>(out_width));
      ASSERT_EQ(v, c.out_value) << "byte " << i;
    }
  }
}

TEST(ResamplerTest, FramesItCannotTakeFailWithAReason) {
  // Below 1 kHz a frame would grow without measure (1024 samples at 1 Hz
  // are 49 million at 48 kHz); opaque samples and no channels mean nothing.
  struct Case {
    const char* name;
    int32_t code, rate, channels;
  };
  const Case cases[] = {{"1 Hz", AVBased::kSampleS16, 1, 2},
                        {"999 Hz", AVBased::kSampleS16, 999, 2},
                        {"opaque samples", AVBased::kSampleOpaque32A, 48000, 2},
                        {"no channels", AVBased::kSampleS16, 48000, 0}};
  ResamplerHandle r = Make();
  ASSERT_TRUE(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetVorelException()->Clear();
    testhost::TestAudioFrame in(c.code, c.rate, c.channels, 1024, 0);
    EXPECT_EQ(r->Resample(&in), nullptr);
    EXPECT_NE(GetVorelException()->GetCode(), 0);
  }
  testhost::TestAudioFrame low(AVBased::kSampleS16, 1000, 2, 1024, 0);
  AVBased::IRawAudioFrame* out = r->Resample(&low);
  ASSERT_NE(out, nullptr);
  EXPECT_GT(out->GetSampleCount(), 40000u);
}

TEST(ResamplerTest, HeldSamplesKeepTheirVolumeAndAJumpDropsThem) {
  ResamplerHandle r = Make();
  ASSERT_TRUE(r);
  r->SetVolume(0.5f);
  const Output quiet = Play(r.get(), {{44100, 1, 4}}, 0);
  ASSERT_EQ(quiet.starts.size(), 4u);

  // The next sound, at full volume and already in the output form, follows
  // the held end of the quiet one.
  r->SetVolume(1.0f);
  testhost::TestAudioFrame loud(AVBased::kSampleS16, kOutRate, 2, 1024, quiet.in_end);
  loud.FillS16(1000);
  AVBased::IRawAudioFrame* out = r->Resample(&loud);
  ASSERT_NE(out, nullptr);
  ASSERT_GT(out->GetSampleCount(), 1024u);
  const uint32_t tail = out->GetSampleCount() - 1024;
  int32_t size = 0;
  const auto* s = reinterpret_cast<const int16_t*>(out->GetPlane(0, &size));
  ASSERT_EQ(size, static_cast<int32_t>(out->GetSampleCount()) * 4);
  for (uint32_t i = 0; i < tail * 2; ++i) ASSERT_LE(std::abs(s[i]), 560) << "held sample " << i / 2;
  for (uint32_t i = tail * 2; i < out->GetSampleCount() * 2; ++i) ASSERT_EQ(s[i], 1000) << "sample " << i / 2;

  // Nothing held any more: the output form passes through untouched.
  loud.SetTimestamp(quiet.in_end + 1024 * kTicks / kOutRate);
  EXPECT_EQ(r->Resample(&loud), &loud);

  // After a seek back, the first output starts exactly at the new position,
  // with nothing from before it.
  Play(r.get(), {{44100, 1, 3}}, 0);
  testhost::TestAudioFrame after(AVBased::kSampleS16, 44100, 1, 1024, 90 * kTicks);
  after.FillS16(1000);
  out = r->Resample(&after);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetTimestamp(), 90 * kTicks);
  EXPECT_LT(out->GetSampleCount(), 1024u * kOutRate / 44100);
}

}  // namespace
