/*
 * Lends module sources to requests and takes them back. Borrow finds or opens the snapshot's
 * version, then hands out an idle source, or makes one while the version is below its limit. The
 * lease's destructor passes the source to GiveBack, which wakes waiting borrowers. The version
 * map, idle lists and counts are shared by all requests and change under one mutex.
 */
#include "tools/serve/Playback.h"

namespace seix::serve {

Playback::Lease::Lease(Playback* owner, std::shared_ptr<Version> version, AVBased::HostPtr<AVBased::IAVSource> source)
    : owner_(owner), version_(std::move(version)), source_(std::move(source)) {}

Playback::Lease::~Lease() {
  // A lease whose source was moved out has nothing to give back.
  if (source_) owner_->GiveBack(version_, std::move(source_));
}

const MovieFacts& Playback::Lease::movie() const { return version_->movie; }

Playback::Lease Playback::Borrow(const Snapshot& snapshot) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<Version>& v = versions_[snapshot.version];
  if (!v) {
    v = std::make_shared<Version>();
    v->number = snapshot.version;
    v->importer = session_.OpenProject(snapshot.file);
    v->movie = DescribeOpened(*v->importer);
    // Only the newest two versions keep their sources.
    while (versions_.size() > 2) versions_.erase(versions_.begin());
  }
  // The wait below releases the mutex, and another Borrow may then drop this version from the map;
  // this reference keeps it alive.
  std::shared_ptr<Version> version = v;
  returned_.wait(lock, [&] { return !version->idle.empty() || version->made < kSourcesPerVersion; });
  if (!version->idle.empty()) {
    AVBased::HostPtr<AVBased::IAVSource> s = std::move(version->idle.back());
    version->idle.pop_back();
    return Lease(this, version, std::move(s));
  }
  ClearThreadError();
  AVBased::HostPtr<AVBased::IAVSource> s(version->importer->CreateSource(0, 0, 0));
  if (!s) FailWithThreadError("CreateSource failed");
  // Counted only after CreateSource succeeded, so a failure uses up no place in the limit.
  ++version->made;
  return Lease(this, version, std::move(s));
}

void Playback::GiveBack(const std::shared_ptr<Version>& version, AVBased::HostPtr<AVBased::IAVSource> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool kept = versions_.count(version->number) != 0;
  // A borrower may still be waiting on a dropped version; the lower count lets it make a source in
  // place of this one.
  if (kept) version->idle.push_back(std::move(source));
  else --version->made;  // the source is released here; the version goes with its last lease
  // Waiters for different versions share this condition, so waking just one could pick a thread
  // that still cannot go on.
  returned_.notify_all();
}

}  // namespace seix::serve
