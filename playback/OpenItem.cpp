// Making the current item playable: its media with the streams the mode
// needs, its own replacement track, watermarks, video effects, crop/pan and
// a new reader.
#include <string>

#include "dependency/VorelBased/sysutils.h"
#include "playback/ItemReader.h"
#include "playback/SimpleEditAVSource.h"
#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "projectfile/SourceLocator.h"

namespace AVBased {

namespace {

constexpr int32_t kVideoEffectKind = 2;
constexpr char kCompositeComponent[] = "VideoComposite";
constexpr char kCompositeInterface[] = "IAVComposite";
constexpr char kClipEffectInterface[] = "IAVCompositeClipEffect";
constexpr char kTextRenderInterface[] = "ISimpleHTMLRender";

// Keeps the low 32 bits, so a result outside the int32 range wraps: 2147483648 becomes
// -2147483648.
int32_t Wrap32(int64_t value) { return static_cast<int32_t>(value); }

IAVSource* OpenSource(IAVHost* host, const std::string& path, const std::string& importer, int32_t* video_stream,
                      int32_t* audio_stream) {
  int32_t value = 0;
  return host->OpenMediaSource(path.c_str(), importer.c_str(), &value, video_stream, audio_stream, nullptr);
}

// Fields not set here stay zero. Coordinates are passed as signed 16-bit values and sizes as
// unsigned ones, so only the low 16 bits of each get through.
WatermarkInfo PlacementOf(const Watermark& watermark) {
  WatermarkInfo info{};
  info.watermark_item_offset = watermark.watermark_item_offset;
  info.duration = watermark.duration;
  info.start = watermark.start;
  info.zIndex = watermark.zIndex;
  info.loop = watermark.loop ? 1 : 0;
  info.x = static_cast<int16_t>(watermark.x);
  info.y = static_cast<int16_t>(watermark.y);
  info.xAlign = watermark.xAlign;
  info.yAlign = watermark.yAlign;
  info.width = static_cast<uint16_t>(watermark.width);
  info.height = static_cast<uint16_t>(watermark.height);
  return info;
}

}  // namespace

// Takes one of two ways: an item whose media is already open is only moved to the new position,
// any other is opened in full. Both then build a new reader, because its position and trims are
// fixed when it is made. An item still marked unusable after that is left without one.
void CSimpleEditAVSource::OpenItem(int32_t media_position) {
  TimelineItem& item = *current_item;
  fade_in.reset();
  fade_out.reset();

  if (item.media) {
    item.media->Seek(static_cast<uint32_t>(media_position));
    if (item.replace_audio_media) {
      // The replacement track counts from the item's start, not from the start of its media: with
      // trim_start 5000, media position 7000 seeks it to 2000.
      item.replace_audio_media->Seek(static_cast<uint32_t>(Wrap32(int64_t{media_position} - item.trim_start)));
    }
    if (item.composite) item.composite->Reposition(media_position > 0 ? media_position : 0);
  } else {
    // A raise inside ends at the guard instead of leaving this method. The failure shows only in
    // item.unusable, which is tested below.
    GuardedVoid(__LINE__, kUnitImporter, [&] { OpenItemMedia(item, media_position); });
  }

  // Dropped before the test, so a failed opening cannot leave a reader from an earlier one behind.
  item.reader.reset();
  if (item.unusable) return;

  const int32_t mode = timeline.mode;
  IAVSource* audio_source = nullptr;
  bool loop = false;
  // An open timeline track wins over the item's own, and the loop flag is taken from whichever is
  // chosen. Video-only mode passes no replacement, and audio_source also stays null when neither
  // track is open.
  if (mode != kModeVideoOnly) {
    if (timeline.replace_audio_media) {
      audio_source = timeline.replace_audio_media.get();
      loop = timeline.replace_audio_loop;
    } else {
      audio_source = item.replace_audio_media.get();
      loop = item.replace_audio_loop;
    }
  }
  auto reader = std::make_unique<ItemReader>(item.media.get(), audio_source, item.trim_start, item.trim_end,
                                             item_open_time, mode == kModeVideoAudio || mode == kModeAudioOnly,
                                             mode == kModeVideoAudio || mode == kModeVideoOnly, loop, media_position);
  // A trim_end of -1 means the item runs to the end of its media, so the reader is told the end
  // separately. With trim_start 2000 and length 8000 that is 10000. The sum is unsigned because
  // signed overflow would be undefined.
  if (item.trim_end == -1) {
    reader->SetItemEnd(static_cast<int32_t>(static_cast<uint32_t>(item.trim_start) +
                                                 static_cast<uint32_t>(item.length)));
  }
  item.reader = std::move(reader);

  const bool any_crop = item.crop_left != 0 || item.crop_top != 0 || item.crop_right != 0 || item.crop_bottom != 0;
  // Made once and kept with the item, so a later opening that finds crop_pan set skips this.
  // Audio-only mode has no picture to crop.
  if (!item.crop_pan && mode != kModeAudioOnly && any_crop) {
    HostPtr<IRawVideoFrameCropPan> crop_pan(CreateRawVideoFrameCropPan());
    if (!crop_pan) {
      // Without it the item cannot be shown as asked; the read loop finishes
      // an item that has no reader.
      item.reader.reset();
      SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create crop/pan object");
    }
    crop_pan->SetCropLeft(item.crop_left);
    crop_pan->SetCropTop(item.crop_top);
    crop_pan->SetCropRight(item.crop_right);
    crop_pan->SetCropBottom(item.crop_bottom);
    item.crop_pan = std::move(crop_pan);
  }
}

// Marks the item unusable first and clears the mark as its last step, so a raise anywhere between
// leaves it marked. Keep both ends in place when adding steps that can fail.
void CSimpleEditAVSource::OpenItemMedia(TimelineItem& item, int32_t media_position) {
  item.unusable = true;
  const int32_t mode = timeline.mode;

  SourceLocator locator(item.source);
  // Streams that will not be delivered are disabled before the source is opened. In the mode with
  // both, the item's sound is dropped as soon as a replacement is named; the test is on the
  // strings because the item's own replacement is opened only further down.
  if (mode == kModeAudioOnly) {
    locator.DisableVideoStream();
  } else if (mode == kModeVideoOnly) {
    locator.DisableAudioStream();
  } else if (!timeline.replace_audio_source.empty() || !item.replace_audio_source.empty()) {
    locator.DisableAudioStream();
  }
  // Both start at -1, which the checks below read as a missing stream. Only the stream the mode
  // depends on is required: a file without sound still passes when the mode includes video.
  int32_t video_stream = -1;
  int32_t audio_stream = -1;
  item.media.reset(OpenSource(host, locator.Compose(), item.source_importer, &video_stream, &audio_stream));
  if (!item.media) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create IAVSource from file");
  if (mode == kModeAudioOnly) {
    if (audio_stream == -1) SEIX_RAISE(kUnitImporter, kErrBadFile, "Source file has no audio stream");
  } else if (video_stream == -1) {
    SEIX_RAISE(kUnitImporter, kErrBadFile, "Source file has no video stream");
  }

  // Needed only when sound is wanted and no timeline track is already open. A refusal does not
  // raise, so the item stays usable, and replace_audio_failed keeps later openings from trying the
  // same source again.
  if (mode == kModeVideoAudio && !item.replace_audio_media && !item.replace_audio_source.empty() &&
      !item.replace_audio_failed && !timeline.replace_audio_media) {
    SourceLocator replacement(item.replace_audio_source);
    replacement.DisableVideoStream();
    int32_t ignored_video = -1;
    int32_t ignored_audio = -1;
    item.replace_audio_media.reset(
        OpenSource(host, replacement.Compose(), item.replace_audio_importer, &ignored_video, &ignored_audio));
    if (!item.replace_audio_media) item.replace_audio_failed = true;
  }

  if (media_position != 0) {
    item.media->Seek(static_cast<uint32_t>(media_position));
    if (item.replace_audio_media) {
      item.replace_audio_media->Seek(static_cast<uint32_t>(Wrap32(int64_t{media_position} - item.trim_start)));
    }
  }
  // The real duration is known only now: 10000 ms of media with trim_start 2000 gives length 8000.
  // OpenItem adds trim_start back to find the reader's end, so this must be set before the reader
  // is made.
  if (item.trim_end == -1) item.length = Wrap32(int64_t{item.media->GetDuration()} - item.trim_start);

  if (mode != kModeAudioOnly) {
    if (!item.watermarks.empty()) AddWatermarks(item);
    AddVideoEffects(item);
  }
  item.unusable = false;
}

// Builds one compositor for the item and adds a clip per watermark, then the clip's text and
// effects. Nothing here raises on a refusal: a missing compositor, clip or interface drops just
// the part that depends on it, and the item still opens.
void CSimpleEditAVSource::AddWatermarks(TimelineItem& item) {
  item.composite.reset(host->CreateComponent(kCompositeComponent));
  if (!item.composite) return;
  auto* composite = static_cast<IAVComposite*>(item.composite->GetInterface(kCompositeInterface));
  for (const Watermark& watermark : item.watermarks) {
    const WatermarkInfo info = PlacementOf(watermark);
    // Both interfaces are the compositor's; one it lacks skips what needs it.
    const int32_t clip = composite != nullptr ? composite->AddClip(watermark.source.c_str(), &info) : -1;
    // A clip other than -1 also proves that composite is not null, since a null one yields -1
    // above; the call through it relies on that.
    if (!watermark.text.empty() && clip != -1) {
      if (IComponent* clip_component = composite->GetClip(clip)) {
        auto* render = static_cast<ISimpleHTMLRender*>(clip_component->GetInterface(kTextRenderInterface));
        if (render != nullptr) render->SetText(watermark.text.c_str());
      }
    }
    auto* clip_effects = static_cast<IAVCompositeClipEffect*>(item.composite->GetInterface(kClipEffectInterface));
    if (watermark.video_effects.empty() || clip == -1 || clip_effects == nullptr) continue;
    for (const WatermarkEffect& effect : watermark.video_effects) {
      const int32_t effect_id = clip_effects->AddClipEffect(clip, effect.name.c_str(), effect.start, effect.duration);
      // An effect that is refused, or has no parameters object, is passed over and the clip's
      // remaining effects are still tried.
      if (effect_id == -1) continue;
      IComponent* parameters = clip_effects->GetClipEffectParameters(clip, effect_id);
      if (parameters == nullptr) continue;
      for (const auto& [name, value] : effect.params) parameters->SetParameter(name.c_str(), value.c_str());
    }
  }
}

// Appends the effects that could be made, in list order. Skipped ones leave no gap, so positions
// in the two lists can differ: if the second of three fails, the third becomes the second
// instance. Each instance therefore carries its own start and duration.
void CSimpleEditAVSource::AddVideoEffects(TimelineItem& item) {
  const size_t count = item.video_effects.size();
  for (size_t i = 0; i < count; ++i) {
    const VideoEffect& effect = item.video_effects[i];
    HostPtr<IComponent> component(host->CreateComponent(effect.name.c_str()));
    if (!component) continue;
    if (component->GetKind() != kVideoEffectKind) continue;  // released on leaving the scope
    // Set ahead of the effect's own parameters, so an entry of the same name in the list is
    // applied after it.
    component->SetParameter("duration", IntToString(effect.duration).c_str());
    for (const auto& [name, value] : effect.params) component->SetParameter(name.c_str(), value.c_str());
    item.effect_instances.push_back(EffectInstance{effect.start, effect.duration, std::move(component)});
  }
}

}  // namespace AVBased
