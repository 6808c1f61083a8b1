#include "playback/ItemSequence.h"

#include <algorithm>
#include <utility>

#include "plugin/BaseException.h"
#include "projectfile/MediaOpening.h"
#include "timeline/TimelineTiming.h"

namespace AVBased {

namespace {

// Consecutive refusals of the item under one position before Read gives up.
constexpr int32_t kMaxRefusals = 1000;

}  // namespace

bool ItemSequence::ChooseAt(int32_t position) {
  int32_t refusals = 0;
  while (playing_.item == nullptr) {
    int32_t index = -1;
    int32_t offset = 0;
    TimelineItem* item = FindItemAt(timeline_, static_cast<uint32_t>(position), &index, &offset);
    if (item == nullptr) return false;
    // At the very end of an item whose trims fix its length, nothing of it
    // is left to play: the one after it starts there. Opened all the same,
    // it would only seek and decode its media to end at once. (A length
    // taken from the media may still change when it opens; with a callback
    // the host is told of the item as before.)
    const bool cut_here = item->trim_end != -1 && item->length > 0 &&
                          int64_t{item->length} == int64_t{item->trim_end} - item->trim_start &&
                          int64_t{offset} - item->trim_start == item->length;
    if (cut_here && timeline_.item_callback == nullptr) {
      int32_t next_index = -1;
      if (TimelineItem* next = NextItem(timeline_, item, &next_index)) {
        item = next;
        index = next_index;
        offset = next->trim_start;
      }
    }
    playing_.item = item;
    playing_.index = index;
    next_.open = position;
    next_.start = Wrap32(int64_t{item->trim_start} - offset + position);
    Open(offset);
    if (playing_.item->unusable) {
      Forget();
      continue;
    }
    bool play = true;
    if (!TellCallback(playing_.item->media.get(), &play)) continue;  // the callback removed it
    if (play) return true;
    Close();
    Forget();
    if (++refusals >= kMaxRefusals) SEIX_RAISE(kUnitImporter, kErrUnknown, "Item callback refused the item");
  }
  return true;
}

bool ItemSequence::Advance() {
  for (;;) {
    TimelineItem* next = nullptr;
    int32_t index = -1;
    if (playing_.item != nullptr && Close()) {
      next = NextItem(timeline_, playing_.item, &index);
    } else {
      // The callback removed the playing item: go on with the first usable
      // item now at its place.
      for (size_t i = static_cast<size_t>(std::max(resume_index_, 0)); i < timeline_.items.size(); ++i) {
        if (!timeline_.items[i]->unusable) {
          next = timeline_.items[i].get();
          index = static_cast<int32_t>(i);
          break;
        }
      }
    }
    if (next == nullptr) {
      Forget();
      return false;
    }
    playing_.item = next;
    playing_.index = index;
    Open(next->trim_start);
    if (playing_.item->unusable) continue;
    bool play = true;
    if (!TellCallback(playing_.item->media.get(), &play)) continue;
    if (play) return true;
    // Refused: closed at the top of the loop, then reading goes on with the
    // item after it, as after an unusable one.
  }
}

void ItemSequence::Stop(int32_t position) {
  if (playing_.item != nullptr) {
    playing_.reader.reset();
    bool ignored = false;
    if (TellCallback(nullptr, &ignored)) {
      shelf_.Put(std::move(playing_.media_source), std::move(playing_.media_importer),
                 std::move(playing_.item->media));
    }
  }
  Forget();
  playing_.fades.Reset();
  next_.open = position;
}

void ItemSequence::Open(int32_t position) {
  playing_.fades.Reset();
  playing_.reader.reset();
  const MediaOpening opening = ItemMediaOpening(timeline_, *playing_.item, OpeningFor::kPlay, position);
  playing_.media_source = opening.source;
  playing_.media_importer = opening.importer;
  playing_.reader = OpenItem(host_, timeline_, *playing_.item, position, next_, &playing_.placement, &shelf_);
}

bool ItemSequence::Close() {
  if (playing_.reader) {
    next_.open = next_.start = playing_.placement.Timeline(playing_.reader->EndOffset());
    playing_.reader.reset();
  }
  bool ignored = false;
  if (!TellCallback(nullptr, &ignored)) return false;
  playing_.item->media.reset();
  return true;
}

bool ItemSequence::TellCallback(IAVSource* media, bool* answer) {
  *answer = true;
  if (timeline_.item_callback == nullptr) return true;
  IAVSource* held = playing_.item->media.get();
  const int32_t index = playing_.index;
  *answer = timeline_.item_callback->OnItem(&timeline_, index, media);
  if (Refind(held)) return true;
  // Gone with its media; what read it goes too.
  playing_.reader.reset();
  Forget();
  resume_index_ = index;
  return false;
}

bool ItemSequence::Refind(IAVSource* media) {
  for (size_t i = 0; i < timeline_.items.size(); ++i) {
    TimelineItem* item = timeline_.items[i].get();
    if (item != playing_.item) continue;
    // A new item made at the old one's address holds none of its media.
    if (media != nullptr && item->media.get() != media) return false;
    playing_.index = static_cast<int32_t>(i);
    return true;
  }
  return false;
}

void ItemSequence::Forget() {
  playing_.item = nullptr;
  playing_.index = -1;
}

}  // namespace AVBased
