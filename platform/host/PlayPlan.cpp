/*
 * Follows an owner through an ordered list of entries with a cursor, next_, and one slot for a
 * source made ahead. Prepare fills the slot; Claim empties it when the owner opens the same
 * strings, and Place ties a source opened the ordinary way to its entry. Taking or placing a
 * source moves the cursor past its entry. The mutex guards this state but is not held while a
 * source is opened or released.
 */
#include "platform/host/PlayPlan.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/host/MediaSource.h"

namespace vorel {

PlayPlan::PlayPlan(Opener open) : open_(std::move(open)) {}

PlayPlan::~PlayPlan() = default;

void PlayPlan::SetDecoderThreads(int32_t threads, int64_t pixels) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool valid = threads > 0 && pixels > 0;
  decoder_threads_ = valid ? threads : 0;
  decoder_pixels_ = valid ? pixels : 0;
}

int32_t PlayPlan::DecoderThreads(int64_t pixels, int32_t most) const {
  most = std::max<int32_t>(most, 1);
  std::lock_guard<std::mutex> lock(mutex_);
  if (decoder_threads_ <= 0 || pixels <= 0) return most;
  // The count grows with the picture's area, rounded up: with 4 threads set for 1920x1080, a
  // 1280x720 picture gives 1.78 and so 2 threads. The comparison with `most` comes before the
  // cast, so a huge result never reaches int32_t.
  const double wanted = std::ceil(static_cast<double>(decoder_threads_) * static_cast<double>(pixels) /
                                  static_cast<double>(decoder_pixels_));
  return wanted >= most ? most : std::max(static_cast<int32_t>(wanted), 1);
}

void PlayPlan::Add(PlanEntry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
  followed_.push_back(false);
}

void PlayPlan::CountFollowed(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= 0 && static_cast<size_t>(index) < followed_.size()) followed_[static_cast<size_t>(index)] = true;
}

int32_t PlayPlan::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(entries_.size());
}

int32_t PlayPlan::Followed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(std::count(followed_.begin(), followed_.end(), true));
}

int32_t PlayPlan::Find(const std::string& source, const std::string& importer) const {
  // Starting at the cursor tells repeated media apart: with the same strings at entries 0 and 2
  // and the cursor at 1, entry 2 is found.
  for (size_t i = static_cast<size_t>(next_); i < entries_.size(); ++i)
    if (entries_[i].source == source && entries_[i].importer == importer) return static_cast<int32_t>(i);
  return -1;
}

MediaSource* PlayPlan::Claim(const std::string& source, const std::string& importer) {
  std::unique_ptr<MediaSource> passed;  // released outside the lock
  std::unique_ptr<MediaSource> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t index = Find(source, importer);
    if (index < 0 || !prepared_) return nullptr;
    // With entry 3 prepared, asking for 3 takes it and moves the cursor to 4; asking for 5
    // releases it as passed over; asking for 2 leaves it in the slot.
    if (prepared_index_ == index) {
      taken = std::move(prepared_);
      next_ = index + 1;
    } else if (prepared_index_ < index) {
      passed = std::move(prepared_);
    }
    if (!prepared_) prepared_index_ = -1;
  }
  // Release, not delete, so that the source can still go to its home.
  if (passed) passed.release()->Release();
  return taken.release();
}

void PlayPlan::Place(MediaSource* made, const std::string& source, const std::string& importer) {
  int32_t index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = Find(source, importer);
    if (index < 0) return;
    next_ = index + 1;
  }
  made->SetPlace(weak_from_this(), index);
}

bool PlayPlan::Entry(int32_t index, PlanEntry* entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
  *entry = entries_[static_cast<size_t>(index)];
  return true;
}

MediaSource* PlayPlan::Prepare(int32_t index) {
  PlanEntry entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < next_ || static_cast<size_t>(index) >= entries_.size() || prepared_) return nullptr;
    entry = entries_[static_cast<size_t>(index)];
  }
  std::unique_ptr<MediaSource> made(open_(entry.source, entry.importer));
  if (!made) return nullptr;
  made->SetPlace(weak_from_this(), index);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because the owner may have moved on, or another call filled the slot, while
    // the lock was free. The pointer returned stays owned by the slot.
    if (!prepared_ && index >= next_) {
      prepared_ = std::move(made);
      prepared_index_ = index;
      return prepared_.get();
    }
  }
  made.release()->Release();
  return nullptr;
}

}  // namespace vorel
