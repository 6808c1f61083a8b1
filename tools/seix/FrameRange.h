// Stretches of a render counted in output frame slots. At num/den frames
// per second slot n begins at n * den / num seconds; a stretch of timeline
// time [start, end) holds the slots that begin inside it:
//
//   time   0        40       80       120      160 ms      (25 fps)
//   slots  |   0    |   1    |   2    |   3    |
//   --range 30:130  ->  slots 1, 2, 3   (begins at 40, 80, 120)
//   --range 40:120  ->  slots 1, 2      (120 begins slot 3: not inside)
//
// Times are whole milliseconds; so is every position the module seeks to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace seix {

struct SlotRate {
  int32_t num = 0;  // frames per second = num / den, both positive
  int32_t den = 1;
};

// The first slot that begins at or after `ms` (ms >= 0).
int64_t FirstSlotFrom(int64_t ms, SlotRate rate);
// Where a play that shows slot `slot` first is sought to (ms). A continuous
// play shows in each slot the picture nearest its beginning, which may
// begin up to half a period before it; a seek delivers first the picture
// at or after its position and makes the first slot the one beginning at
// or after it. So the seek goes to the last whole millisecond at or before
// half a period ahead of the slot:
//
//   slots      |  n-1  |   n   |
//   pictures     a   b   c          (b, half a period early, is slot n's)
//   seek            ^               after slot n-1's start, at or before b
//
// 0 for slot 0 (the play starts there without a seek).
int64_t SlotSeekMs(int64_t slot, SlotRate rate);
// Slots whose beginning is a whole millisecond come every this many
// (1 at 25 fps, 3 at 30, 30 at 30000/1001).
int64_t WholeMsSlotStep(SlotRate rate);

// "START:END" or "START..END" of timeline time; an empty START is 0, an
// empty END or "end" the timeline's end (nullopt).
struct TimeRange {
  int32_t start_ms = 0;
  std::optional<int32_t> end_ms;
};
// nullopt with the reason in `why` for text that is not such a range, or
// one that is negative or ends before it begins.
std::optional<TimeRange> ParseTimeRange(std::string_view text, std::string* why);
// "START:END" as ParseTimeRange reads it back, ms.
std::string FormatTimeRange(const TimeRange& range);

}  // namespace seix
