/*
 * Gets a timeline item ready to play from a position and builds the reader for it. An item without
 * media goes through OpenFirst, which opens its media and replacement track and, unless only sound
 * is wanted, builds its watermarks and effects; these stay on the item, so a later opening merely
 * seeks them through Reposition. The item's unusable flag carries the outcome of OpenFirst out of
 * the guard. Both paths then meet in OpenItem, where the placement is computed, the sound source
 * chosen and the crop object made.
 */
#include "playback/ItemOpening.h"

#include <string>
#include <utility>

#include "dependency/VorelBased/sysutils.h"
#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "projectfile/MediaOpening.h"

namespace AVBased {

namespace {

constexpr int32_t kVideoEffectKind = 2;
constexpr char kCompositeComponent[] = "VideoComposite";
constexpr char kCompositeInterface[] = "IAVComposite";
constexpr char kClipEffectInterface[] = "IAVCompositeClipEffect";
constexpr char kTextRenderInterface[] = "ISimpleHTMLRender";

IAVSource* Open(IAVHost* host, const MediaOpening& what, int32_t* video_stream, int32_t* audio_stream) {
  int32_t value = 0;
  return host->OpenMediaSource(what.source.c_str(), what.importer.c_str(), &value, video_stream, audio_stream,
                               nullptr);
}

void AddWatermarks(IAVHost* host, const CSimpleEditTimeLine& timeline, TimelineItem& item) {
  item.composite.reset(host->CreateComponent(kCompositeComponent));
  // Without a compositor the item still plays, only without its watermarks.
  if (!item.composite) return;
  auto* composite = static_cast<IAVComposite*>(item.composite->GetInterface(kCompositeInterface));
  for (const Watermark& watermark : item.watermarks) {
    const WatermarkInfo info = PlacementOf(watermark);
    // Both interfaces are the compositor's; one it lacks skips what needs it.
    const int32_t clip =
        composite != nullptr ? composite->AddClip(WatermarkSource(timeline, watermark).c_str(), &info) : -1;
    // A clip of -1 was not added, so it has neither a text to set nor effects to take; the loop
    // goes on with the next watermark.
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
      if (effect_id == -1) continue;
      IComponent* parameters = clip_effects->GetClipEffectParameters(clip, effect_id);
      // The effect has already been added at this point and stays, just without its own
      // parameters.
      if (parameters == nullptr) continue;
      for (const auto& [name, value] : effect.params) parameters->SetParameter(name.c_str(), value.c_str());
    }
  }
}

// Made anew at every first opening: an item opened again after a seek left
// it gets its effects once, as a straight play does.
void AddVideoEffects(IAVHost* host, TimelineItem& item) {
  item.effect_instances.clear();
  const size_t count = item.video_effects.size();
  for (size_t i = 0; i < count; ++i) {
    const VideoEffect& effect = item.video_effects[i];
    HostPtr<IComponent> component(host->CreateComponent(effect.name.c_str()));
    // An effect that cannot be created, or is of another kind, is left out without failing the
    // item. The instances can therefore be fewer than item.video_effects, and an index into one
    // list does not fit the other; each instance carries its own start and duration for that
    // reason.
    if (!component) continue;
    if (component->GetKind() != kVideoEffectKind) continue;  // released on leaving the scope
    // Set before the effect's own parameters, so one of them named "duration" is applied later
    // than this value.
    component->SetParameter("duration", IntToString(effect.duration).c_str());
    for (const auto& [name, value] : effect.params) component->SetParameter(name.c_str(), value.c_str());
    item.effect_instances.push_back(EffectInstance{effect.start, effect.duration, std::move(component)});
  }
}

// The first opening; a failure raises with the item left unusable. Media
// from the shelf has been read: it is sought even to 0, and it had the
// streams the mode needs when it was opened with the same strings.
void OpenFirst(IAVHost* host, CSimpleEditTimeLine& timeline, TimelineItem& item, int32_t position,
               MediaShelf* shelf) {
  // Set before anything can raise and cleared only by the last statement, so leaving early at any
  // point marks the item.
  item.unusable = true;
  const int32_t mode = timeline.mode;

  const MediaOpening media = ItemMediaOpening(timeline, item, OpeningFor::kPlay, position);
  HostPtr<IAVSource> kept = shelf != nullptr ? shelf->Take(media.source, media.importer) : nullptr;
  const bool reused = kept != nullptr;
  if (reused) {
    item.media = std::move(kept);
  } else {
    // Preset to -1, the value tested below for a missing stream.
    int32_t video_stream = -1;
    int32_t audio_stream = -1;
    item.media.reset(Open(host, media, &video_stream, &audio_stream));
    if (!item.media) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create IAVSource from file");
    // Only kModeAudioOnly insists on sound. Every other mode needs a picture stream, and media
    // without sound is accepted there.
    if (mode == kModeAudioOnly) {
      if (audio_stream == -1) SEIX_RAISE(kUnitImporter, kErrBadFile, "Source file has no audio stream");
    } else if (video_stream == -1) {
      SEIX_RAISE(kUnitImporter, kErrBadFile, "Source file has no video stream");
    }
  }

  // A track kept from an earlier opening of the item has been read too.
  const bool track_read = item.replace_audio_media != nullptr;
  const MediaOpening sound = ItemSoundOpening(timeline, item, position);
  // The item's own track is opened in kModeVideoAudio alone, and not when the timeline has a
  // track, since OpenItem prefers that one.
  if (mode == kModeVideoAudio && !item.replace_audio_media && !item.replace_audio_source.empty() &&
      !item.replace_audio_failed && !timeline.replace_audio_media) {
    int32_t ignored_video = -1;
    int32_t ignored_audio = -1;
    item.replace_audio_media.reset(Open(host, sound, &ignored_video, &ignored_audio));
    // A track that does not open leaves the item playable; the flag keeps another first opening
    // from trying it again.
    if (!item.replace_audio_media) item.replace_audio_failed = true;
  }

  if (media.seeks || reused) item.media->Seek(static_cast<uint32_t>(media.position));
  if (item.replace_audio_media && (media.seeks || track_read)) {
    item.replace_audio_media->Seek(static_cast<uint32_t>(sound.position));
  }
  // A trim_end of -1 means the item runs to the end of its media, so the length is known only now:
  // media of 10000 ms with a trim_start of 2000 gives 8000. OpenItem needs it afterwards for the
  // placement.
  if (item.trim_end == -1) item.length = Wrap32(int64_t{item.media->GetDuration()} - item.trim_start);

  if (mode != kModeAudioOnly) {
    if (!item.watermarks.empty()) AddWatermarks(host, timeline, item);
    AddVideoEffects(host, item);
  }
  item.unusable = false;
}

// An item already open: its media, track and compositor sought.
void Reposition(const CSimpleEditTimeLine& timeline, TimelineItem& item, int32_t position) {
  item.media->Seek(static_cast<uint32_t>(position));
  if (item.replace_audio_media) {
    // The track's position comes from ItemSoundOpening, as at the first opening, and is not simply
    // the media's.
    item.replace_audio_media->Seek(static_cast<uint32_t>(ItemSoundOpening(timeline, item, position).position));
  }
  // The compositor gets no negative position: -500 becomes 0.
  if (item.composite) item.composite->Reposition(position > 0 ? position : 0);
}

}  // namespace

