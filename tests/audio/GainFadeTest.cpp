// Gain with saturation over every sample format and byte order, and the
// 5 ms staircase of fades.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "avbase/avbase_srcutils/avbase_crawaudioframe.h"
#include "playback/GainFade.h"

namespace AVBased {
namespace {

// Sample codec written independently of the one under test: shifts, not
// byte swaps of host words.
std::vector<uint8_t> Encode(int32_t format, bool little_endian, double value) {
  const int32_t width = SampleFormatBytes(format);
  uint64_t bits = 0;
  switch (format) {
    case kSampleS8: case kSampleS16: case kSampleS32:
      // Going through int64_t keeps negative values defined, since converting a negative double
      // straight to an unsigned type is undefined. Sign extension fills the upper bytes, but only
      // `width` bytes are emitted: -100 in kSampleS8 becomes the single byte 0x9C.
      bits = static_cast<uint64_t>(static_cast<int64_t>(value));
      break;
    case kSampleU8: case kSampleU16: case kSampleU32:
      bits = static_cast<uint64_t>(value);
      break;
    // Narrowed to float first, so the raw bits are those of the nearest float and not of the
    // double in the table.
    case kSampleFloat: {
      const float f = static_cast<float>(value);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      bits = u;
      break;
    }
    case kSampleDouble:
      std::memcpy(&bits, &value, 8);
      break;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(width));
  for (int32_t i = 0; i < width; ++i) {
    // Byte i counts from the least significant end, and big-endian mirrors its position. 0x1234 in
    // 16 bits is stored as 34 12 little-endian and 12 34 big-endian.
    const int32_t at = little_endian ? i : width - 1 - i;
    bytes[static_cast<size_t>(at)] = static_cast<uint8_t>(bits >> (8 * i));
  }
  return bytes;
}

// Inverse of Encode. The bytes are gathered into an unsigned 64-bit word, and the cast to the
// format's own type then restores the sign: FF 9B big-endian gathers to 0xFF9B, which int16_t
// reads as -101.
double Decode(int32_t format, bool little_endian, const uint8_t* bytes) {
  const int32_t width = SampleFormatBytes(format);
  uint64_t bits = 0;
  for (int32_t i = 0; i < width; ++i) bits |= uint64_t{bytes[little_endian ? i : width - 1 - i]} << (8 * i);
  switch (format) {
    case kSampleS8: return static_cast<int8_t>(bits);
    case kSampleU8: return static_cast<uint8_t>(bits);
    case kSampleS16: return static_cast<int16_t>(bits);
    case kSampleU16: return static_cast<uint16_t>(bits);
    case kSampleS32: return static_cast<int32_t>(bits);
    case kSampleU32: return static_cast<uint32_t>(bits);
    case kSampleFloat: {
      const auto u = static_cast<uint32_t>(bits);
      float f;
      std::memcpy(&f, &u, 4);
      return f;
    }
    // Reached here for kSampleDouble. The test with opaque formats compares raw bytes and does not
    // decode.
    default: {
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
  }
}

// One product to check: `input` times `gain`, cut toward zero for integer formats and held within
// the format's range. A double represents every 32-bit integer exactly, so results can be compared
// with EXPECT_EQ. For example -101 x 0.5 = -50.5 gives -50, and 200 x 2.0 = 400 in kSampleU8 gives
// 255.
struct GainCase {
  int32_t format;
  double input;
  double gain;
  double expected;
};

// Each row runs in both byte orders (8-bit rows too: they have none).
const GainCase kGainCases[] = {
    {kSampleS8, 100, 2.0, 127},
    {kSampleS8, -100, 2.0, -128},
    {kSampleS8, -101, 0.5, -50},
    {kSampleS8, -128, -1.0, 127},
    {kSampleU8, 200, 0.5, 100},
    {kSampleU8, 200, 0.0, 0},  // toward 0, not the middle value 128
    {kSampleU8, 200, 2.0, 255},
    {kSampleU8, 1, 0.99, 0},
    {kSampleU8, 100, -1.0, 0},
    {kSampleS16, 32767, 1.5, 32767},
    {kSampleS16, -32768, 1.5, -32768},
    {kSampleS16, 101, 0.5, 50},
    {kSampleS16, -101, 0.5, -50},
    {kSampleS16, 12345, 1.0, 12345},
    {kSampleS16, -32768, -1.0, 32767},
    {kSampleS16, 0x1234, 0.25, 0x48D},
    {kSampleU16, 65535, 0.5, 32767},
    {kSampleU16, 40000, 2.0, 65535},
    {kSampleU16, 0x1234, 1.0, 0x1234},
    {kSampleS32, 2147483647, 1.5, 2147483647},
    {kSampleS32, -2147483648.0, 1.5, -2147483648.0},
    {kSampleS32, -2147483647, 0.5, -1073741823},
    {kSampleS32, 1000001, 0.5, 500000},
    {kSampleS32, 0x12345678, 1.0, 0x12345678},
    {kSampleU32, 4294967295.0, 0.5, 2147483647},
    {kSampleU32, 4000000000.0, 2.0, 4294967295.0},
    {kSampleU32, 3000000001.0, 1.0, 3000000001.0},
    {kSampleU32, 4294967295.0, 1.0, 4294967295.0},
    {kSampleU32, 7, -1.0, 0},
    {kSampleFloat, 0.8, 1.5, 1.0},
    {kSampleFloat, -0.8, 1.5, -1.0},
    {kSampleFloat, 0.25, 0.5, 0.125},
    // The product is formed in double and rounded to nearest when stored.
    {kSampleFloat, 0.1, 0.3, static_cast<float>(static_cast<double>(0.1f) * 0.3)},
    {kSampleDouble, -0.9, 2.0, -1.0},
    {kSampleDouble, 0.9, 2.0, 1.0},
    {kSampleDouble, 0.3, 0.5, 0.15},
};

// Three sample frames of two channels, all holding `value`.
struct TestFrame {
  // The planes are filled completely before SetPlane receives their addresses, because a later
  // insert could reallocate a vector and leave the frame with a stale pointer.
  TestFrame(int32_t format, bool little_endian, bool interleaved, double value)
      : frame(format, little_endian, interleaved, 48000, 2, 0), width(SampleFormatBytes(format)) {
    const std::vector<uint8_t> sample = Encode(format, little_endian, value);
    for (auto& plane : planes) {
      // Interleaved data needs 3 x 2 = 6 samples in plane 0, planar data 3 in each plane. The
      // second vector is also filled when interleaved, but the frame is not given it.
      for (int32_t i = 0; i < (interleaved ? 6 : 3); ++i) plane.insert(plane.end(), sample.begin(), sample.end());
    }
    frame.SetPlane(0, planes[0].data(), static_cast<uint32_t>(planes[0].size()));
    if (!interleaved) frame.SetPlane(1, planes[1].data(), static_cast<uint32_t>(planes[1].size()));
  }
  // Sample of sample frame `index`, channel `channel`.
  double At(int32_t index, int32_t channel) {
    const bool interleaved = frame.IsInterleaved();
    const std::vector<uint8_t>& plane = planes[interleaved ? 0 : channel];
    // Position in samples, scaled to bytes by `width` below. Interleaved sample frame 1, channel 1
    // is sample 1 * 2 + 1 = 3, at byte 6 for a 16-bit format; planar it is sample 1 of the second
    // plane.
    const int32_t position = interleaved ? index * 2 + channel : index;
    return Decode(frame.GetSampleFormat(), frame.IsLittleEndian(), plane.data() + position * width);
  }
  CRawAudioFrame frame;
  int32_t width;
  std::vector<uint8_t> planes[2];
};

TEST(ApplyGain, SaturatesAndTruncatesInEveryFormatOrderAndLayout) {
  for (const GainCase& c : kGainCases) {
    for (bool little_endian : {true, false}) {
      for (bool interleaved : {true, false}) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << (little_endian ? " LE" : " BE")
                                        << (interleaved ? " interleaved" : " planar") << " input " << c.input
                                        << " gain " << c.gain);
        TestFrame t(c.format, little_endian, interleaved, c.input);
        // Only the middle sample frame changes, on both channels.
        ApplyGain(&t.frame, 1, 1, c.gain);
        // The untouched samples are compared with the input after a round trip through the codec,
        // since 0.8 stored as a float does not read back as the double 0.8.
        const double input = Decode(c.format, little_endian, Encode(c.format, little_endian, c.input).data());
        for (int32_t channel = 0; channel < 2; ++channel) {
          EXPECT_EQ(t.At(0, channel), input);
          EXPECT_EQ(t.At(1, channel), c.expected);
          EXPECT_EQ(t.At(2, channel), input);
        }
      }
    }
  }
}

// The bytes are written out by hand, so this check does not depend on Encode and Decode agreeing
// with each other. Read in the wrong order, 00 65 would be 0x6500 = 25856 and its half would be
// stored as 80 32.
TEST(ApplyGain, BigEndianBytesAreReversed) {
  uint8_t bytes[] = {0x00, 0x65, 0xFF, 0x9B};  // 101, -101 big-endian
  CRawAudioFrame frame(kSampleS16, false, true, 44100, 2, 0);
  frame.SetPlane(0, bytes, sizeof bytes);
  ApplyGain(&frame, 0, 1, 0.5);
  const uint8_t expected[] = {0x00, 0x32, 0xFF, 0xCE};  // 50, -50
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(ApplyGain, LeavesUninterpretedFormatsAndEmptyRangesAlone) {
  std::vector<uint8_t> original(32);
  // The pattern wraps at 256 (i = 15 gives 0x102, stored as 0x02) and has no zero byte, so scaling
  // by 0.5 could not pass unnoticed. The 32 bytes hold four stereo sample frames of 4-byte
  // samples, enough for the largest count below.
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(0x11 * i + 3);
  const struct {
    int32_t format;
    int32_t first;
    int32_t count;
  } cases[] = {{kSampleOpaque32A, 0, 4}, {kSampleOpaque32B, 0, 4}, {kSampleNone, 0, 4}, {11, 0, 4},
               {-1, 0, 4},           {kSampleS16, 0, 0},        {kSampleS16, 2, -3}};
  for (const auto& c : cases) {
    for (bool little_endian : {true, false}) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << " count " << c.count << " LE " << little_endian);
      std::vector<uint8_t> data = original;
      CRawAudioFrame frame(c.format, little_endian, true, 48000, 2, 0);
      frame.SetPlane(0, data.data(), static_cast<uint32_t>(data.size()));
      ApplyGain(&frame, c.first, c.count, 0.5);
      EXPECT_EQ(data, original);
    }
  }
}

