// Cuts a replacement sound track into slices of kSoundSliceMs (SoundForm.h),
// looping it or falling silent when it ends.
#pragma once

#include <cstdint>
#include <memory>

#include "avbase/avbase_srcutils/avbase_crawaudioframe.h"
#include "dependency/VorelBased/SampleBuffer.h"
#include "dependency/VorelBased/res_keeper.h"
#include "plugin/AVBased.h"

namespace AVBased {

class AudioFeed {
 public:
  AudioFeed();  // scratch block of one second of the module's own sound form
  AudioFeed(const AudioFeed&) = delete;
  AudioFeed& operator=(const AudioFeed&) = delete;
  ~AudioFeed();

  // Drops the frame template and what was buffered; `source` is not owned.
  // The feed starts over as if newly made.
  void Attach(IAVSource* source, bool loop);
  // The next slice, in the feed's own frame, valid until the next Pull.
  CRawAudioFrame* Pull();
  // Buffered sound in ms at the template's format (0 without a template).
  uint32_t BufferedMs() const;

 private:
  // One read from the source into the buffer (silence when no sound came).
  void ReadMore();

  SampleBuffer buffer_;
  ScratchBuffer scratch_;
  std::unique_ptr<CRawAudioFrame> template_;
  IAVSource* source_ = nullptr;
  int64_t next_timestamp_ = 0;  // 100 ns
  bool loop_ = false;
};

}  // namespace AVBased