std::unique_ptr<ItemReader> OpenItem(IAVHost* host, CSimpleEditTimeLine& timeline, TimelineItem& item,
                                     int32_t position, ItemStart at, ItemPlacement* placement,
                                     MediaShelf* shelf) {
  // Media is kept even when OpenFirst raised after opening it, for example over a missing stream.
  // Such an item is sought here and still refused by the check below, while one whose media never
  // opened is tried again at each call.
  if (item.media) {
    Reposition(timeline, item, position);
  } else {
    // The result is read from item.unusable below, not from the guard.
    GuardedVoid(__LINE__, kUnitImporter, [&] { OpenFirst(host, timeline, item, position, shelf); });
  }
  if (item.unusable) return nullptr;

  *placement = ItemPlacement::At(at.open, at.start, position, item.trim_start, item.trim_end, item.length);
  const int32_t mode = timeline.mode;
  ItemReaderSetup setup;
  setup.media = item.media.get();
  if (mode != kModeVideoOnly) {
    // The timeline's track goes before the item's, and the loop flag must come from the same owner
    // as the track.
    if (timeline.replace_audio_media) {
      setup.sound = timeline.replace_audio_media.get();
      setup.loop_sound = timeline.replace_audio_loop;
    } else {
      setup.sound = item.replace_audio_media.get();
      setup.loop_sound = item.replace_audio_loop;
    }
  }
  setup.wants_audio = mode == kModeVideoAudio || mode == kModeAudioOnly;
  setup.wants_video = mode == kModeVideoAudio || mode == kModeVideoOnly;
  setup.lengthless = item.org.org_duration == 0 && item.trim_end != -1;
  // This is the caller's own object, filled in above, so it has to stay in place for as long as
  // the reader may use it.
  setup.placement = placement;
  auto reader = std::make_unique<ItemReader>(setup);

  const bool any_crop = item.crop_left != 0 || item.crop_top != 0 || item.crop_right != 0 || item.crop_bottom != 0;
  // Made once and kept on the item, so later openings find it and skip this. With all four margins
  // 0 there is nothing to crop and no object is made.
  if (!item.crop_pan && mode != kModeAudioOnly && any_crop) {
    HostPtr<IRawVideoFrameCropPan> crop_pan(CreateRawVideoFrameCropPan());
    // Without it the item cannot be shown as asked; the read loop finishes
    // an item that has no reader.
    if (!crop_pan) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create crop/pan object");
    crop_pan->SetCropLeft(item.crop_left);
    crop_pan->SetCropTop(item.crop_top);
    crop_pan->SetCropRight(item.crop_right);
    crop_pan->SetCropBottom(item.crop_bottom);
    // Handed to the item only when complete. A raise above happens outside the guard and leaves
    // the item usable but without the object, so the next opening tries to make it again.
    item.crop_pan = std::move(crop_pan);
  }
  return reader;
}

}  // namespace AVBased
