// Pulls one item's frames from its media and places them on the timeline:
// audio timestamps continue without gaps (100 ns units, counted from the
// item's output start), video times stay in step with that audio, silence is
// inserted where the sound starts late, lags the picture or stops early, and
// a replacement track can stand in for the media's own sound.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "avbase/avbase_srcutils/avbase_crawaudioframe.h"
#include "playback/AudioFeed.h"
#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/TimelineRecords.h"

namespace AVBased {

class ItemReader final : public ItemPlaybackState {
 public:
  // `media` and `audio_source` are not owned. `start_position` is the media
  // position (ms) the item was opened at: a sound-only item read from the
  // file's beginning keeps the file's leading silence, one opened anywhere
  // else does not. Reads nothing yet.
  ItemReader(IAVSource* media, IAVSource* audio_source, int32_t trim_start, int32_t trim_end, int32_t open_time,
             bool wants_audio, bool wants_video, bool loop, int32_t start_position);
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;
  ~ItemReader() override;

  // The next placed frames; false (and no frame) once the item is exhausted.
  // `video_position` (the video frame's media time minus trim start, ms) is
  // written only with a video frame. Frames stay owned by their producer:
  // clones until the next delivering step, media frames until the media's
  // next read, silence and feed frames until their next use.
  bool ReadNext(IRawVideoFrame** video, IRawAudioFrame** audio, int32_t* video_position);

  // Timeline position (ms) where the next item's output starts.
  int32_t OutputPosition() const;

  // Media time (ms) where the item ends: neither the end silence nor the
  // last picture reaches past it. The trim end unless set, -1 = no limit; an
  // item played to the end of its media sets it to where its length ends.
  void SetItemEnd(int32_t media_time) { item_end_ = media_time; }

 private:
  enum class State { kPriming, kSilence, kDelivering };

  // Offsets (ms) between the placed audio and the media's own audio times,
  // by media time relative to the start time. Lookups only move forward.
  class SyncMap {
   public:
    static constexpr uint32_t kCapacity = 500;
    void Record(int32_t time, int32_t offset);
    int32_t Lookup(int32_t time);

   private:
    struct Entry {
      int32_t time;
      int32_t offset;
    };
    const Entry& At(uint32_t index) const { return entries_[(oldest_ + index) % kCapacity]; }
    std::array<Entry, kCapacity> entries_{};
    uint32_t oldest_ = 0;  // slot of the oldest kept entry
    uint32_t count_ = 0;
    uint32_t cursor_ = 0;  // counted from the oldest kept entry
  };

  // Clones read ahead while priming, taken from the front afterwards.
  template <class Frame>
  struct CloneQueue {
    std::vector<HostPtr<Frame>> frames;
    size_t head = 0;
    bool empty() const { return head == frames.size(); }
    Frame* front() const { return frames[head].get(); }
    HostPtr<Frame> pop() { return std::move(frames[head++]); }
  };

  // One step of the state machine; false only when the item is exhausted.
  bool Step(IRawVideoFrame** video, IRawAudioFrame** audio, int32_t* video_position);
  void Prime();
  void EmitSilence(IRawAudioFrame** audio);
  bool Deliver(IRawVideoFrame** video, IRawAudioFrame** audio, int32_t* video_position);
  // The part of a media audio frame before the trim end: the frame itself,
  // a view of its first samples, or null when it starts at or after it (the
  // frame then counts as the last sound read).
  IRawAudioFrame* CutAtTrimEnd(IRawAudioFrame* frame);
  void PlaceAudio(IRawAudioFrame* frame, bool is_silence);
  void PlaceVideo(IRawVideoFrame* frame, int32_t* video_position);
  int32_t AudioPositionMs() const { return static_cast<int32_t>(audio_position_ / 10000); }

  IAVSource* media_;
  AudioFeed feed_;
  SilenceFrame silence_;
  int32_t trim_start_;
  int32_t trim_end_;
  int32_t start_time_ = 0;
  int64_t audio_position_ = 0;  // 100 ns
  uint64_t segment_samples_ = 0;
  int64_t segment_base_ = 0;  // 100 ns
  int32_t current_rate_ = 0;
  int32_t last_video_offset_ = 0;
  int32_t last_video_end_ = 0;  // last_video_offset_ plus that picture's duration
  int64_t last_audio_timestamp_ = std::numeric_limits<int64_t>::min();
  int32_t last_video_time_ = std::numeric_limits<int32_t>::min();
  int32_t open_time_;
  int64_t open_time_100ns_;
  SyncMap sync_map_;
  State state_ = State::kPriming;
  CloneQueue<IRawVideoFrame> video_queue_;
  CloneQueue<IRawAudioFrame> audio_queue_;
  HostPtr<IRawVideoFrame> video_handed_out_;
  HostPtr<IRawAudioFrame> audio_handed_out_;
  int32_t pending_silence_ = 0;
  bool wants_audio_;
  bool wants_video_;
  bool audio_from_media_ = false;
  bool audio_from_feed_ = false;
  int32_t start_position_;
  int32_t item_end_;
  std::unique_ptr<CRawAudioFrame> trimmed_audio_;  // view handed out instead of a frame that runs past the trim end
};

}  // namespace AVBased
