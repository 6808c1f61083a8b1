// Reading along the timeline: the choice of the item, the move from one item
// to the next, and the per-frame video and audio chains.
#include <algorithm>
#include <cmath>

#include "playback/ItemReader.h"
#include "playback/SimpleEditAVSource.h"
#include "plugin/BaseException.h"
#include "timeline/TimelineTiming.h"

namespace AVBased {

namespace {

// Consecutive refusals of the item under one position before Read gives up.
constexpr int32_t kMaxRefusals = 1000;
// Output periods a picture may stand after its own start before it is
// dropped. Below one period, so pictures keep within a frame of their sound;
// above a half, so that times rounded to the millisecond do not make a frame
// running just behind the grid alternate between dropped and repeated.
constexpr double kLatestShown = 0.75;
constexpr int32_t kCompositePlacement = 3;

int32_t Wrap32(int64_t value) { return static_cast<int32_t>(value); }

double Clamp01(double value) { return std::min(1.0, std::max(0.0, value)); }

// Width or height left visible after cropping, in 16 bits, never negative.
uint16_t VisibleExtent(int32_t size, uint16_t crop_a, uint16_t crop_b) {
  const int16_t extent = static_cast<int16_t>(size - crop_a - crop_b);
  return extent < 0 ? 0 : static_cast<uint16_t>(extent);
}

}  // namespace

bool CSimpleEditAVSource::DoRead(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags) {
  *audio = nullptr;
  *video = nullptr;
  if (at_end) return false;
  if (current_item == nullptr) ChooseItemByPosition();
  if (flags != nullptr) *flags = first_frame_flags;

  for (;;) {
    ItemReader* reader = CurrentReader();
    IRawVideoFrame* video_frame = nullptr;
    IRawAudioFrame* audio_frame = nullptr;
    int32_t video_position = 0;
    // An item left without a reader (its opening failed after the media was
    // open) is finished like an exhausted one.
    if (reader == nullptr || !reader->ReadNext(&video_frame, &audio_frame, &video_position)) {
      AdvanceToNextItem();
      continue;
    }
    if (timeline.mode == kModeAudioOnly) video_frame = nullptr;
    if (timeline.mode == kModeVideoOnly) audio_frame = nullptr;

    if (video_frame != nullptr) {
      video_frame = ProcessVideo(video_frame, video_position);
      position = video_frame->GetTime();
      *video = FitToFrameGrid(video_frame);
      first_frame_flags &= 0xFFFF0000u;
    }
    if (audio_frame != nullptr) {
      *audio = ProcessAudio(audio_frame);
      if (timeline.mode == kModeAudioOnly) position = Wrap32((*audio)->GetTimestamp() / 10000);
      first_frame_flags &= 0x0000FFFFu;
    }
    if (*video != nullptr || *audio != nullptr) return true;
  }
}

void CSimpleEditAVSource::ChooseItemByPosition() {
  int32_t refusals = 0;
  while (current_item == nullptr) {
    first_frame_flags = 0xFFFFFFFFu;
    int32_t index = -1;
    int32_t offset = 0;
    TimelineItem* item = FindItemAt(timeline, static_cast<uint32_t>(position), &index, &offset);
    if (item == nullptr) {
      at_end = true;
      SEIX_RAISE(kUnitImporter, kErrEndOfTimeline, "End of timeline");
    }
    current_item = item;
    current_index = index;
    item_open_time = position;
    item_start_time = Wrap32(int64_t{item->trim_start} - offset + position);
    OpenItem(offset);
    if (current_item->unusable) {
      current_item = nullptr;
      current_index = -1;
      continue;
    }
    bool play = true;
    if (!TellCallback(current_item->media.get(), &play)) continue;  // the callback removed it
    if (play) return;
    CloseCurrentItem();
    current_item = nullptr;
    current_index = -1;
    if (++refusals >= kMaxRefusals) {
      SEIX_RAISE(kUnitImporter, kErrUnknown, "Item callback refused the item");
    }
  }
}

void CSimpleEditAVSource::AdvanceToNextItem() {
  for (;;) {
    TimelineItem* next = nullptr;
    int32_t index = -1;
    if (current_item != nullptr && CloseCurrentItem()) {
      next = NextItem(timeline, current_item, &index);
    } else {
      // The callback removed the current item: go on with the first usable
      // item now at its place.
      for (size_t i = static_cast<size_t>(std::max(resume_index, 0)); i < timeline.items.size(); ++i) {
        if (!timeline.items[i]->unusable) {
          next = timeline.items[i].get();
          index = static_cast<int32_t>(i);
          break;
        }
      }
    }
    if (next == nullptr) {
      current_item = nullptr;
      current_index = -1;
      at_end = true;
      SEIX_RAISE(kUnitImporter, kErrEndOfTimeline, "End of timeline");
    }
    current_item = next;
    current_index = index;
    OpenItem(next->trim_start);
    if (current_item->unusable) continue;
    bool play = true;
    if (!TellCallback(current_item->media.get(), &play)) continue;
    if (play) return;
    // Refused: closed at the top of the loop, then reading goes on with the
    // item after it, as after an unusable one.
  }
}

bool CSimpleEditAVSource::CloseCurrentItem() {
  if (ItemReader* reader = CurrentReader()) {
    item_open_time = item_start_time = reader->OutputPosition();
    current_item->reader.reset();
  }
  bool ignored = false;
  if (!TellCallback(nullptr, &ignored)) return false;
  current_item->media.reset();
  return true;
}

bool CSimpleEditAVSource::TellCallback(IAVSource* media, bool* answer) {
  *answer = true;
  if (timeline.item_callback == nullptr) return true;
  IAVSource* held = current_item->media.get();
  const int32_t index = current_index;
  *answer = timeline.item_callback->OnItem(&timeline, index, media);
  if (RefindCurrentItem(held)) return true;
  current_item = nullptr;
  current_index = -1;
  resume_index = index;
  return false;
}

bool CSimpleEditAVSource::RefindCurrentItem(IAVSource* media) {
  for (size_t i = 0; i < timeline.items.size(); ++i) {
    TimelineItem* item = timeline.items[i].get();
    if (item != current_item) continue;
    // A new item made at the old one's address holds none of its media.
    if (media != nullptr && item->media.get() != media) return false;
    current_index = static_cast<int32_t>(i);
    return true;
  }
  return false;
}

IRawVideoFrame* CSimpleEditAVSource::ProcessVideo(IRawVideoFrame* frame, int32_t video_position) {
  TimelineItem& item = *current_item;

  if (converter) {
    frame = converter->Convert(frame);
    if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't convert video frame");
  } else {
    const int32_t pixel_format = frame->GetPixelFormat();
    if (pixel_format != last_pixel_format && !IsDirectPixelFormat(pixel_format)) {
      converter.reset(CreateImageConverter(0));
      if (!converter) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create image converter");
      frame = converter->Convert(frame);
      if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't convert video frame");
    }
    last_pixel_format = pixel_format;
  }

  if (item.deinterlace != 0) {
    if (frame->IsWritable()) {
      deinterlacer->DeinterlaceInPlace(frame);
    } else {
      frame = deinterlacer->Deinterlace(frame);
      if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't deinterlace video frame");
    }
  }

  const ClipRect effect_rect{};
  for (EffectInstance& effect : item.effect_instances) {
    if (video_position < effect.start) continue;
    const uint32_t elapsed = static_cast<uint32_t>(video_position) - static_cast<uint32_t>(effect.start);
    if (elapsed > static_cast<uint32_t>(effect.duration)) continue;
    const int32_t ms = static_cast<int32_t>(elapsed);
    if (frame->IsWritable()) {
      effect.component->ApplyInPlace(&effect_rect, ms, frame);
    } else {
      frame = effect.component->Apply(&effect_rect, ms, frame);
      if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't apply video effect");
    }
  }

  if (item.composite) {
    ClipRect rect{};
    rect.x = static_cast<int16_t>(item.crop_left);
    rect.y = static_cast<int16_t>(item.crop_top);
    rect.placement = kCompositePlacement;
    if (item.crop_pan) {
      int32_t width = 0;
      int32_t height = 0;
      frame->GetSize(&width, &height);
      rect.width = VisibleExtent(width, item.crop_right, item.crop_left);
      rect.height = VisibleExtent(height, item.crop_bottom, item.crop_top);
    }
    if (frame->IsWritable()) {
      item.composite->ApplyInPlace(&rect, video_position, frame);
    } else {
      frame = item.composite->Apply(&rect, video_position, frame);
      if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't composite video frame");
    }
  }

  if (item.crop_pan) {
    frame = item.crop_pan->ApplyCrop(frame);
    if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't crop video frame");
  }
  return frame;
}

IRawVideoFrame* CSimpleEditAVSource::FitToFrameGrid(IRawVideoFrame* frame) {
  if (frame->GetData(0) == nullptr) return nullptr;
  if (frame_ms == 1) return frame;

  const double fps = timeline.fps;
  const uint32_t duration = frame->GetFrameDuration();
  // Where the frame ends, in output periods after the grid position; a frame
  // without a duration is taken to last one period.
  const double length = duration != 0 ? static_cast<double>(duration) / 1000.0 * fps : 1.0;
  const double x = static_cast<double>(frame->GetTime()) / 1000.0 * fps + length - static_cast<double>(frame_counter);
  // Shown from the grid position, a frame stands (1 - x) periods after its
  // own start. One that would stand more than kLatestShown late is dropped:
  // its successor is nearer its place. Otherwise it fills the periods up to
  // its end, rounded, at least one.
  if (x < 1.0 - kLatestShown) return nullptr;
  int32_t count = 1;
  if (x >= 1.5) {
    const double whole = std::floor(std::min(x, 2147483647.0));
    count = static_cast<int32_t>(whole) + (x - whole >= 0.5 && whole < 2147483647.0 ? 1 : 0);
  }
  frame->SetTime(Wrap32(static_cast<int64_t>(static_cast<double>(frame_counter * 1000) / fps)));
  frame->SetFrameDuration(frame_ms);
  frame_counter += count;
  frame->SetRepeat(count, frame_ms);
  return frame;
}

IRawAudioFrame* CSimpleEditAVSource::ProcessAudio(IRawAudioFrame* frame) {
  const TimelineItem& item = *current_item;
  const int64_t t = frame->GetTimestamp() / 10000 - item_start_time;

  const int32_t fade_in_ms = item.audio_fadein;
  if (fade_in_ms != 0) {
    if (t < fade_in_ms) {
      if (!fade_in) {
        const double gain = t < 0 ? 0.0 : Clamp01(static_cast<double>(t) / fade_in_ms);
        const double step = fade_in_ms >= 5 ? (1.0 - gain) / fade_in_ms * 5 : 0.0;
        fade_in = std::make_unique<FadeState>(FadeState{gain, step, static_cast<uint32_t>(fade_in_ms), 0});
      }
      ApplyFade(frame, fade_in.get());
    } else if (fade_in) {
      if (!ApplyFade(frame, fade_in.get())) fade_in.reset();
    }
  }

  const int32_t fade_out_ms = item.audio_fadeout;
  if (fade_out_ms != 0 && t >= int64_t{item.length} - fade_out_ms) {
    if (!fade_out) {
      const int64_t left = std::max<int64_t>(int64_t{item.length} - t, 0);
      const double gain = Clamp01(static_cast<double>(left) / fade_out_ms);
      const double step = left >= 5 ? (0.0 - gain) / static_cast<double>(left) * 5 : 0.0;
      fade_out = std::make_unique<FadeState>(FadeState{gain, step, static_cast<uint32_t>(left), 0});
    }
    ApplyFade(frame, fade_out.get());
  }

  if (!resampler) {
    if (item.sound_scale == 1.0) return frame;
    // Sound that must be scaled leaves in one fixed format from now on.
    resampler.reset(CreateAudioResampler(kSampleS16, 48000, 2, 0, 0, 1, 1, 3));
    if (!resampler) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create audio resampler");
  }
  resampler->SetVolume(static_cast<float>(item.sound_scale));
  frame = resampler->Resample(frame);
  if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't resample audio frame");
  return frame;
}

}  // namespace AVBased
