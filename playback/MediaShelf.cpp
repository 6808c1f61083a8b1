/*
 * Holds a small queue of open sources, oldest in front, each found again only by an exact match of
 * both its strings.
 */
#include "playback/MediaShelf.h"

#include <utility>

namespace AVBased {

void MediaShelf::Put(std::string source, std::string importer, HostPtr<IAVSource> media) {
  if (!media) return;
  // One source per strings: the older one of the same file goes back first.
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->source == source && it->importer == importer) {
      kept_.erase(it);
      break;
    }
  }
  // Checked after a same-named entry is gone, so replacing one of two kept sources does not push
  // out the other.
  if (kept_.size() >= kCapacity) kept_.pop_front();
  kept_.push_back(Kept{std::move(source), std::move(importer), std::move(media)});
}

HostPtr<IAVSource> MediaShelf::Take(const std::string& source, const std::string& importer) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->source != source || it->importer != importer) continue;
    // Moved out first, because erasing the entry destroys whatever it still holds.
    HostPtr<IAVSource> media = std::move(it->media);
    kept_.erase(it);
    return media;
  }
  return nullptr;
}

}  // namespace AVBased
