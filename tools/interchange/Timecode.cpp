/*
 * Converts between frame counts and timecode labels at a whole nominal rate. With drop-frame,
 * formatting adds the skipped labels to the count and then divides as if none were missing, while
 * parsing takes the same number off again, so the two undo each other below 24 hours.
 */
#include "tools/interchange/Timecode.h"

#include <cmath>
#include <cstdio>

namespace seix::interchange {

namespace {

// Frame labels skipped at each minute not divisible by ten.
int32_t Dropped(TimecodeRate r) { return r.drop ? r.nominal / 15 : 0; }

bool TwoDigits(std::string_view s, int32_t* v) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  *v = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

}  // namespace

TimecodeRate TimecodeRateOf(FrameRate rate, bool drop) {
  TimecodeRate r;
  // 29.97 rounds to 30; an unknown rate counts as 25, and the floor of 1 keeps later divisions
  // from dividing by zero.
  r.nominal = rate.num <= 0 ? 25 : static_cast<int32_t>(std::lround(rate.value()));
  if (r.nominal < 1) r.nominal = 1;
  r.drop = drop && rate.den == 1001 && (rate.num == 30000 || rate.num == 60000);
  return r;
}

std::string FormatTimecodeFrames(int64_t frame, TimecodeRate r) {
  if (frame < 0) frame = 0;
  const int64_t d = Dropped(r);
  if (d > 0) {
    const int64_t per_minute = int64_t{r.nominal} * 60 - d;
    const int64_t per_ten = int64_t{r.nominal} * 600 - 9 * d;
    const int64_t tens = frame / per_ten, rest = frame % per_ten;
    // The first minute of each ten keeps its labels, hence rest - d. At nominal 30, frame 1800
    // gives (1800 - 2) / 1798 = 1 minute, so 1802, labelled 00:01:00;02.
    frame += 9 * d * tens + (rest > d ? d * ((rest - d) / per_minute) : 0);
  }
  const int64_t per_hour = int64_t{r.nominal} * 3600;
  const int64_t hours = frame / per_hour % 24;
  const int64_t minutes = frame / (int64_t{r.nominal} * 60) % 60;
  const int64_t seconds = frame / r.nominal % 60;
  const int64_t frames = frame % r.nominal;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds), r.drop ? ';' : ':',
                static_cast<long long>(frames));
  return text;
}

std::optional<int64_t> ParseTimecodeFrames(std::string_view text, TimecodeRate r, bool* drop_marked) {
  if (text.size() != 11 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const char sep = text[8];
  if (sep != ':' && sep != ';' && sep != '.' && sep != ',') return std::nullopt;
  int32_t hh = 0, mm = 0, ss = 0, ff = 0;
  if (!TwoDigits(text.substr(0, 2), &hh) || !TwoDigits(text.substr(3, 2), &mm) ||
      !TwoDigits(text.substr(6, 2), &ss) || !TwoDigits(text.substr(9, 2), &ff))
    return std::nullopt;
  if (mm > 59 || ss > 59 || ff >= r.nominal) return std::nullopt;
  if (drop_marked != nullptr) *drop_marked = sep != ':';
  const int64_t d = Dropped(r);
  if (d > 0 && ss == 0 && mm % 10 != 0 && ff < d) return std::nullopt;
  const int64_t total_minutes = int64_t{hh} * 60 + mm;
  // Tenth minutes skip nothing: 00:10:00;00 gives 18000 - 2 * (10 - 1) = 17982.
  return (int64_t{hh} * 3600 + int64_t{mm} * 60 + ss) * r.nominal + ff - d * (total_minutes - total_minutes / 10);
}

}  // namespace seix::interchange
