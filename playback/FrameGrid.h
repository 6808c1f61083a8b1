// The video chain's last step: fits each processed picture to the output's
// frame grid and writes its time and duration, the only place a delivered
// picture's timing is set. With a frame rate, a picture takes the grid
// position it reaches and stands for the periods up to its end (rounded,
// at least one); one that would stand too late is dropped. Without one
// (fps 0), it keeps the time and duration its placement gave it.
//
//   grid       |  k  | k+1 | k+2 | k+3 |       period = 1000 / fps ms
//   picture          [==========)              placed time .. + duration
//   delivered  at k, repeat 2 (k, k+1)         counter -> k + 2
#pragma once

#include <cstdint>

#include "playback/ItemReader.h"
#include "plugin/AVBased.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

class FrameGrid {
 public:
  // Reads the frame rate of `timeline` (not owned) at every call: the item
  // callback may change it. The output period is fixed here.
  explicit FrameGrid(const CSimpleEditTimeLine& timeline);

  // The processed picture `frame`, placed as `placed` says, timed for
  // delivery; null when it is dropped.
  IRawVideoFrame* Fit(IRawVideoFrame* frame, const PlacedPicture& placed);
  // A seek to `ms`: the first period that starts at or after it.
  void Restart(uint32_t ms);

 private:
  const CSimpleEditTimeLine& timeline_;
  int32_t frame_ms_ = 1;  // one output period; 1 = no fixed frame rate
  int64_t frame_counter_ = 0;  // periods already filled
};

}  // namespace AVBased
