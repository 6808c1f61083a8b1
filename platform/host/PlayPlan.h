// The order in which a host's owner will play media, told by a tool that
// knows the timeline: for each item, its media's source and importer
// strings and the stretch of the media it plays.
//
// A source opened for an entry knows where its item ends; when its demuxer
// passes that point it opens the next entry's source, seeks it to the entry's
// start and hands it its picture decoder, so that the next item's first
// pictures are decoded while the item before finishes. The next entry's
// source waits here until the owner opens those strings. The plan is only
// a hint: a source used otherwise than planned behaves as any other, and
// whatever the plan says, every source delivers exactly what it would
// without one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorel {

class MediaSource;

struct PlanEntry {
  std::string source;
  std::string importer;
  int32_t in_ms = 0;    // media time the item starts at
  int32_t out_ms = -1;  // media time the item ends at; -1 = the media's end
};

class PlayPlan : public std::enable_shared_from_this<PlayPlan> {
 public:
  // Opens a source for the strings as the host's OpenMediaSource does;
  // null when it cannot be opened.
  using Opener = std::function<MediaSource*(const std::string& source, const std::string& importer)>;

  explicit PlayPlan(Opener open);
  PlayPlan(const PlayPlan&) = delete;
  PlayPlan& operator=(const PlayPlan&) = delete;
  ~PlayPlan();

  void Add(PlanEntry entry);

  // For the host's OpenMediaSource of these strings: the source made ahead
  // for the next entry with them, owned by the caller, or null (the caller
  // opens one and gives it to Place). A source made for an entry the owner
  // passed over is released.
  MediaSource* Claim(const std::string& source, const std::string& importer);
  // Ties a source the host opened for these strings to the next entry with
  // them, if any.
  void Place(MediaSource* made, const std::string& source, const std::string& importer);

  // The entry `index`, or false when there is none.
  bool Entry(int32_t index, PlanEntry* entry) const;
  // For the source of entry `index - 1`: the source of entry `index`, opened
  // now and tied to that entry, kept here until claimed; null when it could
  // not be opened or the owner went past that entry.
  MediaSource* Prepare(int32_t index);

  // Picture decoders of the plan's sources: `threads` threads for a picture
  // of `pixels` pixels, in proportion for larger or smaller ones; threads 0
  // leaves each its own choice (the default).
  void SetDecoderThreads(int32_t threads, int64_t pixels);
  // The thread count for a picture decoder of `pixels` pixels, one to
  // `most`; `most` when no count was set.
  int32_t DecoderThreads(int64_t pixels, int32_t most) const;

  // Decoders handed on from one entry's source to the next one's.
  void CountHandOver() { ++hand_overs_; }
  int32_t HandOvers() const { return hand_overs_; }
  // Entry `index` was played as planned: its source opened with its
  // strings and started where the entry starts.
  void CountFollowed(int32_t index);
  // Pictures the plan's sources decoded, and of those the ones at or past
  // their item's planned end (or owned by no source).
  void CountDecoded(bool past_end) {
    ++decoded_;
    if (past_end) ++decoded_past_end_;
  }
  int32_t Decoded() const { return decoded_; }
  int32_t DecodedPastEnd() const { return decoded_past_end_; }
  // Entries so far, and how many of them were played as planned.
  int32_t Size() const;
  int32_t Followed() const;

 private:
  // The first entry from the cursor with these strings, or -1 (lock held).
  int32_t Find(const std::string& source, const std::string& importer) const;

  const Opener open_;
  mutable std::mutex mutex_;
  std::vector<PlanEntry> entries_;
  std::vector<bool> followed_;  // by entry
  int32_t next_ = 0;  // the entry the owner is expected to open next
  std::unique_ptr<MediaSource> prepared_;
  int32_t prepared_index_ = -1;
  std::atomic<int32_t> hand_overs_{0};
  std::atomic<int32_t> decoded_{0};
  std::atomic<int32_t> decoded_past_end_{0};
  int32_t decoder_threads_ = 0;  // for pictures of decoder_pixels_ (lock held)
  int64_t decoder_pixels_ = 0;
};

}  // namespace vorel
