/*
 * Delivers a timeline's pictures and sound through repeated reads, each returning once a picture,
 * a sound or both are ready. A seek opens no item; the next read chooses the one at the stored
 * position. Pictures go from the item's reader through the frame grid to the video chain, sound
 * through the audio chain. A finished item gives way to the next, and when none is left the end is
 * raised as an error; reads then return false until a seek.
 */
#include "playback/SimpleEditAVSource.h"

#include "playback/ReplaceAudio.h"
#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "timeline/TimeUnits.h"
#include "timeline/TimelineTiming.h"

namespace AVBased {

// The sequence and the grid are given the member timeline, not the argument. It is declared before
// them, so it is already built when they receive it.
CSimpleEditAVSource::CSimpleEditAVSource(IAVHost* host_object, const CSimpleEditTimeLine& source_timeline)
    : timeline(source_timeline), sequence_(host_object, timeline), grid_(timeline) {
  video_.MakeConverter(timeline);
  audio_.MakeResampler(timeline);
  total_duration = static_cast<int32_t>(TotalDuration(timeline));
  if (timeline.mode == kModeVideoAudio && !timeline.replace_audio_source.empty()) OpenReplaceAudio(timeline);
  video_.MakeDeinterlacer();
}

CSimpleEditAVSource::~CSimpleEditAVSource() {
  grid_.Release();
  video_.ReleaseConverter();
  audio_.ReleaseResampler();
  video_.ReleaseDeinterlacer();
  // The reader works on media owned by the timeline copy, so it must go before the members are
  // destroyed.
  sequence_.playing().reader.reset();
  sequence_.playing().fades.Reset();
}

int32_t CSimpleEditAVSource::Reserved0(int32_t) { return 0; }

bool CSimpleEditAVSource::Seek(uint32_t ms) {
  at_end = false;
  item_exhausted_ = false;
  sequence_.Stop(static_cast<int32_t>(ms));
  position = static_cast<int32_t>(ms);
  grid_.Restart(ms);
  // This track runs on the timeline's own axis, so it takes ms without any trim offset.
  if (timeline.replace_audio_media) timeline.replace_audio_media->Seek(ms);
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

bool CSimpleEditAVSource::DoRead(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags) {
  *audio = nullptr;
  *video = nullptr;
  if (at_end) return false;
  if (!sequence_.HasItem()) ChooseItem();
  // Copied before this read clears anything, so the call that delivers the first picture or sound
  // still reports its half as set.
  if (flags != nullptr) *flags = first_frame_flags;

  for (;;) {
    ItemReader* reader = sequence_.reader();
    PlacedPicture picture;
    IRawAudioFrame* sound = nullptr;
    // An item left without a reader (its opening failed after the media was
    // open) is finished like an exhausted one.
    if (item_exhausted_ || reader == nullptr || !reader->ReadNext(&picture, &sound)) {
      // Finishing an item can take two reads. The first may return the grid's held picture while
      // the item is still there to process it; the flag then sends the next read straight to
      // Advance.
      if (!item_exhausted_) {
        // Its held picture stands to the item's end and goes on before the item closes.
        item_exhausted_ = true;
        const int32_t end = reader != nullptr ? sequence_.playing().placement.Timeline(reader->EndOffset()) : -1;
        if (const PlacedPicture* due = grid_.EndItem(end)) {
          *video = grid_.Time(video_.Process(due->frame, *sequence_.playing().item, due->effect_time));
          if (*video != nullptr) {
            // Clears the video half only: 0xFFFFFFFF becomes 0xFFFF0000, and the first sound later
            // brings it to 0.
            first_frame_flags &= 0xFFFF0000u;
            return true;
          }
        }
      }
      item_exhausted_ = false;
      // EndOfTimeline does not return, so the loop continues only with a newly opened item.
      if (!sequence_.Advance()) EndOfTimeline();
      continue;
    }
    if (timeline.mode == kModeAudioOnly) picture.frame = nullptr;
    if (timeline.mode == kModeVideoOnly) sound = nullptr;

    PlayingItem& playing = sequence_.playing();
    if (picture.frame != nullptr) {
      position = picture.time;
      if (const PlacedPicture* due = grid_.Take(picture))
        *video = grid_.Time(video_.Process(due->frame, *playing.item, due->effect_time));
      first_frame_flags &= 0xFFFF0000u;
    }
    if (sound != nullptr) {
      *audio = audio_.Process(sound, playing);
      // With no pictures in this mode, the sound's timestamp is what moves position.
      if (timeline.mode == kModeAudioOnly) position = Wrap32(MsOfTicks((*audio)->GetTimestamp()));
      first_frame_flags &= 0x0000FFFFu;
    }
    if (*video != nullptr || *audio != nullptr) return true;
  }
}

void CSimpleEditAVSource::ChooseItem() {
  // Set again only when an item is chosen by position; moving on through Advance leaves the halves
  // as they are.
  first_frame_flags = 0xFFFFFFFFu;
  if (!sequence_.ChooseAt(position)) EndOfTimeline();
}

void CSimpleEditAVSource::EndOfTimeline() {
  // Must come before the raise, which leaves the method.
  at_end = true;
  SEIX_RAISE(kUnitImporter, kErrEndOfTimeline, "End of timeline");
}

}  // namespace AVBased
