// The one rule between seix's whole milliseconds and a format's frames, and
// the timeline rate it is taken at.
//
//   ms -> frame    f = nearest frame to ms * rate / 1000        (halves away from zero)
//   frame -> ms    t = nearest whole ms to f * 1000 / rate      (halves away from zero)
//
// Integer arithmetic on the rate's num/den, so 29.97 is 30000/1001 exactly.
//
// What a round trip ms -> frame -> ms can move a cut:
//
//   t ──────┐             the frame f found for t lies within half a frame p/2
//           ▼             of t, p = 1000 * den / num ms;
//   |----f----|----f+1----|
//        ▲                t' is the whole ms nearest f * p, within 0.5 ms of it,
//        t'               so |t' - t| <= floor(p/2 + 0.5) ms (RoundTripBoundMs):
//                         20 ms at 25 and 23.976... at 23.976 it is 21 ms,
//                         17 at 29.97, 10 at 50, 8 at 59.94.
//
// A second round trip moves nothing: t' maps to f again (|t' - f*p| <= 0.5 < p/2).
#pragma once

#include <cstdint>

#include "tools/seix/TimeText.h"

namespace seix::interchange {

// Nearest frame of `rate` to `ms`.
int64_t FrameOfMs(int64_t ms, FrameRate rate);
// Nearest whole millisecond to frame `frame` of `rate`.
int64_t MsOfFrame(int64_t frame, FrameRate rate);

// The largest |t' - t| of a round trip at `rate` (see above).
int64_t RoundTripBoundMs(FrameRate rate);

// Items played one after another, put on frames: every cut on the timeline
// goes to the frame nearest it, so no rounding adds up along the timeline;
// the media starts at the frame nearest its trim and plays as many frames
// as lie between the item's two cuts.
//
//   ms     |0 ......... 1494|1494 ........ 3476|      items of 1494 and 1982 ms at 25 fps
//   frames |0 ....... 37    |37 ........... 87|      (37.35 -> 37, 86.9 -> 87)
struct FrameSpan {
  int64_t record_in = 0, record_out = 0;  // frames of the timeline, out exclusive
  int64_t source_in = 0, source_out = 0;  // frames of the media, out exclusive
};

class FramePlacement {
 public:
  explicit FramePlacement(FrameRate rate) : rate_(rate) {}
  // The next item: `trim_start_ms` into its media, `length_ms` long.
  FrameSpan Place(int64_t trim_start_ms, int64_t length_ms);

 private:
  FrameRate rate_;
  int64_t at_ms_ = 0;
};

// The way back: items read from frames, one after another with no gaps.
// Timeline positions are the frames' own (so lengths add up exactly, to the
// nearest ms); the trim starts at the source frame's ms; trim_end is the
// trim start plus the item's length.
struct MsSpan {
  int32_t trim_start = 0, trim_end = 0;
};

class MsPlacement {
 public:
  explicit MsPlacement(FrameRate rate) : rate_(rate) {}
  MsSpan Place(int64_t source_in, int64_t frames);

 private:
  FrameRate rate_;
  int64_t at_ = 0;  // frames
};

// A project's fps (a double) as the rate a format writes: the NTSC rates
// N*1000/1001 when fps is within 0.0005 of one, a whole rate when within
// 0.0005 of it, else the fps to three decimals. num 0 for fps <= 0.
FrameRate RateOfFps(double fps);

// The rate as a project stores it: num / den.
double FpsOfRate(FrameRate rate);

}  // namespace seix::interchange
