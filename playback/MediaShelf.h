// Media a timeline source keeps open across a seek. The item a seek stops
// leaves its media here under the strings it was opened with; the item the
// seek lands in takes it back when it names the same strings (the same item,
// or another item cut from the same file), so the seek only seeks that open
// source: no second open and probe of the file, no new decoder threads.
// Reading forward never shelves: an item finished by playing gives its media
// back to the host, as before.
//
// At most kCapacity sources are kept, the one shelved longest ago given back
// first; each holds its decoders and their pictures.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"

namespace AVBased {

class MediaShelf {
 public:
  static constexpr size_t kCapacity = 2;

  MediaShelf() = default;
  MediaShelf(const MediaShelf&) = delete;
  MediaShelf& operator=(const MediaShelf&) = delete;

  // Keeps `media`, opened with `source` and `importer`; a null one is not kept.
  void Put(std::string source, std::string importer, HostPtr<IAVSource> media);
  // The kept source opened with exactly these strings, no longer kept; null
  // when there is none.
  HostPtr<IAVSource> Take(const std::string& source, const std::string& importer);
  // Gives every kept source back to the host.
  void Clear() { kept_.clear(); }
  size_t Size() const { return kept_.size(); }

 private:
  struct Kept {
    std::string source;
    std::string importer;
    HostPtr<IAVSource> media;
  };
  std::deque<Kept> kept_;  // oldest first
};

}  // namespace AVBased