// Signed 16-bit interleaved stereo frame of `samples` sample frames, all 10000.
struct FadeFrame {
  // `data` is constructed after `frame`, so its address is passed only in the body. The level of
  // 10000 makes a gain change of 0.01 a difference of 100, which Runs can see.
  FadeFrame(int32_t rate, uint32_t samples) : frame(kSampleS16, true, true, rate, 2, 0), data(samples * 2, 10000) {
    frame.SetPlane(0, reinterpret_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size() * 2));
  }
  // Lengths of the runs of equal samples on each channel (the two must agree).
  std::vector<uint32_t> Runs() const {
    std::vector<uint32_t> runs;
    for (size_t i = 0; i < data.size(); i += 2) {
      EXPECT_EQ(data[i], data[i + 1]) << "sample frame " << i / 2;
      // A run ends only where the value changes, so neighbouring steps with equal gain merge into
      // one run. The test for i == 0 comes first because data[i - 2] does not exist there.
      if (i == 0 || data[i] != data[i - 2]) runs.push_back(0);
      ++runs.back();
    }
    return runs;
  }
  CRawAudioFrame frame;
  std::vector<int16_t> data;
};

// A full step is rate x 5 / 1000 sample frames, rounded down: 220 at 44100 Hz, 240 at 48000 Hz. A
// remainder under half a step joins the last full step, otherwise it is a step of its own. Each
// full step counts as 5 ms and the last odd one as its own length rounded down: 1180 = 4 x 220 +
// 300 gives 20 + 300 x 1000 / 44100 = 26.
TEST(ApplyFade, StepsOfFiveMillisecondsWithAShortRemainderJoined) {
  const struct {
    int32_t rate;
    uint32_t samples;
    std::vector<uint32_t> runs;
    uint32_t elapsed;
  } cases[] = {
      {44100, 1000, {220, 220, 220, 220, 120}, 22},
      {44100, 1100, {220, 220, 220, 220, 220}, 25},
      {44100, 1180, {220, 220, 220, 220, 300}, 26},
      {44100, 100, {100}, 2},
      {44100, 330, {220, 110}, 7},   // 110 is not less than half a step
      {44100, 329, {329}, 7},        // 109 is: it joins the only full step
      {48000, 1000, {240, 240, 240, 280}, 20},  // 40 < 120 joins: 280 x 1000 / 48000 = 5
      {48000, 1100, {240, 240, 240, 240, 140}, 22},
      {48000, 960, {240, 240, 240, 240}, 20},
      {48000, 100, {100}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.samples << " sample frames");
    FadeFrame f(c.rate, c.samples);
    // Starting gain, change per step, length in milliseconds and time elapsed. At 1000 ms none of
    // these cases reaches the end, so ApplyFade answers true for each.
    FadeState state{1.0, -0.01, 1000, 0};
    EXPECT_TRUE(ApplyFade(&f.frame, &state));
    const std::vector<uint32_t> runs = f.Runs();
    EXPECT_EQ(runs, c.runs);
    // Step i ran at gain 1 - 0.01 i; the state holds the gain after the last step.
    for (size_t i = 0; i < runs.size(); ++i) {
      uint32_t start = 0;
      for (size_t j = 0; j < i; ++j) start += runs[j];
      // `start` counts sample frames, so it is doubled to index the left channel. The tolerance of
      // 1 covers truncation to 16 bits.
      EXPECT_NEAR(f.data[start * 2], 10000.0 * (1.0 - 0.01 * static_cast<double>(i)), 1.0) << "step " << i;
    }
    // The shortened or lengthened last step moves the gain by a whole change too: 1000 sample
    // frames at 44100 Hz make five runs and leave 0.95.
    EXPECT_NEAR(state.gain, 1.0 - 0.01 * static_cast<double>(runs.size()), 1e-9);
    EXPECT_EQ(state.elapsed, c.elapsed);
  }
}

