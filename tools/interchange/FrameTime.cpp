/*
 * Converts between milliseconds and frame numbers in integer arithmetic, and lays items end to end
 * in either unit. FrameOfMs and MsOfFrame both round through RoundDiv. The two Place methods keep
 * a running position in their input unit and round it at each cut, so call Place once per item, in
 * timeline order.
 */
#include "tools/interchange/FrameTime.h"

#include <cmath>
#include <numeric>

namespace seix::interchange {

namespace {

// a / b rounded to the nearest integer, halves away from zero; b > 0.
int64_t RoundDiv(int64_t a, int64_t b) {
  // Adding half the divisor before dividing rounds to nearest; negatives are mirrored because
  // division truncates toward zero. 37350 / 1000 becomes 75700 / 2000, which is 37.
  return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
}

}  // namespace

int64_t FrameOfMs(int64_t ms, FrameRate rate) {
  return RoundDiv(ms * rate.num, int64_t{1000} * rate.den);
}

int64_t MsOfFrame(int64_t frame, FrameRate rate) {
  return RoundDiv(frame * 1000 * rate.den, rate.num);
}

int64_t RoundTripBoundMs(FrameRate rate) {
  // floor(p/2 + 1/2) with p = 1000 den / num: floor((500 den + num/2) / num).
  return (int64_t{1000} * rate.den + rate.num) / (int64_t{2} * rate.num);
}

FrameRate RateOfFps(double fps) {
  if (!(fps > 0) || !std::isfinite(fps)) return FrameRate{0, 1};
  const double ntsc = std::round(fps * 1.001);
  // 23.976 gives ntsc 24, and 24000/1001 lies within 0.0005 of it; 25 gives 25, but 25000/1001 is
  // 24.975, too far off.
  if (std::fabs(ntsc * 1000 / 1001 - fps) < 0.0005 && std::fabs(ntsc - fps) >= 0.0005)
    return FrameRate{static_cast<int32_t>(ntsc * 1000), 1001};
  const double whole = std::round(fps);
  if (std::fabs(whole - fps) < 0.0005) return FrameRate{static_cast<int32_t>(whole), 1};
  const int64_t milli = std::llround(fps * 1000);
  // 12.5 fps is 12500/1000, reduced by 500 to 25/2.
  const int64_t g = std::gcd(milli, int64_t{1000});
  return FrameRate{static_cast<int32_t>(milli / g), static_cast<int32_t>(1000 / g)};
}

FrameSpan FramePlacement::Place(int64_t trim_start_ms, int64_t length_ms) {
  FrameSpan s;
  s.record_in = FrameOfMs(at_ms_, rate_);
  at_ms_ += length_ms;
  s.record_out = FrameOfMs(at_ms_, rate_);
  s.source_in = FrameOfMs(trim_start_ms, rate_);
  s.source_out = s.source_in + (s.record_out - s.record_in);
  return s;
}

MsSpan MsPlacement::Place(int64_t source_in, int64_t frames) {
  const int64_t start = MsOfFrame(at_, rate_);
  at_ += frames;
  MsSpan s;
  s.trim_start = static_cast<int32_t>(MsOfFrame(source_in, rate_));
  s.trim_end = static_cast<int32_t>(s.trim_start + MsOfFrame(at_, rate_) - start);
  return s;
}

double FpsOfRate(FrameRate rate) { return rate.num == 0 ? 0.0 : rate.value(); }

}  // namespace seix::interchange
