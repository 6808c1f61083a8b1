/*
 * Opens media sources on worker threads before their owner asks for them. Request queues an entry
 * and wakes the workers; each runs Serve, gets its next entry from NextToOpen, and opens and seeks
 * it with the lock released. Take then waits for that entry if it is still opening and moves the
 * source out. One mutex guards the list and the entries' states, and one condition variable serves
 * both directions: new work for the workers, finished opens for Take.
 */
#include "platform/host/OpenAhead.h"

#include <algorithm>
#include <utility>

#include "platform/host/UsableCores.h"

namespace vorel {

namespace {

// More parallel opens than this only add decoders held at once.
constexpr int32_t kMaxThreads = 4;

}  // namespace

OpenAhead::OpenAhead(const HostOptions& options) : options_(options) {}

OpenAhead::~OpenAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // A worker looks at stop_ between entries, so join waits for an open under way to finish.
  for (std::thread& t : threads_) t.join();
}

int32_t OpenAhead::Threads() {
  return std::clamp<int32_t>(UsableCores(), 1, kMaxThreads);
}

void OpenAhead::Request(const std::string& source, const std::string& importer, int32_t position_ms) {
  // Shared, because a worker goes on using its entry after Take or DropBefore has removed it from
  // the list.
  auto entry = std::make_shared<Entry>();
  entry->source = source;
  entry->importer = importer;
  entry->position_ms = position_ms;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
    if (threads_.empty())
      for (int32_t i = 0; i < Threads(); ++i) threads_.emplace_back([this] { Serve(); });
  }
  changed_.notify_all();
}

std::shared_ptr<OpenAhead::Entry> OpenAhead::NextToOpen() {
  int32_t held = 0;
  int32_t sought = 0;
  for (const std::shared_ptr<Entry>& e : entries_) {
    if (e->state == State::kOpening || e->state == State::kReady) {
      ++held;
      if (e->position_ms >= 0) ++sought;
      continue;
    }
    // A failed entry stays listed until a Take reaches or passes it, but takes up no place.
    if (e->state != State::kWaiting) continue;
    // In order: the first waiting entry goes next or nothing does.
    if (held >= Threads() || (e->position_ms >= 0 && sought > 0)) return nullptr;
    return e;
  }
  return nullptr;
}

void OpenAhead::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::shared_ptr<Entry> entry;
    // The entry is chosen and marked kOpening under one hold of the lock, so two workers cannot
    // start the same one.
    changed_.wait(lock, [&] { return stop_ || (entry = NextToOpen()) != nullptr; });
    if (stop_) return;
    entry->state = State::kOpening;
    lock.unlock();
    // Failures stay in this thread's error object; the owner's own open
    // reports them again.
    ++opened_;
    std::unique_ptr<MediaSource> made(MediaSource::Open(options_, entry->source.c_str(), entry->importer.c_str()));
    if (made && entry->position_ms >= 0 && !made->SeekAhead(static_cast<uint32_t>(entry->position_ms))) made.reset();
    lock.lock();
    // The owner passed this entry over during the open, so nobody will take the source.
    if (entry->dropped) {
      lock.unlock();
      made.reset();
      lock.lock();
    } else {
      entry->state = made ? State::kReady : State::kFailed;
      entry->made = std::move(made);
    }
    changed_.notify_all();
  }
}

void OpenAhead::DropBefore(Entries::iterator until, std::vector<std::unique_ptr<MediaSource>>* released) {
  for (auto it = entries_.begin(); it != until;) {
    Entry& e = **it;
    e.dropped = true;
    if (e.made) released->push_back(std::move(e.made));
    it = entries_.erase(it);
  }
}

MediaSource* OpenAhead::Take(const std::string& source, const std::string& importer) {
  std::vector<std::unique_ptr<MediaSource>> released;  // destroyed outside the lock
  std::unique_ptr<MediaSource> taken;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const std::shared_ptr<Entry>& e) {
      return e->source == source && e->importer == importer;
    });
    if (it == entries_.end()) return nullptr;
    DropBefore(it, &released);
    const std::shared_ptr<Entry> entry = *it;
    changed_.wait(lock, [&] { return entry->state != State::kOpening; });
    // Another Take may have dropped the entry while this one waited; the result is then null.
    if (!entry->dropped) {
      taken = std::move(entry->made);
      entry->dropped = true;
      entries_.remove(entry);
    }
  }
  // Removing entries frees places, which may let a waiting worker start.
  changed_.notify_all();
  return taken.release();
}

}  // namespace vorel
