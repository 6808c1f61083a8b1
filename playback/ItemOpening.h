// Item opening: makes an item of a playing copy playable at a position of
// its media. The first opening asks the host for the media and its own
// replacement track (projectfile/MediaOpening.h says which strings and
// streams), then the watermarks' compositor and the video effects; a later
// one only seeks them. Either way the item's placement is written and a new
// reader made, and the crop/pan object set up once.
#pragma once

#include <cstdint>
#include <memory>

#include "playback/ItemPlacement.h"
#include "playback/ItemReader.h"
#include "playback/MediaShelf.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// Where the opened item's output starts (`open`) and where the item itself
// starts (`start`) on the timeline.
struct ItemStart {
  int32_t open = 0;
  int32_t start = 0;
};

// Opens `item` at `position` ms of its media and writes `placement`. A
// first opening takes the media from `shelf` (may be null) when a source
// opened with the same strings is kept there, and seeks it. Null
// when the opening failed: the item is then unusable, the reason in the
// thread's error object. Raises only when the crop/pan object cannot be
// made (the item keeps its media, without a reader).
std::unique_ptr<ItemReader> OpenItem(IAVHost* host, CSimpleEditTimeLine& timeline, TimelineItem& item,
                                     int32_t position, ItemStart at, ItemPlacement* placement,
                                     MediaShelf* shelf = nullptr);

}  // namespace AVBased
