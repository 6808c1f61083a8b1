// A picture decoder handed on from the source that plays one planned item
// (the earlier) to the source of the next one (the later), so that the
// later's first pictures are decoded while the earlier's last ones finish.
//
//   earlier's packets:  ... k-2 k-1 k | (kept, not sent)
//   later's packets:                  | 0' 1' 2' ...   (times raised by the offset)
//   decoder output:     ... earlier's last pictures, then the later's
//
// The later's packets go into the shared decoder with their times raised
// above any the earlier sent, so a decoded picture's time tells whose it is.
// The earlier keeps its packets from the last refresh point on; should its
// owner read past the planned end, it decodes them again with a decoder of
// its own. Whatever happens, each source delivers exactly the pictures it
// would deliver without a relay.
//
// Times are the streams' own time base units unless named otherwise. Only
// the threads that use the two sources touch a relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/avbase/LibavOwned.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vorel {

class DecoderRelay;
class MediaSource;
class PlayPlan;

// What a relay needs of the media source it belongs to: its demuxer, its
// picture decoder and its picture queue.
class RelayedSource {
 public:
  // One demuxer step under the current deadline; false when nothing more can come.
  virtual bool Pump() = 0;
  virtual void StartDeadline() = 0;
  // A decoded picture of this source, its times already its own; taken over.
  virtual void AcceptPicture(AVFrame* frame) = 0;
  virtual AVFrame* SpareFrame() = 0;
  virtual void RecycleFrame(AVFrame* frame) = 0;
  virtual bool HasPictures() const = 0;
  // One packet into the current picture decoder, and what comes out taken.
  virtual void SendPicturePacket(AVPacket* packet) = 0;
  // The end of the stream into the current picture decoder: every picture
  // of the packets sent comes out and is taken.
  virtual void DrainPictureDecoder() = 0;
  // A picture decoder of the source's own in place of a relayed one; false
  // (the reason in the thread's error object) when it did not open.
  virtual bool OpenOwnPictureDecoder() = 0;
  virtual void ClosePictureDecoder() = 0;
  virtual void CloseDecoders() = 0;
  virtual std::shared_ptr<AVCodecContext> PictureDecoder() const = 0;
  // Decodes its pictures with `decoder`, another source's.
  virtual void UsePictureDecoder(std::shared_ptr<AVCodecContext> decoder) = 0;
  // With the picture decoder closed and the sound decoder made, stands at
  // `in_ms` (0: where a fresh open stands) and reads up to the first picture
  // packet, decoding the sound on the way; that packet (unref it), or null
  // when there is none or something failed.
  virtual AVPacket* ReadToFirstPicture(int32_t in_ms) = 0;
  // The picture stream, null when the source has none.
  virtual const AVStream* PictureStream() const = 0;
  // The container guesses packet times after a seek (MPEG program and transport streams).
  virtual bool GuessesTimes() const = 0;
  virtual int64_t OriginMs() const = 0;  // the file's start time
  virtual int64_t FrameMs() const = 0;   // one picture's duration

 protected:
  ~RelayedSource() = default;
};

// The packets since the last refresh point, from which the rest of an item
// can be decoded afresh. Slots are reused from one run to the next.
class RetainedPackets {
 public:
  static constexpr size_t kMax = 1000;

  // Starts a new run when `refresh`, or when `key` and no run from a
  // refresh point is on; keeps `packet` (moved from it) while a run is on.
  // A run longer than kMax is given up until the next start. True when
  // `packet` started a run.
  bool Keep(AVPacket* packet, bool refresh, bool key = false);
  // The run on started at a refresh point, not only at a key packet.
  bool Fresh() const { return running_ && fresh_; }
  // Stops the run and gives the count of packets it kept, which stay in
  // their slots until the next Keep.
  size_t Stop();
  bool Running() const { return running_; }
  size_t Count() const { return running_ ? count_ : 0; }
  AVPacket* At(size_t index) const { return slots_[index].get(); }

 private:
  std::vector<AVPacketPtr> slots_;  // the first count_ in use
  size_t count_ = 0;
  bool running_ = false;
  bool fresh_ = false;
};

