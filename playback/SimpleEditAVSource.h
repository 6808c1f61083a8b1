// The timeline source: plays a private copy of the timeline as one stream.
#pragma once

#include "plugin/AVBased.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

class CSimpleEditAVSource : public IAVSource {
 public:
  CSimpleEditAVSource(IAVHost* host, const CSimpleEditTimeLine& timeline);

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
};

}  // namespace AVBased
