// Playing snapshots through the module: one importer a version, opened on
// the version's saved file, and a few timeline sources made from it, lent
// to one request at a time (a source is used by one thread at a time).
// At most kSourcesPerVersion sources exist for a version; a further request
// waits for one to come back, so any number of concurrent requests holds a
// bounded number of decoders. Versions other than the newest two are
// dropped as soon as none of their sources is lent out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "tools/seix/MovieFacts.h"
#include "tools/seix/Session.h"
#include "tools/serve/Document.h"

namespace seix::serve {

class Playback {
 public:
  static constexpr size_t kSourcesPerVersion = 4;

  explicit Playback(const Session& session) : session_(session) {}
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  struct Version;
  // A source of one version, given back to the pool when the lease ends.
  class Lease {
   public:
    Lease(Playback* owner, std::shared_ptr<Version> version, AVBased::HostPtr<AVBased::IAVSource> source);
    Lease(Lease&&) = default;
    ~Lease();
    AVBased::IAVSource& source() { return *source_; }
    const MovieFacts& movie() const;

   private:
    Playback* owner_;
    std::shared_ptr<Version> version_;
    AVBased::HostPtr<AVBased::IAVSource> source_;
  };

  // ToolError when the module cannot open the version or make a source.
  Lease Borrow(const Snapshot& snapshot);

  struct Version {
    int64_t number = 0;
    AVBased::HostPtr<AVBased::IAVImporter> importer;
    MovieFacts movie;
    std::vector<AVBased::HostPtr<AVBased::IAVSource>> idle;
    size_t made = 0;  // sources that exist, idle or lent
  };

 private:
  void GiveBack(const std::shared_ptr<Version>& version, AVBased::HostPtr<AVBased::IAVSource> source);

  const Session& session_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::map<int64_t, std::shared_ptr<Version>> versions_;
};

}  // namespace seix::serve
