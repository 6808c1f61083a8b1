#include "playback/SimpleEditAVSource.h"

#include <cmath>

#include "playback/ItemReader.h"
#include "playback/ReplaceAudio.h"
#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "timeline/TimelineTiming.h"

namespace AVBased {

CSimpleEditAVSource::CSimpleEditAVSource(IAVHost* host_object, const CSimpleEditTimeLine& source_timeline)
    : timeline(source_timeline), host(host_object) {
  if (timeline.fps != 0.0) frame_ms = static_cast<int32_t>(1000.0 / timeline.fps);
  if (timeline.pix_fmt != -1) {
    converter.reset(CreateImageConverterEx(timeline.pix_fmt, timeline.width, timeline.height, 0));
    if (!converter) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create image converter");
  }
  if (timeline.samplerate != 0 && timeline.channels != 0 && timeline.sampleformat != 0) {
    resampler.reset(CreateAudioResampler(timeline.sampleformat, timeline.samplerate, timeline.channels, 0, 0, 1,
                                         timeline.littlendian ? 1 : 0, 3));
    if (!resampler) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create audio resampler");
  }
  total_duration = static_cast<int32_t>(TotalDuration(timeline));
  if (timeline.mode == kModeVideoAudio && !timeline.replace_audio_source.empty()) OpenReplaceAudio(timeline);
  deinterlacer.reset(CreateImageDeinterlace());
  if (!deinterlacer) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create deinterlacer");
}

CSimpleEditAVSource::~CSimpleEditAVSource() {
  converter.reset();
  resampler.reset();
  deinterlacer.reset();
  fade_in.reset();
  fade_out.reset();
}

int32_t CSimpleEditAVSource::Reserved0(int32_t) { return 0; }

bool CSimpleEditAVSource::Seek(uint32_t ms) {
  at_end = false;
  if (current_item != nullptr) {
    current_item->reader.reset();
    bool ignored = false;
    if (TellCallback(nullptr, &ignored)) current_item->media.reset();
  }
  current_item = nullptr;
  current_index = -1;
  position = static_cast<int32_t>(ms);
  item_open_time = static_cast<int32_t>(ms);
  // The first output period that starts at or after the position: the first
  // picture after a seek is the media's first at or after it, so rounding
  // down would show it one period early, a frame ahead of its sound.
  frame_counter = static_cast<int64_t>(std::ceil(static_cast<double>(ms) * timeline.fps / 1000.0 - 1e-6));
  if (timeline.replace_audio_media) timeline.replace_audio_media->Seek(ms);
  fade_in.reset();
  fade_out.reset();
  return true;
}

bool CSimpleEditAVSource::Reserved2() { return true; }

bool CSimpleEditAVSource::Reserved3() { return false; }

int32_t CSimpleEditAVSource::GetDuration() { return total_duration; }

int32_t CSimpleEditAVSource::GetPosition() { return position; }

bool CSimpleEditAVSource::Read(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags, int32_t) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoRead(audio, video, flags); });
}

bool CSimpleEditAVSource::IsEnd() { return at_end; }

void CSimpleEditAVSource::Release() {
  GuardedVoid(__LINE__, kUnitImporter, [this] { delete this; });
}

void CSimpleEditAVSource::GetStreams(int32_t* has_video, int32_t* has_audio) {
  switch (timeline.mode) {
    case kModeVideoAudio:
      *has_video = 1;
      *has_audio = 1;
      break;
    case kModeVideoOnly:
      *has_video = 1;
      *has_audio = 0;
      break;
    case kModeAudioOnly:
      *has_video = 0;
      *has_audio = 1;
      break;
    default:
      break;
  }
}

ItemReader* CSimpleEditAVSource::CurrentReader() const {
  return current_item == nullptr ? nullptr : static_cast<ItemReader*>(current_item->reader.get());
}

}  // namespace AVBased
