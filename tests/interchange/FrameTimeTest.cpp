// The ms <-> frame rule, the timeline rate of a project's fps, and SMPTE
// timecode with drop-frame labels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/interchange/FrameTime.h"
#include "tools/interchange/Timecode.h"

namespace seix::interchange {
namespace {

// Rates are exact fractions: 30000/1001 is the 29.97 of NTSC video, which no short decimal states
// exactly.
const FrameRate kRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};

std::string Name(FrameRate r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

// Every whole millisecond of the first minutes: the frame found is the
// nearest, the way back lands within the stated bound, and a second round
// trip moves nothing.
TEST(FrameTime, EveryCutMovesAtMostTheBoundAndASecondTripNothing) {
  for (const FrameRate rate : kRates) {
    SCOPED_TRACE(Name(rate));
    // Length of a frame in ms: 40 at 25 fps, about 33.367 at 30000/1001.
    const double period = 1000.0 * rate.den / rate.num;
    const int64_t bound = RoundTripBoundMs(rate);
    // Two roundings add up: at most half a frame going to frames and half a millisecond coming
    // back.
    EXPECT_LE(bound, period / 2 + 0.5);
    int64_t worst = 0;
    // Starting below zero also covers the rounding of negative times.
    for (int64_t t = -2000; t <= 200000; ++t) {
      const int64_t f = FrameOfMs(t, rate);
      // The small allowance absorbs floating-point error where a time lies exactly between two
      // frames, such as 20 ms at 25 fps.
      ASSERT_LE(std::abs(f * period - t), period / 2 + 1e-9) << t;
      const int64_t back = MsOfFrame(f, rate);
      ASSERT_LE(std::abs(back - f * period), 0.5 + 1e-9) << t;
      worst = std::max(worst, std::abs(back - t));
      // The way back is at most 0.5 ms off the frame's true time, far less than half a frame, so
      // it rounds to the same frame again.
      ASSERT_EQ(FrameOfMs(back, rate), f) << t;
      ASSERT_EQ(MsOfFrame(FrameOfMs(back, rate), rate), back) << t;
    }
    EXPECT_EQ(worst, bound);  // the bound is reached, so it is the true one
  }
}

// The whole part of half a period plus 0.5: at 24000/1001 that is 20.85 + 0.5, so 21; at
// 60000/1001 it is 8.34 + 0.5, so 8.
TEST(FrameTime, BoundsAtTheCommonRates) {
  const struct {
    FrameRate rate;
    int64_t bound;
  } cases[] = {{{24000, 1001}, 21}, {{25, 1}, 20}, {{30000, 1001}, 17}, {{50, 1}, 10}, {{60000, 1001}, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.rate));
    EXPECT_EQ(RoundTripBoundMs(c.rate), c.bound);
  }
}

TEST(FrameTime, HalvesGoAwayFromZero) {
  EXPECT_EQ(FrameOfMs(20, {25, 1}), 1);    // 0.5 frame
  EXPECT_EQ(FrameOfMs(19, {25, 1}), 0);
  // Rounding halves upwards would give 0 here.
  EXPECT_EQ(FrameOfMs(-20, {25, 1}), -1);
  EXPECT_EQ(MsOfFrame(1, {2000, 1}), 1);   // 0.5 ms
  EXPECT_EQ(MsOfFrame(1, {30000, 1001}), 33);
  // 1798 × 1001 / 30 is 59993.27 ms.
  EXPECT_EQ(MsOfFrame(1798, {30000, 1001}), 59993);
}

// Shortened decimals must find the NTSC fraction: 23.976 becomes 24000/1001, not 2997/125. Other
// rates reduce, as 12.5 does to 25/2, and zero or negative fps gives 0/1, which keeps the
// denominator usable.
TEST(FrameTime, ProjectFpsBecomesTheRateAnyoneMeans) {
  const struct {
    double fps;
    FrameRate rate;
  } cases[] = {
      {25, {25, 1}},          {23.976, {24000, 1001}}, {23.976024, {24000, 1001}}, {29.97, {30000, 1001}},
      {29.970030, {30000, 1001}}, {59.94, {60000, 1001}}, {50, {50, 1}}, {12.5, {25, 2}}, {0, {0, 1}},
      {-3, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    const FrameRate r = RateOfFps(c.fps);
    EXPECT_EQ(r.num, c.rate.num);
    EXPECT_EQ(r.den, c.rate.den);
  }
}

// Drop-frame skips labels, not pictures: two per minute at 30 and four at 60, except in each tenth
// minute. Ten minutes at 30 thus hold 18000 - 9 × 2 = 17982 frames and an hour six times that,
// 107892.
TEST(Timecode, LabelsAtTheMinuteAndTenMinuteMarks) {
  const TimecodeRate df30 = TimecodeRateOf({30000, 1001}, true);
  const TimecodeRate df60 = TimecodeRateOf({60000, 1001}, true);
  const TimecodeRate nd30 = TimecodeRateOf({30000, 1001}, false);
  const TimecodeRate pal = TimecodeRateOf({25, 1}, true);  // no drop-frame at 25
  const struct {
    TimecodeRate rate;
    int64_t frame;
    const char* label;
  } cases[] = {
      {df30, 0, "00:00:00;00"},        {df30, 1799, "00:00:59;29"},     {df30, 1800, "00:01:00;02"},
      {df30, 3597, "00:01:59;29"},     {df30, 3598, "00:02:00;02"},     {df30, 17981, "00:09:59;29"},
      {df30, 17982, "00:10:00;00"},    {df30, 107892, "01:00:00;00"},   {df60, 3599, "00:00:59;59"},
      {df60, 3600, "00:01:00;04"},     {df60, 35964, "00:10:00;00"},    {df60, 215784, "01:00:00;00"},
      {nd30, 1800, "00:01:00:00"},     {nd30, 108000, "01:00:00:00"},   {pal, 90000, "01:00:00:00"},
      {pal, 1234, "00:00:49:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(FormatTimecodeFrames(c.frame, c.rate), c.label);
    bool marked = false;
    EXPECT_EQ(ParseTimecodeFrames(c.label, c.rate, &marked), c.frame);
    // The parser reports the drop-frame mark separately; the 25 fps rate asked for drop but must
    // come out without it.
    EXPECT_EQ(marked, c.rate.drop);
  }
}

TEST(Timecode, EveryFrameOfTwoHoursReadsBackAsItself) {
  for (const FrameRate rate : {FrameRate{30000, 1001}, FrameRate{60000, 1001}}) {
    for (const bool drop : {true, false}) {
      SCOPED_TRACE(Name(rate) + (drop ? " drop" : " non-drop"));
      const TimecodeRate tc = TimecodeRateOf(rate, drop);
      // The limit is 432000 frame numbers, two hours at a nominal 60 and four at 30. At 60 the
      // step of 2 visits the even numbers only.
      for (int64_t f = 0; f < 2 * 3600 * 60; f += rate.num == 30000 ? 1 : 2)
        ASSERT_EQ(ParseTimecodeFrames(FormatTimecodeFrames(f, tc), tc), f) << f;
    }
  }
}

// Refused are labels that drop-frame skips (;00 and ;01 at 30, up to ;03 at 60), fields past their
// range, such as frame 25 at 25 fps, and malformed text.
TEST(Timecode, RefusesLabelsThatDoNotExist) {
  const TimecodeRate df30 = TimecodeRateOf({30000, 1001}, true);
  const TimecodeRate df60 = TimecodeRateOf({60000, 1001}, true);
  const TimecodeRate pal = TimecodeRateOf({25, 1}, false);
  const struct {
    TimecodeRate rate;
    const char* text;
  } cases[] = {
      {df30, "00:01:00;00"}, {df30, "00:01:00;01"}, {df60, "00:01:00;03"}, {pal, "00:00:00:25"},
      {pal, "00:60:00:00"},  {pal, "00:00:60:00"},  {pal, "0:00:00:00"},   {pal, "00:00:00"},
      {pal, "aa:00:00:00"},  {pal, "00:00:00-00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(ParseTimecodeFrames(c.text, c.rate).has_value());
  }
  // The tenth minute keeps its first labels.
  EXPECT_EQ(ParseTimecodeFrames("00:10:00;00", df30), 17982);
  EXPECT_EQ(ParseTimecodeFrames("00:10:00;01", df30), 17983);
}

}  // namespace
}  // namespace seix::interchange

namespace seix::interchange {
namespace {

// A hundred items of 1494 ms at 25 fps are 149.4 s: 3735 frames, not the
// 3800 that rounding each item's length by itself would give.
TEST(FramePlacement, CutsGoToTheirNearestFrameWithoutDrift) {
  // Both placers carry a running position from call to call, so items must be placed in timeline
  // order, with fresh placers for each rate.
  for (const FrameRate rate : kRates) {
    SCOPED_TRACE(Name(rate));
    FramePlacement place(rate);
    MsPlacement back(rate);
    int64_t at = 0, at_back = 0, record = 0;
    // The 7 ms item can vanish: at 25 fps the first round's cuts at 3476 and 3483 ms both fall on
    // frame 87, leaving it zero frames long.
    const int64_t lengths[] = {1494, 1982, 7, 3499, 40, 1001};
    for (int n = 0; n < 100; ++n) {
      const int64_t length = lengths[n % 6], trim = 1013 + 17 * n;
      const FrameSpan s = place.Place(trim, length);
      ASSERT_EQ(s.record_in, record);
      ASSERT_EQ(s.record_in, FrameOfMs(at, rate));
      at += length;
      // The end comes from the summed time, not the item's own length. At 25 fps the fourth item
      // runs from frame 87 to 175, 88 frames, though 3499 ms alone rounds to 87.
      ASSERT_EQ(s.record_out, FrameOfMs(at, rate));
      ASSERT_EQ(s.source_in, FrameOfMs(trim, rate));
      // The source range takes its length from the record side. For the first item at 25 fps it is
      // 25 to 62, although 1013 + 1494 ms by itself would round to frame 63.
      ASSERT_EQ(s.source_out - s.source_in, s.record_out - s.record_in);
      record = s.record_out;
      const MsSpan m = back.Place(s.source_in, s.record_out - s.record_in);
      EXPECT_EQ(m.trim_start, MsOfFrame(s.source_in, rate));
      at_back += m.trim_end - m.trim_start;
      // Every cut read back lies where its frame is, within the bound of where it was.
      ASSERT_EQ(at_back, MsOfFrame(s.record_out, rate));
      // The bound for a single cut still holds after a hundred items, so errors do not add up.
      ASSERT_LE(std::abs(at_back - at), RoundTripBoundMs(rate));
      ASSERT_LE(std::abs(m.trim_start - trim), RoundTripBoundMs(rate));
    }
  }
}

}  // namespace
}  // namespace seix::interchange
