/*
 * Reads typed times, ranges and frame rates into exact integers and prints them back. ParseTimeMs
 * strips the sign, picks the form and hands the rest to Timecode, Decimal or DigitsValue; the
 * result stays in 64 bits until the sign is back on and the 32-bit range is checked. DigitsValue
 * does no checking, so AllDigits has to pass the same text first, which also bounds the
 * arithmetic. SplitTimeRange leaves the judgement of each side to its caller's predicate. Text
 * that does not fit is answered with nullopt or false.
 */
#include "tools/seix/TimeText.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace seix {

const char kTimeForms[] =
    "HH:MM:SS.mmm, MM:SS.mmm, 12.5 or 12.5s (seconds), 500ms, or a bare integer (milliseconds)";

namespace {

// Values past this many digits cannot fit 32-bit milliseconds anyway; the
// limit keeps every step below inside 64 bits.
constexpr size_t kMaxDigits = 12;

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > kMaxDigits) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects text that passed AllDigits. The largest value is then just under 10^12, and even as
// hours turned into milliseconds (times 3,600,000) it stays near 3.6 * 10^18, inside int64_t.
int64_t DigitsValue(std::string_view s) {
  int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "I[.F]" scaled by `unit` (1000 for seconds, 1 for milliseconds), rounded
// to the nearest whole, halves up. Digits only: no sign, no exponent.
std::optional<int64_t> Decimal(std::string_view s, int64_t unit) {
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // One side of the point may be missing: "5." reads as 5 and ".5" as a half, but "." alone is
  // refused.
  if (dot != std::string_view::npos && frac.empty() && whole.empty()) return std::nullopt;
  if (!whole.empty() && !AllDigits(whole)) return std::nullopt;
  if (!frac.empty()) {
    // The fraction is checked here and not with AllDigits because its length has no limit: digits
    // past the rounding one are validated, then ignored.
    for (char c : frac)
      if (c < '0' || c > '9') return std::nullopt;
  }
  if (whole.empty() && frac.empty()) return std::nullopt;
  int64_t v = whole.empty() ? 0 : DigitsValue(whole) * unit;
  // The fraction's digits that land on whole units, then one more to round by.
  int64_t scale = unit;
  size_t i = 0;
  // "1.2345" with unit 1000 starts at 1000, adds 200, 30 and 4 while scale falls to 1, and stops
  // at the '5', which rounds 1234 up to 1235. With unit 1 the loop does not run, so in "2.5ms" the
  // first fraction digit already decides the rounding and gives 3.
  for (; i < frac.size() && scale > 1; ++i) {
    scale /= 10;
    v += (frac[i] - '0') * scale;
  }
  if (i < frac.size() && frac[i] >= '5') ++v;
  return v;
}

// Splits at the colons and folds the fields in base 60. For "01:02:03.5" total goes 1, 62, 3720;
// the last field adds 3500 ms, giving 3723500.
std::optional<int64_t> Timecode(std::string_view s) {
  std::vector<std::string_view> fields;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(':', from);
    fields.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  // The first field is held to AllDigits alone and may pass 59: "90:00" is 5400000 ms.
  if (!AllDigits(fields[0])) return std::nullopt;
  int64_t total = DigitsValue(fields[0]);
  for (size_t k = 1; k < fields.size(); ++k) {
    const std::string_view f = fields[k];
    const bool last = k + 1 == fields.size();
    const std::string_view two = f.substr(0, 2);
    if (two.size() != 2 || !AllDigits(two) || DigitsValue(two) > 59) return std::nullopt;
    if (!last && f.size() != 2) return std::nullopt;
    // After its two digits the last field may go on with a point and nothing else, so "1:023" is
    // refused.
    if (last && f.size() > 2 && f[2] != '.') return std::nullopt;
    total = total * 60;
    if (!last) total += DigitsValue(two);
    else {
      const std::optional<int64_t> seconds = Decimal(f, 1000);
      if (!seconds) return std::nullopt;
      return total * 1000 + *seconds;
    }
  }
  return std::nullopt;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<int32_t> ParseTimeMs(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::optional<int64_t> ms;
  // The order of these tests matters. A colon is looked for first because timecodes may hold a
  // point as well, and "ms" must come before "s": "500ms" also ends in "s" and would leave "500m",
  // which is no number.
  if (text.find(':') != std::string_view::npos) ms = Timecode(text);
  else if (EndsWith(text, "ms")) ms = Decimal(text.substr(0, text.size() - 2), 1);
  else if (EndsWith(text, "s")) ms = Decimal(text.substr(0, text.size() - 1), 1000);
  else if (text.find('.') != std::string_view::npos) ms = Decimal(text, 1000);
  else if (AllDigits(text)) ms = DigitsValue(text);
  if (!ms) return std::nullopt;
  // The sign goes on after rounding, which makes halves round away from zero: "-2.5ms" is -3.
  // Checking the range after that lets -2147483648 through, whose magnitude alone would not fit.
  const int64_t v = negative ? -*ms : *ms;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

bool IsTimeOrEnd(std::string_view text) { return text.empty() || text == "end" || ParseTimeMs(text).has_value(); }

// The outputs are meaningful only when this returns true: an ambiguous text has already stored its
// first split by the time the second one is found.
bool SplitTimeRange(std::string_view text, bool (*side_ok)(std::string_view), std::string* start,
                    std::string* end) {
  // The first ".." settles the split, and colons are not tried afterwards even if a side is
  // refused.
  const size_t dots = text.find("..");
  if (dots != std::string_view::npos) {
    const std::string_view a = text.substr(0, dots), b = text.substr(dots + 2);
    if (!side_ok(a) || !side_ok(b)) return false;
    *start = std::string(a);
    *end = std::string(b);
    return true;
  }
  int found = 0;
  // Tries each colon as the joint. With IsTimeOrEnd, "00:01:02.5:00:01:05" works at its third
  // colon alone, as the others leave a side with more than three fields. "1:02:03" works as "1"
  // and "02:03" and also as "1:02" and "03", so it is refused.
  for (size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
    const std::string_view a = text.substr(0, at), b = text.substr(at + 1);
    if (side_ok(a) && side_ok(b)) {
      if (++found > 1) return false;
      *start = std::string(a);
      *end = std::string(b);
    }
  }
  return found == 1;
}

std::string FormatTimecode(int64_t ms) {
  const bool negative = ms < 0;
  // The magnitude is taken in unsigned arithmetic because negating the lowest int64_t would
  // overflow.
  const uint64_t m = negative ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
  char out[48];
  std::snprintf(out, sizeof out, "%s%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, negative ? "-" : "",
                m / 3600000, m / 60000 % 60, m / 1000 % 60, m % 1000);
  return out;
}

std::optional<FrameRate> ParseFrameRate(std::string_view text) {
  int64_t num = 0, den = 1;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view n = text.substr(0, slash), d = text.substr(slash + 1);
    if (!AllDigits(n) || !AllDigits(d)) return std::nullopt;
    num = DigitsValue(n);
    den = DigitsValue(d);
  } else {
    static const struct {
      const char* text;
      int32_t num;
    } kNtsc[] = {{"23.976", 24000}, {"23.98", 24000}, {"29.97", 30000},
                 {"47.952", 48000}, {"59.94", 60000}, {"119.88", 120000}};
    // These are compared as whole texts before the general decimal reading, which would turn
    // "29.97" into 2997/100.
    for (const auto& n : kNtsc)
      if (text == n.text) return FrameRate{n.num, 1001};
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Twelve digits before the point and six after keep num below 10^18, so the loop below cannot
    // overflow. "12.5" becomes 125/10 there and 25/2 once reduced.
    if (!AllDigits(whole) || (dot != std::string_view::npos && !AllDigits(frac)) || frac.size() > 6)
      return std::nullopt;
    num = DigitsValue(whole);
    for (char c : frac) {
      num = num * 10 + (c - '0');
      den *= 10;
    }
  }
  if (num <= 0 || den <= 0) return std::nullopt;
  // Reducing comes before the 32-bit check, so a large fraction with a small value, such as
  // 5000000000/1000000000, still passes as 5/1.
  const int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (num > INT32_MAX || den > INT32_MAX) return std::nullopt;
  return FrameRate{static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

std::string FormatFrameRate(FrameRate rate) {
  if (rate.den == 0 || rate.num < 0 || rate.den < 0) return "unknown";
  const int64_t g = std::gcd(int64_t{rate.num}, int64_t{rate.den});
  const int64_t num = g != 0 ? rate.num / g : 0, den = g != 0 ? rate.den / g : 1;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(num) / static_cast<double>(den));
  // Stripping zeros stops at the point, so "100.000" becomes "100." and then "100", keeping the
  // zeros of the whole part.
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  // Exact in three decimals: the decimals say it all.
  if ((num * 1000) % den == 0) return out;
  return out + " (" + std::to_string(num) + "/" + std::to_string(den) + ")";
}

std::string FormatFrameRate(double fps) {
  // Written as !(fps > 0) so that NaN is caught too. The upper bound keeps fps * 1001, about the
  // largest numerator built below, within 32 bits.
  if (!(fps > 0) || fps > INT32_MAX / 1001.0) return fps == 0 ? "0" : "unknown";
  // Whole rates are tried first, then halves, then the 1001 family. 29.97003 misses 30 and 59.94
  // misses 60, but 29.97003 * 1.001 is 30 within the tolerance, giving 30000/1001.
  for (const int32_t den : {1, 2, 1001}) {
    const double scaled = fps * den / (den == 1001 ? 1000 : 1);
    const double whole = static_cast<double>(static_cast<int64_t>(scaled + 0.5));
    if (std::fabs(scaled - whole) < 1e-6 * scaled)
      return FormatFrameRate(FrameRate{static_cast<int32_t>(whole) * (den == 1001 ? 1000 : 1), den});
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", fps);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

}  // namespace seix
