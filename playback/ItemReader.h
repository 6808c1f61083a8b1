// The item reader: pulls one item's frames from its media and places them
// on the timeline through the item's ItemPlacement. Sound timestamps
// continue without gaps from the item's output start; pictures get the
// timeline time that keeps them in step with that sound (as a value: the
// frame grid writes it on the frame delivered); silence is inserted where
// the sound starts late, lags the picture or stops early; a replacement
// track can stand in for the media's own sound.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>

#include "avbase/avbase_srcutils/avbase_crawaudioframe.h"
#include "playback/AudioFeed.h"
#include "playback/ItemPlacement.h"
#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"

namespace AVBased {

// What one reader reads, and for which streams.
struct ItemReaderSetup {
  IAVSource* media = nullptr;  // the item's media, not owned
  // A replacement sound track, not owned; null plays the media's own sound.
  IAVSource* sound = nullptr;
  bool loop_sound = false;
  bool wants_audio = true;  // the timeline plays sound (mode 0 or 2)
  bool wants_video = true;  // the timeline plays pictures (mode 0 or 1)
  // The media states no duration of its own (a still picture, a stream
  // without a length): the item's trims alone give its length, so its last
  // picture stands to the item's end (with silence under it when the
  // timeline plays sound).
  bool lengthless = false;
  // Not owned; the reader sets its origin at its first reads.
  ItemPlacement* placement = nullptr;
};

// A picture read, and where it goes.
struct PlacedPicture {
  IRawVideoFrame* frame = nullptr;
  int32_t time = 0;       // on the timeline, ms
  uint32_t duration = 0;  // ms; the last picture ends at the item's end
  int32_t effect_time = 0;  // media time - trim start: the time the item's effects see
};

class ItemReader {
 public:
  // Reads nothing yet.
  explicit ItemReader(const ItemReaderSetup& setup);
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;
  ~ItemReader();

  // The next placed frames; false (and no frame) once the item is
  // exhausted. Frames stay owned by their producer: clones until the next
  // delivering step, media frames until the media's next read, silence and
  // feed frames until their next use.
  bool ReadNext(PlacedPicture* video, IRawAudioFrame** audio);

  // Item offset (ms) where the next item's output starts.
  int32_t EndOffset() const;

  // What the item plays, fixed at construction.
  struct Streams {
    bool wants_audio = false;
    bool wants_video = false;
    bool audio_from_media = false;  // the media's own sound is played
    bool audio_from_feed = false;   // a replacement track stands in for it
    bool lengthless = false;        // the last picture stands to the item's end
  };

 private:
  enum class State { kPriming, kSilence, kDelivering };

  // Offsets (ms) between the placed sound and the media's own sound times,
  // by item offset. Lookups only move forward.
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

  // One step of the state machine; false only when the item is exhausted.
  bool Step(PlacedPicture* video, IRawAudioFrame** audio);
  void Prime();
  void ReadAheadFrames();
  void EmitSilence(IRawAudioFrame** audio);
  bool Deliver(PlacedPicture* video, IRawAudioFrame** audio);
  // The part of a media sound frame before the trim end: the frame
  // itself, a view of its first samples, or null when it starts at or after
  // it (the frame then counts as the last sound read).
  IRawAudioFrame* CutAtTrimEnd(IRawAudioFrame* frame);
  void PlaceAudio(IRawAudioFrame* frame, bool is_silence);
  void PlaceVideo(IRawVideoFrame* frame, PlacedPicture* placed);
  // The next picture lies past the cut: the last one stands to the item's
  // end.
  void HoldToEnd();
  // A picture at or after the trim end was read, and so was a sound frame
  // that starts at or after it (or the item plays no media sound): media
  // pictures come in increasing time and sound in order, so whatever a
  // further read gives is cut away. A picture exactly at the cut leaves the
  // media's position at the cut, and reading on would decode one more.
  bool NothingLeftBeforeCut() const;
  // Whether what was played ends short of the item's end by no more than
  // the tolerance of timeline/MediaEnd.h: the media is whole, and its last
  // picture and silence fill the rest. Decided at the first ask, when the
  // media is exhausted.
  bool EndsWhole();
  // Where an item of sparse pictures ends (item offset, ms): its last
  // picture's stated end (within the item) when what was played ends
  // (`played_end_ticks`, ticks of item offset) more than the end padding
  // short of it: that picture stands for its whole duration (a GIF's long
  // last delay). -1 otherwise.
  int64_t SparseEnd(int64_t played_end_ticks) const;
  // A media picture's time (ms) as the item sees it.
  int32_t PictureTime(IRawVideoFrame* frame) const { return Wrap32(int64_t{frame->GetTime()} + picture_.shift); }
  int32_t SoundPositionMs() const { return Wrap32(MsOfTicks(sound_.position)); }

  // Sources.
  IAVSource* const media_;
  AudioFeed feed_;
  SilenceFrame silence_;
  ItemPlacement& placement_;

  const Streams streams_;

  // Priming: the frames read ahead (clones, oldest first) and the clone of
  // each kind handed out by the last delivering step.
  struct ReadAhead {
    std::deque<HostPtr<IRawVideoFrame>> video;
    std::deque<HostPtr<IRawAudioFrame>> audio;
    HostPtr<IRawVideoFrame> video_out;
    HostPtr<IRawAudioFrame> audio_out;
  };
  ReadAhead ahead_;
  State state_ = State::kPriming;

  // Placing sound: ticks placed since the item's output start, counted in
  // segments of one sample rate.
  struct SoundPlacing {
    int64_t position = 0;
    uint64_t segment_samples = 0;
    int64_t segment_base = 0;
    int32_t rate = 0;  // of the current segment; 0 = none yet
    int64_t last_media_timestamp = std::numeric_limits<int64_t>::min();  // of the last real frame
    SyncMap sync;
    std::unique_ptr<CRawAudioFrame> cut;  // view handed out instead of a frame that runs past the cut
  };
  SoundPlacing sound_;

  // Placing pictures: item offsets of the last one.
  struct PicturePlacing {
    int32_t last_offset = 0;  // after the sync correction
    int32_t last_end = 0;     // last_offset plus that picture's duration (the item's end for lengthless media)
    int32_t last_media_time = std::numeric_limits<int32_t>::min();
    bool cut_reached = false;  // a picture at or after the cut was read
    // Added to picture times: lengthless media read again from its
    // beginning shows its pictures where the item was opened.
    int32_t shift = 0;
  };
  PicturePlacing picture_;

  // Silence still owed (ms), emitted in the kSilence state.
  int32_t pending_silence_ = 0;
  int64_t longest_frame_ms_ = 0;  // of the media's frames placed
  int32_t ends_whole_ = -1;       // EndsWhole's answer; -1 = not asked yet
};

}  // namespace AVBased
