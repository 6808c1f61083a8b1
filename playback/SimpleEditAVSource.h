// The timeline source: plays a private copy of the timeline as one stream of
// video and audio frames in the timeline's output format, item after item,
// until "End of timeline". Positions are int32 ms on the timeline's axis.
//
// Its read path is a short pipeline of stages, each in a header of its own:
//
//   ItemSequence   which item plays; opens it (ItemOpening) and asks the callback
//   ItemReader     the item's frames, placed on the timeline (ItemPlacement)
//   VideoChain     conversion, deinterlacing, effects, watermarks, crop
//   FrameGrid      the output frame grid; writes each picture's time
//   AudioChain     fades (GainFade), volume, the output's sound form
#pragma once

#include <cstdint>

#include "playback/AudioChain.h"
#include "playback/FrameGrid.h"
#include "playback/ItemSequence.h"
#include "playback/VideoChain.h"
#include "plugin/AVBased.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

class CSimpleEditAVSource final : public IAVSource {
 public:
  // Copies `timeline`; makes the converter, resampler and deinterlacer the
  // output settings call for and opens the timeline's replacement track.
  CSimpleEditAVSource(IAVHost* host, const CSimpleEditTimeLine& timeline);
  CSimpleEditAVSource(const CSimpleEditAVSource&) = delete;
  CSimpleEditAVSource& operator=(const CSimpleEditAVSource&) = delete;

  // IAVSource, in slot order.
  int32_t Reserved0(int32_t value) override;
  bool Seek(uint32_t ms) override;
  bool Reserved2() override;
  bool Reserved3() override;
  int32_t GetDuration() override;
  int32_t GetPosition() override;
  bool Read(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags, int32_t hint) override;
  bool IsEnd() override;
  void Release() override;
  void GetStreams(int32_t* has_video, int32_t* has_audio) override;

 private:
  // Releases converter, resampler, deinterlacer, the playing item's reader
  // and fades, then the timeline copy with every item's runtime objects.
  ~CSimpleEditAVSource();

  bool DoRead(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags);
  void ChooseItem();
  // Sets at_end and raises "End of timeline".
  [[noreturn]] void EndOfTimeline();

  CSimpleEditTimeLine timeline;
  int32_t total_duration = 0;
  int32_t position = 0;
  bool at_end = false;
  bool item_exhausted_ = false;  // the playing item's frames are all read; its last picture went on
  // Low half: no video delivered yet since the item was chosen by position;
  // high half: the same for audio.
  uint32_t first_frame_flags = 0xFFFFFFFFu;
  ItemSequence sequence_;
  VideoChain video_;
  FrameGrid grid_;
  AudioChain audio_;
};

}  // namespace AVBased
