// Media sources opened before anyone asks for them, on threads of the
// host's own, so that opening (probing the streams, making the decoders)
// and the first seek leave the caller's thread.
//
// Requests are served in order. Up to Threads() opens run at once and as
// many opened sources wait to be taken, of which at most one was sought:
// a sought source holds the pictures its seek decoded. Take hands over the
// first waiting source made for exactly the asked strings and drops those
// requested before it, which the caller passed over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/HostOptions.h"
#include "platform/host/MediaSource.h"

namespace vorel {

class OpenAhead {
 public:
  explicit OpenAhead(const HostOptions& options);
  OpenAhead(const OpenAhead&) = delete;
  OpenAhead& operator=(const OpenAhead&) = delete;
  // Waits for the opens under way; sources never taken are released.
  ~OpenAhead();

  // Opens `source` with `importer` as MediaSource::Open does and, when
  // `position_ms` is not negative, seeks it there (SeekAhead).
  void Request(const std::string& source, const std::string& importer, int32_t position_ms);
  // The source made for exactly these strings, owned by the caller; null
  // when none was requested, its open failed, or it was not started yet
  // (the caller opens it then). Waits for an open of it under way.
  MediaSource* Take(const std::string& source, const std::string& importer);

  // Opens at once (and threads used).
  static int32_t Threads();
  // Files opened (and probed) so far, successfully or not.
  int32_t Opened() const { return opened_; }

 private:
  enum class State { kWaiting, kOpening, kReady, kFailed };
  struct Entry {
    std::string source;
    std::string importer;
    int32_t position_ms = -1;
    State state = State::kWaiting;
    bool dropped = false;  // passed over while being opened
    std::unique_ptr<MediaSource> made;
  };
  using Entries = std::list<std::shared_ptr<Entry>>;

  void Serve();
  // The next waiting entry a thread may start now, or null (the lock held).
  std::shared_ptr<Entry> NextToOpen();
  // Removes the entries before `until`; sources they hold go to `released`.
  void DropBefore(Entries::iterator until, std::vector<std::unique_ptr<MediaSource>>* released);

  const HostOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Entries entries_;
  std::vector<std::thread> threads_;  // started with the first request
  bool stop_ = false;
  std::atomic<int32_t> opened_{0};
};

}  // namespace vorel
