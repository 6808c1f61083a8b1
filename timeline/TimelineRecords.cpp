/*
 * Releases an item's runtime objects in a set order and converts watermark placements between the
 * stored and the interface record. The two conversions must cover the same fields, or a round trip
 * would lose some. The destructor resets by hand because members would otherwise go in reverse
 * order of declaration, composite first.
 */
#include "timeline/TimelineRecords.h"

namespace AVBased {

TimelineItem::~TimelineItem() {
  media.reset();
  replace_audio_media.reset();
  crop_pan.reset();
  composite.reset();
  for (EffectInstance& effect : effect_instances) effect.component.reset();
}

WatermarkInfo PlacementOf(const Watermark& watermark) {
  WatermarkInfo info{};
  info.watermark_item_offset = watermark.watermark_item_offset;
  info.duration = watermark.duration;
  info.start = watermark.start;
  info.zIndex = watermark.zIndex;
  info.loop = watermark.loop ? 1 : 0;
  // The interface record holds 16 bits, so larger stored positions lose their high bits.
  info.x = static_cast<int16_t>(watermark.x);
  info.y = static_cast<int16_t>(watermark.y);
  info.xAlign = watermark.xAlign;
  info.yAlign = watermark.yAlign;
  info.width = static_cast<uint16_t>(watermark.width);
  info.height = static_cast<uint16_t>(watermark.height);
  return info;
}

void SetPlacement(Watermark& watermark, const WatermarkInfo& info) {
  watermark.watermark_item_offset = info.watermark_item_offset;
  watermark.duration = info.duration;
  watermark.start = info.start;
  watermark.zIndex = info.zIndex;
  watermark.loop = info.loop != 0;
  watermark.x = info.x;
  watermark.y = info.y;
  watermark.xAlign = info.xAlign;
  watermark.yAlign = info.yAlign;
  watermark.width = info.width;
  watermark.height = info.height;
}

}  // namespace AVBased
