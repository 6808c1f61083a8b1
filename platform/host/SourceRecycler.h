// What becomes of the media sources a host's owner releases.
//
// An untouched one (opened, asked for its description, released: what a
// project's load does with every item's media) is kept, without its
// decoders, for the next open of the same strings while its file stays as
// it was: the play that follows the load then skips probing the file a
// second time. Any other is destroyed, when `background`, on a thread of
// the recycler's own, so that the releasing thread does not wait for the
// pictures its decoder threads still work on; else at once. (Finishing
// those pictures beside the next source's decoder holds both decoders'
// pictures at once, and with few cores costs the same CPU time either way.)
//
// At most kKept sources are kept (more when the owner asks), the earliest released first (a timeline
// plays its items in the order its load probed them); one kept longer than
// kStale gives way to a newer one. At most kPending wait to be destroyed:
// a release beyond that waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/MediaSource.h"

namespace vorel {

class SourceRecycler final : public SourceHome {
 public:
  static constexpr size_t kKept = 16;
  static constexpr size_t kPending = 2;
  static constexpr std::chrono::seconds kStale{60};
  // The cores at which hosts destroy in the background unless told.
  static constexpr int32_t kBackgroundCores = 4;

  explicit SourceRecycler(bool background);
  SourceRecycler(const SourceRecycler&) = delete;
  SourceRecycler& operator=(const SourceRecycler&) = delete;
  // Destroys what it keeps and what waits.
  ~SourceRecycler();

  void Return(std::unique_ptr<MediaSource> source) override;
  // Keeps up to `count` sources from now (at least kKept), for an owner
  // that will open again that many distinct ones it released untouched.
  void KeepUpTo(size_t count);
  // A kept source released for exactly these strings, its file unchanged
  // (its decoders are made again at its first seek or read); null when
  // there is none (the caller opens the file then).
  MediaSource* Take(const std::string& source, const std::string& importer);

 private:
  struct Shelved {
    std::unique_ptr<MediaSource> source;
    std::chrono::steady_clock::time_point since;
  };

  // Destroys `source`, on the destroying thread when there is one.
  void Dispose(std::unique_ptr<MediaSource> source);
  void Destroy();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Shelved> kept_;  // oldest first
  size_t most_kept_ = kKept;
  std::deque<std::unique_ptr<MediaSource>> pending_;
  const bool background_;
  bool stop_ = false;
  std::thread thread_;  // started with the first disposal
};

}  // namespace vorel
