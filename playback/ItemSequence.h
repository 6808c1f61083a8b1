// Which item plays: the first stage of a timeline source's read path. It
// chooses the usable item under a timeline position, or the next usable
// item once the playing one is exhausted, opens it (ItemOpening.h) and asks
// the timeline's item callback whether to play it; it closes an item by
// taking where its output ended for the next one, destroying its reader,
// telling the callback and releasing its media; an item stopped by a seek
// leaves its media on the sequence's shelf (MediaShelf.h) for the item the
// seek lands in. The callback gets the
// source's own copy of the timeline and may change it; the sequence then
// finds its item again, or goes on from the item's place when it is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "playback/GainFade.h"
#include "playback/ItemOpening.h"
#include "playback/ItemPlacement.h"
#include "playback/ItemReader.h"
#include "playback/MediaShelf.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// The item playing and what belongs to it for as long as it plays.
struct PlayingItem {
  TimelineItem* item = nullptr;  // into the timeline copy, not owned; null = none chosen
  int32_t index = -1;
  ItemPlacement placement;
  std::unique_ptr<ItemReader> reader;  // null when its opening failed late
  ItemFades fades;
  // The strings its media was opened with (the callback may change the
  // item's source while it plays), the shelf's key for that media.
  std::string media_source;
  std::string media_importer;
};

class ItemSequence {
 public:
  // Neither is owned; `timeline` is the source's copy.
  ItemSequence(IAVHost* host, CSimpleEditTimeLine& timeline) : host_(host), timeline_(timeline) {}
  ItemSequence(const ItemSequence&) = delete;
  ItemSequence& operator=(const ItemSequence&) = delete;

  bool HasItem() const { return playing_.item != nullptr; }
  PlayingItem& playing() { return playing_; }
  ItemReader* reader() const { return playing_.reader.get(); }

  // The usable item under `position` (ms) opened and accepted by the
  // callback; false when no item lies there. A position at an item's end is
  // under that item, or, when its trims fix its length and no callback is
  // set, under the item after it (the ended one has nothing left to play).
  // Raises when the callback refuses the item under one position a thousand
  // times.
  bool ChooseAt(int32_t position);
  // The next usable item after the exhausted one, opened and accepted;
  // false when none is left.
  bool Advance();
  // Closes the playing item for a seek, its media shelved; the next item
  // opened by Advance would start at `position`.
  void Stop(int32_t position);
  // Sources kept open across seeks.
  const MediaShelf& shelf() const { return shelf_; }

 private:
  // Opens the playing item at `position` ms of its media.
  void Open(int32_t position);
  // Ends the playing item's reading; false when the callback removed the
  // item from the timeline meanwhile.
  bool Close();
  // Tells the callback; true when the item is still in the timeline (its
  // index then current again).
  bool TellCallback(IAVSource* media, bool* answer);
  // After the callback changed the timeline: is the item playing still one
  // of its items, the same one (when `media` is given, still holding it)?
  bool Refind(IAVSource* media);
  void Forget();

  IAVHost* const host_;
  CSimpleEditTimeLine& timeline_;
  PlayingItem playing_;
  // Timeline ms where the next item opened starts, and its output.
  ItemStart next_;
  // Where the item search resumes when the callback removed the playing item.
  int32_t resume_index_ = 0;
  MediaShelf shelf_;
};

}  // namespace AVBased
