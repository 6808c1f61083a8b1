/*
 * Sorts released media sources into a shelf for reuse and a queue for destruction. Return shelves
 * an untouched source or passes it to Dispose, Take searches the shelf by strings, and the thread
 * running Destroy empties the queue. One mutex guards both containers, while file checks and the
 * destruction of sources on that thread happen outside it.
 */
#include "platform/host/SourceRecycler.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vorel {

SourceRecycler::SourceRecycler(bool background) : background_(background) {}

SourceRecycler::~SourceRecycler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // What waits to be destroyed goes with the members.
}

void SourceRecycler::Return(std::unique_ptr<MediaSource> source) {
  if (!source->Untouched() || !source->FileUnchanged()) return Dispose(std::move(source));
  // Idle decoders close at once: they hold no pictures.
  source->DropDecoders();
  std::unique_ptr<MediaSource> out;  // the one this return leaves over
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // With 16 places all taken, a front source 61 seconds old is evicted for the new one; if it is
    // 10 seconds old, the new one is left over.
    if (kept_.size() >= most_kept_ && now - kept_.front().since > kStale) {
      out = std::move(kept_.front().source);
      kept_.pop_front();
    }
    if (kept_.size() < most_kept_) kept_.push_back(Shelved{std::move(source), now});
    else out = std::move(source);
  }
  if (out) Dispose(std::move(out));
}

void SourceRecycler::KeepUpTo(size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  most_kept_ = std::max(count, kKept);
}

MediaSource* SourceRecycler::Take(const std::string& source, const std::string& importer) {
  std::unique_ptr<MediaSource> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->source->SourceString() != source || it->source->ImporterString() != importer) continue;
      taken = std::move(it->source);
      kept_.erase(it);
      break;
    }
  }
  if (!taken) return nullptr;
  // The file may have changed while the source was shelved, which would make its description
  // stale.
  if (!taken->FileUnchanged()) {
    Dispose(std::move(taken));
    return nullptr;
  }
  return taken.release();
}

void SourceRecycler::Dispose(std::unique_ptr<MediaSource> source) {
  if (!background_) return;  // `source` goes here
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Holds the releasing thread while two sources wait. The one being destroyed has left the
    // queue already, so it does not count.
    changed_.wait(lock, [&] { return pending_.size() < kPending; });
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Destroy(); });
      } catch (const std::system_error&) {
        return;  // no thread to be had: `source` goes here
      }
    }
    pending_.push_back(std::move(source));
  }
  changed_.notify_all();
}

void SourceRecycler::Destroy() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    // After a stop the loop goes on until the queue is empty.
    if (pending_.empty()) return;
    std::unique_ptr<MediaSource> next = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    // A place in the queue is free now, so a waiting Dispose can go on while this source is
    // destroyed.
    changed_.notify_all();
    next.reset();
    lock.lock();
  }
}

}  // namespace vorel
