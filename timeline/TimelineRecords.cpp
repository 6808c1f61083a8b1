#include "timeline/TimelineRecords.h"

namespace AVBased {

TimelineItem::~TimelineItem() {
  media.reset();
  replace_audio_media.reset();
  crop_pan.reset();
  composite.reset();
  for (EffectInstance& effect : effect_instances) effect.component.reset();
}

}  // namespace AVBased
