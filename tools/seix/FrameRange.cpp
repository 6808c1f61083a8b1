/*
 * Turns milliseconds into slots and back in whole-number arithmetic, and reads and prints the
 * ranges those milliseconds come from.
 */
#include "tools/seix/FrameRange.h"

#include <numeric>

#include "tools/seix/TimeText.h"

namespace seix {

int64_t FirstSlotFrom(int64_t ms, SlotRate rate) {
  const int64_t per = int64_t{1000} * rate.den;  // slot n begins at n * per / num ms
  // Adding per - 1 rounds up: 30 ms at 25 fps gives (750 + 999) / 1000 = slot 1.
  return (ms * rate.num + per - 1) / per;
}

int64_t SlotSeekMs(int64_t slot, SlotRate rate) {
  // Rounds down; slot 1 at 25 fps gives 1 * 500 / 25 = 20 ms.
  return slot <= 0 ? 0 : (2 * slot - 1) * 500 * rate.den / rate.num;
}

// What is left of num after cancelling must divide n: 30 / gcd(30, 1000) = 3.
int64_t WholeMsSlotStep(SlotRate rate) { return rate.num / std::gcd(int64_t{rate.num}, int64_t{1000} * rate.den); }

std::optional<TimeRange> ParseTimeRange(std::string_view text, std::string* why) {
  std::string start;
  std::string end;
  if (!SplitTimeRange(text, IsTimeOrEnd, &start, &end)) {
    *why = "wants START:END (" + std::string(kTimeForms) + "; END may be 'end'), not '" + std::string(text) + "'";
    return std::nullopt;
  }
  TimeRange range;
  if (!start.empty()) {
    const std::optional<int32_t> ms = ParseTimeMs(start);
    if (!ms || *ms < 0) {
      *why = "START '" + start + "' is not a time at or after 0";
      return std::nullopt;
    }
    range.start_ms = *ms;
  }
  if (!end.empty() && end != "end") {
    const std::optional<int32_t> ms = ParseTimeMs(end);
    // An END equal to START is refused too, so no range is empty.
    if (!ms || *ms <= range.start_ms) {
      *why = "END '" + end + "' is not a time after START";
      return std::nullopt;
    }
    range.end_ms = *ms;
  }
  return range;
}

std::string FormatTimeRange(const TimeRange& range) {
  return std::to_string(range.start_ms) + ":" + (range.end_ms ? std::to_string(*range.end_ms) : std::string("end"));
}

}  // namespace seix