// 200 steps of 5 ms fill the 1000 ms, and 200 x 0.005 raises the gain from 0 to 1. The call that
// reaches the length already answers false.
TEST(ApplyFade, RampRunsItsLengthAndHoldsItsFinalGain) {
  FadeState state{0.0, 0.005, 1000, 0};
  for (int call = 1; call <= 200; ++call) {
    FadeFrame f(44100, 220);  // exactly one step per frame
    // Taken before the call, because ApplyFade plays a step at the current gain and then advances
    // it.
    const double gain = state.gain;
    const bool running = ApplyFade(&f.frame, &state);
    ASSERT_EQ(running, call < 200) << "call " << call;
    ASSERT_EQ(f.data[0], static_cast<int16_t>(10000.0 * gain)) << "call " << call;
    ASSERT_EQ(state.elapsed, static_cast<uint32_t>(call * 5));
  }
  // Compared exactly, so the fade must end on 1.0 itself and not on a nearby sum of 200 rounded
  // additions.
  EXPECT_EQ(state.gain, 1.0);
  for (int call = 0; call < 3; ++call) {
    FadeFrame f(44100, 1000);
    EXPECT_FALSE(ApplyFade(&f.frame, &state));
    EXPECT_EQ(f.Runs(), (std::vector<uint32_t>{1000}));
    EXPECT_EQ(f.data[0], 10000);
    EXPECT_EQ(state.gain, 1.0);
  }
  // Time goes on counting after the end: each 1000 sample frames add 22 ms, giving 1066 in all.
  EXPECT_EQ(state.elapsed, 1000u + 3 * 22);
}

