// The records of a simple-edit project: items with their effects and
// watermarks. Times are milliseconds (int32) throughout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"

namespace AVBased {

// Effect parameters by name, in byte order of the names. Adding a name that
// is already present keeps the first value.
using EffectParams = std::map<std::string, std::string>;

inline void AddParam(EffectParams& params, std::string name, std::string value) {
  params.emplace(std::move(name), std::move(value));
}

struct VideoEffect {
  std::string name;
  int32_t start = 0;      // from the item's start
  int32_t duration = -1;  // -1 = to the end of the item
  EffectParams params;
};

struct WatermarkEffect {
  std::string name;
  EffectParams params;
  int32_t start = 0;
  int32_t duration = -2;  // handed to the compositor as it is
};

struct Watermark {
  std::string source;
  int32_t start = 0;
  int32_t duration = -2;
  int32_t watermark_item_offset = 0;
  bool loop = true;
  std::string text;
  int32_t x = 0;
  int32_t y = 0;
  int32_t xAlign = 0;
  int32_t yAlign = 3;
  int32_t width = 65535;
  int32_t height = 65535;
  int32_t zIndex = -1;
  std::vector<WatermarkEffect> video_effects;
};

// A watermark's placement as the editing interface and the compositor take
// it, and back: the two are one record in two forms.
WatermarkInfo PlacementOf(const Watermark& watermark);
void SetPlacement(Watermark& watermark, const WatermarkInfo& info);

// An instantiated item video effect of a playing copy.
struct EffectInstance {
  int32_t start = 0;
  int32_t duration = 0;
  HostPtr<IComponent> component;
};

// What an item copy carries: the project settings, the derived length and
// the two flags.
struct ItemSettings {
  std::string source;
  std::string source_importer;
  std::string replace_audio_source;
  std::string replace_audio_importer;
  bool replace_audio_loop = false;
  int32_t deinterlace = 0;
  double sound_scale = 1.0;
  uint16_t crop_left = 0;
  uint16_t crop_top = 0;
  uint16_t crop_right = 0;
  uint16_t crop_bottom = 0;
  int32_t trim_start = 0;
  int32_t trim_end = -1;  // -1 = the end of the media
  OrgInfo org{};
  int32_t audio_fadein = 0;
  int32_t audio_fadeout = 0;
  std::vector<VideoEffect> video_effects;
  std::vector<Watermark> watermarks;

  int32_t length = 0;  // played length, set after a load or when opened
  bool unusable = false;
  bool replace_audio_failed = false;
};

// One clip. Copying takes the settings only; the runtime members of a
// playing copy start empty.
struct TimelineItem : ItemSettings {
  TimelineItem() = default;
  TimelineItem(const TimelineItem& other) : ItemSettings(other) {}
  TimelineItem& operator=(const TimelineItem&) = delete;
  // Releases media, replace_audio_media, crop_pan, composite, then the
  // effect components, in this order.
  ~TimelineItem();

  HostPtr<IAVSource> media;
  HostPtr<IAVSource> replace_audio_media;
  HostPtr<IRawVideoFrameCropPan> crop_pan;
  std::vector<EffectInstance> effect_instances;
  HostPtr<IComponent> composite;
};

}  // namespace AVBased
