/*
 * Pins down how the time and frame rate texts are read and printed, accepted spellings and refused
 * ones alike. The tests run their inputs through a loop in which SCOPED_TRACE names the current
 * one, so a failure tells which input broke. Reading and printing are also checked against each
 * other: what FormatTimecode writes has to come back through ParseTimeMs as the same number. No
 * state is shared between the tests, so a new case is just another row.
 */
#include "tools/seix/TimeText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace seix {
namespace {

// The expected value is an optional so that a refusal stays distinct from a real zero: "0" gives
// 0, "" gives nullopt. The upper limit is exact: 596:31:23.647 is 2147483 seconds and 647 ms,
// which is INT32_MAX, and one millisecond more is refused.
TEST(TimeText, ReadsEveryFormAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<int32_t> ms;
  } cases[] = {
      {"1500", 1500},            // a bare integer stays milliseconds
      {"0", 0},
      {"62.5", 62500},           // a decimal point makes seconds
      {".5", 500},
      {"12.5s", 12500},
      {"3s", 3000},
      {"500ms", 500},
      {"1.5ms", 2},              // halves round away from zero
      {"1.4ms", 1},
      {"0.0015", 2},
      {"0.0014999", 1},
      {"1:02.25", 62250},
      {"00:01:02.5", 62500},
      {"01:02:03.5", 3723500},
      {"1:00:00", 3600000},
      {"100:00", 6000000},       // the first field has any number of digits
      {"-250ms", -250},
      {"-1", -1},
      {"596:31:23.647", INT32_MAX},
      {"596:31:23.648", std::nullopt},  // past 32 bits
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"ms", std::nullopt},
      {".", std::nullopt},
      {"1:2", std::nullopt},     // fields after the first have two digits
      {"1:60", std::nullopt},
      {"1:02:03:04", std::nullopt},
      {"1::02", std::nullopt},
      {"12.5.1", std::nullopt},
      {"1e3", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5sec", std::nullopt},
      {"end", std::nullopt},
      {"--5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTimeMs(c.text), c.ms);
  }
}

// A colon separates both fields and times, so a split counts only if both sides are accepted.
// "1:02:1:05" can break only at its middle colon, since the other two leave a one-digit field
// after a colon. Where two breaks would work the text is refused, and ".." settles it.
TEST(TimeText, SplitsARangeInTheOnlyPlaceThatLeavesTwoTimes) {
  const struct {
    const char* text;
    bool ok;
    const char* start;
    const char* end;
  } cases[] = {
      {"1000:8000", true, "1000", "8000"},
      {"1.5s:4s", true, "1.5s", "4s"},
      {":end", true, "", "end"},
      {"0:", true, "0", ""},
      {"00:01:02.5:00:01:05", true, "00:01:02.5", "00:01:05"},
      {"1:02:1:05", true, "1:02", "1:05"},
      {"1:02.5:3s", true, "1:02.5", "3s"},
      {"1:02:03:04:05", false, "", ""},   // 1:02:03 + 04:05 or 1:02 + 03:04:05
      {"1:02:03..04:05", true, "1:02:03", "04:05"},
      {"1000", false, "", ""},
      {"a:b", false, "", ""},
      {"1..x", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string a, b;
    // ASSERT rather than EXPECT: after a wrong answer the two strings mean nothing, so the test
    // stops here. For refused rows they are not compared at all.
    ASSERT_EQ(SplitTimeRange(c.text, IsTimeOrEnd, &a, &b), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a, c.start);
    EXPECT_EQ(b, c.end);
  }
}

TEST(TimeText, PrintsTimecodeThatReadsBack) {
  for (int64_t ms : {0LL, 999LL, 62500LL, 3723500LL, -1500LL, 2147483647LL}) {
    SCOPED_TRACE(ms);
    const std::string text = FormatTimecode(ms);
    // The cast loses nothing, as the listed values all fit 32 bits; the last one is the largest
    // that does.
    EXPECT_EQ(ParseTimeMs(text), std::optional<int32_t>(static_cast<int32_t>(ms)));
  }
  // Reading back cannot fix the layout, since "3723.5" would also return 3723500. These two lines
  // hold the padding, the three decimals and the place of the sign.
  EXPECT_EQ(FormatTimecode(3723500), "01:02:03.500");
  EXPECT_EQ(FormatTimecode(-1500), "-00:00:01.500");
}

// The spelling matters: "29.97" becomes 30000/1001, while "29.970" is taken literally as 2997/100.
// Fractions come back reduced, 50/2 as 25/1. 3000000000 does not fit the 32-bit numerator and is
// refused.
TEST(TimeText, ReadsFrameRatesAsFractionsAndDecimals) {
  const struct {
    const char* text;
    bool ok;
    int32_t num, den;
  } cases[] = {
      {"25", true, 25, 1},          {"30000/1001", true, 30000, 1001}, {"50/2", true, 25, 1},
      {"29.97", true, 30000, 1001}, {"23.976", true, 24000, 1001},     {"59.94", true, 60000, 1001},
      {"12.5", true, 25, 2},        {"29.970", true, 2997, 100},       {"0", false, 0, 0},
      {"-25", false, 0, 0},         {"25/0", false, 0, 0},             {"nan", false, 0, 0},
      {"inf", false, 0, 0},         {"1e12", false, 0, 0},             {"", false, 0, 0},
      {"25/", false, 0, 0},         {"3000000000", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<FrameRate> r = ParseFrameRate(c.text);
    // Must stop on a mismatch, because r is dereferenced below.
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r->num, c.num);
    EXPECT_EQ(r->den, c.den);
  }
}

TEST(TimeText, PrintsFrameRatesAsPeopleReadThem) {
  const struct {
    FrameRate rate;
    const char* text;
  } fractions[] = {
      {{25, 1}, "25"},        {{25025, 1001}, "25"},  // as a module packs it
      {{25, 2}, "12.5"},      {{30000, 1001}, "29.97 (30000/1001)"},
      {{24000, 1001}, "23.976 (24000/1001)"},         {{1, 3}, "0.333 (1/3)"},
      {{0, 0}, "unknown"},    {{2997, 100}, "29.97"},
  };
  for (const auto& c : fractions) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatFrameRate(c.rate), c.text);
  }
  // The same printing from a double, where closeness decides: 30000/1001 is 29.9700299..., so
  // 29.97003 is shown with its fraction and 29.97 is not. Zero prints "0" here, unlike the 0/0
  // fraction, which prints "unknown".
  const struct {
    double fps;
    const char* text;
  } decimals[] = {
      {25.0, "25"}, {30000.0 / 1001, "29.97 (30000/1001)"}, {29.97003, "29.97 (30000/1001)"},  // a project keeps six decimals
      {29.97, "29.97"}, {12.5, "12.5"}, {0.0, "0"}, {33.3333, "33.333"},
  };
  for (const auto& c : decimals) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatFrameRate(c.fps), c.text);
  }
}

}  // namespace
}  // namespace seix
