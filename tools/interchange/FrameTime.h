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

// A project's fps (a double) as the rate a format writes: the NTSC rates
// N*1000/1001 when fps is within 0.0005 of one, a whole rate when within
// 0.0005 of it, else the fps to three decimals. num 0 for fps <= 0.
FrameRate RateOfFps(double fps);

// The rate as a project stores it: num / den.
double FpsOfRate(FrameRate rate);

}  // namespace seix::interchange
