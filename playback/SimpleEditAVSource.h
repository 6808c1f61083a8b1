// The timeline source: plays a private copy of the timeline as one stream of
// video and audio frames in the timeline's output format, item after item,
// until "End of timeline". Positions are int32 ms on the timeline's axis.
#pragma once

#include <cstdint>
#include <memory>

#include "playback/GainFade.h"
#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

class ItemReader;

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
  // Releases converter, resampler, deinterlacer, the fade ramps, then the
  // timeline copy with every item's runtime objects.
  ~CSimpleEditAVSource();

  bool DoRead(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags);

  // Item choice and closing (TimelineRead.cpp).
  void ChooseItemByPosition();
  void AdvanceToNextItem();
  // Ends the current item's reading: the open and start times move to where
  // it stopped, its reader goes, the callback is told, its media released.
  // False when the callback removed the item from the timeline meanwhile.
  bool CloseCurrentItem();
  // Tells the callback; true when the item is still in the timeline (its
  // index is then current_index again).
  bool TellCallback(IAVSource* media, bool* answer);
  // After the callback changed the timeline: is current_item still one of
  // its items, the same one (when `media` is given, still holding it)?
  bool RefindCurrentItem(IAVSource* media);
  ItemReader* CurrentReader() const;

  // Per-frame chains (TimelineRead.cpp).
  IRawVideoFrame* ProcessVideo(IRawVideoFrame* frame, int32_t video_position);
  IRawVideoFrame* FitToFrameGrid(IRawVideoFrame* frame);
  IRawAudioFrame* ProcessAudio(IRawAudioFrame* frame);

  // Makes the current item playable at `position` ms of its media
  // (OpenItem.cpp); failure leaves the item marked unusable.
  void OpenItem(int32_t position);
  void OpenItemMedia(TimelineItem& item, int32_t position);
  void AddWatermarks(TimelineItem& item);
  void AddVideoEffects(TimelineItem& item);

  CSimpleEditTimeLine timeline;
  int32_t total_duration = 0;
  int32_t position = 0;
  bool at_end = false;
  // Low half: no video delivered yet since the item was chosen by position;
  // high half: the same for audio.
  uint32_t first_frame_flags = 0xFFFFFFFFu;
  TimelineItem* current_item = nullptr;
  int32_t current_index = -1;
  IAVHost* host;
  int32_t item_open_time = 0;
  int32_t item_start_time = 0;
  int32_t frame_ms = 1;  // 1 = no fixed output frame rate
  int64_t frame_counter = 0;
  HostPtr<IImageConverter> converter;
  int32_t last_pixel_format = -1;
  HostPtr<IImageDeinterlace> deinterlacer;
  HostPtr<IAudioResampler> resampler;
  std::unique_ptr<FadeState> fade_in;
  std::unique_ptr<FadeState> fade_out;
  // Where the item search resumes when the callback removed the current item.
  int32_t resume_index = 0;
};

}  // namespace AVBased
