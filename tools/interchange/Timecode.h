// SMPTE timecode HH:MM:SS:FF as edit lists and editors write it, counting
// frames at a nominal whole rate (30 for 29.97, 60 for 59.94).
//
// Drop-frame (";" or "." before the frames) keeps 29.97 and 59.94 timecode
// in step with the clock: at the start of every minute except each tenth,
// the frame numbers 00 and 01 (00..03 at 59.94) are skipped. No frame is
// dropped; only labels are.
//
//   frame   17982    17983    17984   ...  (29.97 drop-frame)
//   label   00:09:59;28  00:09:59;29  00:10:00;00
//   frame   1799     1800
//   label   00:00:59;29  00:01:00;02   (00:01:00;00 and ;01 do not exist)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/seix/TimeText.h"

namespace seix::interchange {

struct TimecodeRate {
  int32_t nominal = 25;  // frames a timecode second counts
  bool drop = false;     // drop-frame labels (29.97 and 59.94 only)
};

// The timecode rate of `rate`: nominal = the whole rate nearest it; drop
// only when asked and the rate is 30000/1001 or 60000/1001.
TimecodeRate TimecodeRateOf(FrameRate rate, bool drop);

// "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame. `frame` >= 0; hours wrap
// past 23 as timecode does.
std::string FormatTimecodeFrames(int64_t frame, TimecodeRate rate);

// The frame a timecode labels. Accepts ':' or ';' / '.' before the frames
// (the latter mark drop-frame; `*drop_marked` tells which was seen). Fails
// for malformed text, fields out of range, and labels that drop-frame skips.
std::optional<int64_t> ParseTimecodeFrames(std::string_view text, TimecodeRate rate, bool* drop_marked = nullptr);

}  // namespace seix::interchange
