// Where one item's frames go on the timeline: the one timing record of an
// item that plays. The source writes it when it opens the item; the item
// reader fills in the media origin at its first reads; every stage reads it.
//
//   media time    trim_start    opened_at  origin                 end
//                     |             |        |                     |
//   item offset       |             |        0 ---- offset ----->  end - origin
//                     |             |        |
//   timeline        start ........ open ---- open + offset ------>
//   frame grid      | k | k+1 | k+2 | ...    (output periods, FrameGrid.h)
//
// `open` is where the item's output starts: its start when it follows the
// item before, the position it was chosen at otherwise (opened_at -
// trim_start after its start). The origin is the earliest media time among
// the first frames read, so the item's output starts with its first frame.
// A picture lands at open + (its media time - origin) + the sync offset
// the sound calls for (ItemReader); a sound frame at open + the sound
// placed before it. Nothing of the item reaches past `end`.
//
// Times are ms (int32, wrapping) unless named ticks (100 ns, TimeUnits.h).
#pragma once

#include <cstdint>

#include "timeline/TimeUnits.h"

namespace AVBased {

struct ItemPlacement {
  // On the timeline.
  int32_t start = 0;  // where the item starts; its fades count from here
  int32_t open = 0;   // where its output starts
  // On the item's media.
  int32_t opened_at = 0;  // where the media was sought to when opened
  int32_t trim_start = 0;
  int32_t trim_end = -1;  // -1: the media's end
  int32_t end = -1;       // trim_end, or trim_start + length for an item played to its media's end
  int32_t length = 0;     // played length
  // Where reading stops (media ms): the trim end, or for an item played to
  // its media's end the end that media states; -1: nowhere (media that
  // states no length). Data past a stated end would make the item longer
  // than it is described and push every later item back.
  int32_t cut = -1;
  int32_t origin = 0;     // item offset 0; set by the reader's first reads

  // An item opened at `position` ms of its media, starting at `start` on
  // the timeline, its output at `open`.
  static ItemPlacement At(int32_t open, int32_t start, int32_t position, int32_t trim_start, int32_t trim_end,
                          int32_t length) {
    ItemPlacement p;
    p.open = open;
    p.start = start;
    p.opened_at = position;
    p.trim_start = trim_start;
    p.trim_end = trim_end;
    p.end = trim_end != -1 ? trim_end : WrapPlus(trim_start, length);
    p.length = length;
    p.cut = trim_end != -1 ? trim_end : length > 0 ? p.end : -1;
    return p;
  }

  // Media time -> item offset, and the same in ticks.
  int32_t Offset(int32_t media_ms) const { return Wrap32(int64_t{media_ms} - origin); }
  int64_t OffsetTicks(int64_t media_ticks) const { return media_ticks - TicksOfMs(origin); }
  // Item offset -> timeline.
  int32_t Timeline(int32_t offset_ms) const { return Wrap32(int64_t{open} + offset_ms); }
  int64_t TimelineTicks(int64_t offset_ticks) const { return TicksOfMs(open) + offset_ticks; }
  // The item offset nothing reaches past.
  int64_t EndOffset() const { return int64_t{end} - origin; }

  // Media time -> the time the item's video effects see (from trim_start).
  int32_t EffectTime(int32_t media_ms) const { return Wrap32(int64_t{media_ms} - trim_start); }
  // A timeline timestamp -> ms since the item's start, for its fades.
  int64_t SinceStart(int64_t timeline_ticks) const { return MsOfTicks(timeline_ticks) - start; }

  // The cut drops pictures that start at or after it; the trim end cuts
  // sound past it.
  bool BeforeCut(int32_t media_ms) const { return cut == -1 || media_ms < cut; }
  bool HasTrimEnd() const { return trim_end != -1; }
  int64_t TrimEndTicks() const { return TicksOfMs(trim_end); }
  // Reading stops once the media's position passes the cut (never for -1).
  bool PastCut(int32_t media_position) const {
    return static_cast<uint32_t>(media_position) > static_cast<uint32_t>(cut);
  }
};

}  // namespace AVBased
