// The video chain's processing: the picture stage of a timeline source's
// read path after the item reader. Each picture is brought to the output's
// pixel format (a generic converter is made once a picture comes in a
// format that needs one), deinterlaced when the item asks, run through the
// item's video effects that cover its effect time, handed to the item's
// compositor with its watermarks and cropped. Work is done in place where
// the frame allows it; frames' times are left as they come (FrameGrid.h
// writes them).
#pragma once

#include <cstdint>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

class VideoChain {
 public:
  // The converter to the timeline's pixel format, when it has one.
  void MakeConverter(const CSimpleEditTimeLine& timeline);
  void MakeDeinterlacer();
  // In the order a source gives its components back.
  void ReleaseConverter() { converter_.reset(); }
  void ReleaseDeinterlacer() { deinterlacer_.reset(); }

  // `frame` of `item`, `effect_time` ms after its trim start, processed;
  // the result belongs to `frame`'s producer or to a component.
  IRawVideoFrame* Process(IRawVideoFrame* frame, TimelineItem& item, int32_t effect_time);

 private:
  HostPtr<IImageConverter> converter_;
  int32_t last_pixel_format_ = -1;  // of the last frame looked at while no converter existed
  HostPtr<IImageDeinterlace> deinterlacer_;
};

}  // namespace AVBased