// The record two sources share while a decoder is handed on.
struct RelayLink {
  DecoderRelay* earlier = nullptr;  // null once the earlier went or was cut off
  DecoderRelay* later = nullptr;    // null once the later went
  int64_t earlier_from = INT64_MIN;  // pictures below this are nobody's
  int64_t later_from = INT64_MAX;    // pictures at or above this are the later's
  bool later_seen = false;           // the earlier's pictures are all out
};

// One media source's part in a play plan and in the relays it takes part in.
class DecoderRelay {
 public:
  // How the source's plan entry was readied by the source before it.
  enum class Readied { kNo, kAdopted, kMoved };
  // Pictures decoded past a planned item's end before its decoder goes on
  // with the next item: an item ends at the first picture at or past its
  // end, so the picture at the end is decoded, none after it.
  static constexpr int64_t kMarginFrames = 1;
  // A decoder handed from item to item fills its pipeline once, so it takes
  // more threads than one of a source's own, but not libavcodec's own 16:
  // past about ten frame threads only wake-ups and waits for reference rows
  // grow (a thousand 640x360 H.264 cuts on 15 cores, 200 of them to the null
  // muxer: 4.3 s with 16 threads, 3.9 with 12, 3.0 with 10, 3.25 with 8;
  // 4K H.264 and HEVC likewise faster with 10 than with 16).
  static constexpr int32_t kMaxRelayThreads = 10;
  // Picture packets held back past a planned end before they are decoded
  // anyway (an owner reading on for sound alone).
  static constexpr size_t kMaxHeld = 120;

  explicit DecoderRelay(RelayedSource* source) : source_(source) {}
  DecoderRelay(const DecoderRelay&) = delete;
  DecoderRelay& operator=(const DecoderRelay&) = delete;
  ~DecoderRelay() { Leave(); }

  // Ties the source to entry `entry` of `plan`.
  void SetPlace(std::weak_ptr<PlayPlan> plan, int32_t entry);
  // At the owner's first use: whether it plays the entry as planned.
  void Follow(bool as_planned);
  int32_t PlannedStart() const { return entry_ >= 0 ? in_ms_ : -1; }
  Readied ReadiedAs() const { return readied_; }
  bool HandedOn() const { return switched_; }
  // Neither playing a planned item as planned nor in a hand-over: nothing
  // the relay does depends on when the source's picture packets are sent.
  bool Idle() const { return !following_ && !switched_ && !holding_ && !link_; }
  // Past the planned end with no hand-over, picture packets are held back
  // and the decoder drained, so it decodes no picture nobody asks for.
  bool Holding() const { return holding_; }
  // A picture past the held point is asked for: the kept packets and the
  // held ones go into a decoder of the source's own. False when it did not
  // open.
  bool ResumeHeld();

  // Threads for a picture decoder of `pixels` pixels: up to `own_most`, or
  // for a decoder about to be handed on up to kMaxRelayThreads, neither
  // above one a core, or one more for an item played as planned; the plan
  // may ask for fewer. The one more keeps a played item's pipeline full
  // while a thread waits for a packet (two cores: 4K H.264 and HEVC edits
  // 3-4 % slower without it); outside a plan, where a seek is followed by a
  // picture or two, each thread ahead decodes a picture the next seek throws
  // away (two cores: a 60-picture contact sheet 0.84 s with three, 0.79 s
  // with two; one picture per item of 1000, 17.3 s against 16.3 s).
  int32_t PictureThreads(int64_t pixels, int32_t own_most, int32_t cores) const;

  // A picture packet from the demuxer: sent, kept once the decoder went on
  // with the next item, or, at the planned end, the decoder handed on.
  void TakePacket(AVPacket* packet);
  // Sends one packet of this source's pictures with the relay's time offset.
  void Send(AVPacket* packet);
  // A picture out of the decoder, to whichever source it belongs to.
  void Route(AVFrame* frame);
  // A picture of this source back on its own times.
  void TakeTimesBack(AVFrame* frame) const;
  // After the hand-over, pictures from the cut on are decoded again from
  // the kept packets, so those the shared decoder gives are dropped.
  // Likewise while packets are held back.
  bool CutAway(int64_t pts) const { return (switched_ || holding_) && pts >= cut_pts_; }