// Fading out, 0.9 / 0.05 = 18 steps match 90 ms / 5 = 18 calls, and the gain must be exactly 0
// afterwards.
TEST(ApplyFade, GainIsCutOffAtItsBounds) {
  FadeState out{0.9, -0.05, 90, 0};
  for (int call = 1; call <= 18; ++call) {
    FadeFrame f(44100, 220);
    EXPECT_EQ(ApplyFade(&f.frame, &out), call < 18) << "call " << call;
  }
  EXPECT_EQ(out.gain, 0.0);
  FadeFrame silent(44100, 500);
  EXPECT_FALSE(ApplyFade(&silent.frame, &out));
  EXPECT_EQ(silent.Runs(), (std::vector<uint32_t>{500}));
  EXPECT_EQ(silent.data[0], 0);

  // The first step plays at 0.8; 0.8 + 0.3 = 1.1 is then cut to 1.0, at which the second step
  // plays. Only 10 of the 1000 ms have passed, so the fade is still running although its gain can
  // rise no further.
  FadeState in{0.8, 0.3, 1000, 0};
  FadeFrame f(44100, 440);
  EXPECT_TRUE(ApplyFade(&f.frame, &in));
  EXPECT_EQ(in.gain, 1.0);
  EXPECT_EQ(f.data[0], 8000);
  EXPECT_EQ(f.data[2 * 220], 10000);
}

// At 100 Hz a step is 100 x 5 / 1000 = 0 sample frames after rounding down, so the number of steps
// cannot be found by dividing by it. All 10 sample frames play at the starting gain and count as
// 10 x 1000 / 100 = 100 ms.
TEST(ApplyFade, RateBelowOneSampleFramePerStepIsOneRemainder) {
  FadeFrame f(100, 10);
  FadeState state{0.5, 0.1, 1000, 0};
  EXPECT_TRUE(ApplyFade(&f.frame, &state));
  EXPECT_EQ(f.Runs(), (std::vector<uint32_t>{10}));
  EXPECT_EQ(f.data[0], 5000);
  EXPECT_EQ(state.elapsed, 100u);
}

}  // namespace
}  // namespace AVBased
