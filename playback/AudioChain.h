// The audio chain: the sound stage of a timeline source's read path after
// the item reader. Each sound frame gets the item's fades (GainFade.h),
// timed from the item's start, then its volume and the output's sound form
// through the resampler. Without an output sound form, sound passes in each
// item's own form until an item asks for a volume other than 1; from then
// on all of it leaves as 16-bit stereo at 48000 Hz.
#pragma once

#include "playback/ItemSequence.h"
#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

class AudioChain {
 public:
  // The resampler to the timeline's sound form, when it has a whole one.
  void MakeResampler(const CSimpleEditTimeLine& timeline);
  void ReleaseResampler() { resampler_.reset(); }

  // A sound frame of the playing item, processed; the result belongs to
  // `frame`'s producer or to the resampler.
  IRawAudioFrame* Process(IRawAudioFrame* frame, PlayingItem& playing);

 private:
  HostPtr<IAudioResampler> resampler_;
};

}  // namespace AVBased