  // For the later source, made ready by the plan: stands at its entry's
  // start and sends its first picture packet into `decoder`, the earlier's.
  // False, with the source left Readied::kMoved or kNo, when the streams
  // cannot share the decoder.
  bool Adopt(const std::shared_ptr<RelayLink>& link, const std::shared_ptr<AVCodecContext>& decoder,
             const AVStream* earlier_stream, int64_t earlier_max);

  // The earlier source wants a picture: the later's packets go in, which
  // brings the earlier's last pictures out; once those are all out, or the
  // later went, the kept packets are decoded by a decoder of its own.
  bool PumpHandedOn();
  // At the end of the earlier's file: every picture of it out of the shared
  // decoder, the rest decoded by its own.
  void FinishHandedOn();
  // Before a seek: a decoder of its own again, and any earlier source's
  // pictures still in a shared decoder cut off. False when the own decoder
  // did not open.
  bool TakeBack();
  // The later source's first use: the earlier decodes by itself from now.
  void CutEarlier() {
    if (link_ && link_->later == this) link_->earlier = nullptr;
  }
  // Out of every relay: whatever of this source is still in a shared
  // decoder is nobody's from now.
  void Leave();

 private:
  bool Retains() const { return entry_ >= 0 && out_ms_ >= 0 && (!tried_ || switched_); }
  // At the planned end without a hand-over: holds `packet` back and drains
  // the decoder when the kept packets can decode the rest again; false
  // (nothing done) otherwise.
  bool Hold(AVPacket* packet);
  // Counts a picture out of the decoder that belongs to this source.
  void CountPicture(const AVFrame* frame) const;
  // Keeps `packet` in the run; `sent_before`, the highest time sent before
  // it, is kept too when it starts a run (once handed on none does).
  void Retain(AVPacket* packet, int64_t sent_before = INT64_MIN);
  bool Switch();
  // Pictures out of the decoder at or after this time are decoded again
  // from the kept run once packets from `dts` on were not sent (a hand-over
  // or a hold at that packet); INT64_MAX when the kept run cannot give them
  // all. Every picture before the returned time was sent, and every one at
  // or after it comes from a packet of the run: a picture sent before the
  // run's refresh point is shown before any after it, so past the highest
  // time sent before that point only the run's pictures follow.
  int64_t CutAt(int64_t dts) const;
  bool PumpLaterOnce();
  bool Resume();
  // Leaves the relay and its decoder; the count of packets kept from the
  // last refresh point, which stay until sent or replaced.
  size_t DropHandedOn();
  DecoderRelay* Owner(const AVFrame* frame);

  RelayedSource* const source_;
  std::weak_ptr<PlayPlan> plan_;
  int32_t entry_ = -1;
  int32_t in_ms_ = 0;   // media time the entry starts at
  int32_t out_ms_ = -1;  // media time it ends at; -1 = the media's end
  bool has_next_ = false;
  bool following_ = false;  // the owner started it where the entry starts
  bool tried_ = false;      // the hand-over was tried
  bool switched_ = false;   // the decoder went on with the next item
  Readied readied_ = Readied::kNo;
  std::shared_ptr<RelayLink> link_;
  int64_t offset_ = 0;            // added to this source's picture packet times in the decoder
  int64_t max_sent_ = INT64_MIN;  // highest such time sent, offset included
  int64_t cut_pts_ = INT64_MAX;
  RetainedPackets retained_;
  // Presentation times (the source's own) of picture packets sent: the
  // highest so far, and the highest before the kept run's first packet.
  int64_t sent_pts_ = INT64_MIN;
  int64_t sent_pts_before_run_ = INT64_MIN;
  bool holding_ = false;
  std::vector<AVPacketPtr> held_;  // picture packets past the held point, in demuxing order
};

}  // namespace vorel
