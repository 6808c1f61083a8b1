#include "platform/host/DecoderRelay.h"

#include <algorithm>
#include <new>

#include "platform/host/MediaSource.h"
#include "platform/host/PlayPlan.h"
#include "platform/host/Splice.h"

namespace vorel {

bool RetainedPackets::Keep(AVPacket* packet, bool refresh, bool key) {
  const bool starts = refresh || (key && !Fresh());
  if (starts) {
    count_ = 0;
    running_ = true;
    fresh_ = refresh;
  }
  if (!running_) return false;
  if (count_ == kMax) {
    running_ = false;
    count_ = 0;
    return false;
  }
  if (count_ == slots_.size()) {
    slots_.emplace_back(av_packet_alloc());
    if (!slots_.back()) {
      slots_.pop_back();
      throw std::bad_alloc();
    }
  }
  AVPacket* slot = slots_[count_++].get();
  av_packet_unref(slot);
  av_packet_move_ref(slot, packet);
  return starts;
}

size_t RetainedPackets::Stop() {
  const size_t kept = Count();
  count_ = 0;
  running_ = false;
  return kept;
}

void DecoderRelay::SetPlace(std::weak_ptr<PlayPlan> plan, int32_t entry) {
  std::shared_ptr<PlayPlan> held = plan.lock();
  PlanEntry mine;
  PlanEntry next;
  if (!held || !held->Entry(entry, &mine)) return;
  plan_ = std::move(plan);
  entry_ = entry;
  in_ms_ = mine.in_ms;
  out_ms_ = mine.out_ms;
  has_next_ = held->Entry(entry + 1, &next);
}

void DecoderRelay::Follow(bool as_planned) {
  following_ = as_planned && entry_ >= 0;
  if (!following_) return;
  if (const std::shared_ptr<PlayPlan> plan = plan_.lock()) plan->CountFollowed(entry_);
}

int32_t DecoderRelay::PictureThreads(int64_t pixels, int32_t own_most, int32_t cores) const {
  const bool relayed = following_ && has_next_ && out_ms_ >= 0 && !tried_;
  const int32_t most = std::min(relayed ? kMaxRelayThreads : own_most, following_ ? cores + 1 : cores);
  const std::shared_ptr<PlayPlan> plan = plan_.lock();
  return plan ? plan->DecoderThreads(pixels, most) : most;
}

void DecoderRelay::TakePacket(AVPacket* packet) {
  if (switched_) return Retain(packet);
  if (holding_) {
    if (held_.size() < kMaxHeld) {
      held_.emplace_back(av_packet_alloc());
      if (!held_.back()) {
        held_.pop_back();
        throw std::bad_alloc();
      }
      av_packet_move_ref(held_.back().get(), packet);
      return;
    }
    // Read on this far, the owner will want the pictures as well.
    if (!ResumeHeld()) return;
  }
  if (following_ && !tried_ && out_ms_ >= 0 && packet->dts != AV_NOPTS_VALUE) {
    const AVStream* stream = source_->PictureStream();
    const int64_t dts_ms = av_rescale_q(packet->dts, stream->time_base, AVRational{1, 1000}) - source_->OriginMs();
    if (dts_ms >= out_ms_ + kMarginFrames * source_->FrameMs()) {
      tried_ = true;
      if (has_next_ && Switch()) {
        // Every picture shown before this packet's decoding time was sent;
        // of those after it some were not, so none of them is taken from
        // the shared decoder (Resume decodes them again in order).
        cut_pts_ = CutAt(packet->dts);
        return Retain(packet);
      }
      if (Hold(packet)) return;
    }
  }
  const int64_t sent_before = sent_pts_;
  Send(packet);
  if (Retains()) Retain(packet, sent_before);
}

void DecoderRelay::Send(AVPacket* packet) {
  const int64_t pts = packet->pts;
  const int64_t dts = packet->dts;
  if (pts != AV_NOPTS_VALUE) sent_pts_ = std::max(sent_pts_, pts);
  if (offset_ != 0) {
    if (pts != AV_NOPTS_VALUE) packet->pts += offset_;
    if (dts != AV_NOPTS_VALUE) packet->dts += offset_;
  }
  for (const int64_t ts : {packet->pts, packet->dts})
    if (ts != AV_NOPTS_VALUE) max_sent_ = std::max(max_sent_, ts);
  source_->SendPicturePacket(packet);
  packet->pts = pts;
  packet->dts = dts;
}

void DecoderRelay::Retain(AVPacket* packet, int64_t sent_before) {
  // Once handed on, the rest is decoded from the refresh point before the
  // cut, so a later one starts nothing new.
  const bool refresh = !switched_ && StartsAfresh(source_->PictureStream()->codecpar, packet);
  if (retained_.Keep(packet, refresh, !switched_ && (packet->flags & AV_PKT_FLAG_KEY) != 0))
    sent_pts_before_run_ = sent_before;
}

int64_t DecoderRelay::CutAt(int64_t dts) const {
  // Later packets show at or after their decoding time.
  if (sent_pts_before_run_ == INT64_MIN || sent_pts_before_run_ < dts) return dts;
  // From a key packet that is no refresh point, a picture sent before it
  // may be shown after some of the run's.
  return retained_.Fresh() ? sent_pts_before_run_ + 1 : INT64_MAX;
}

DecoderRelay* DecoderRelay::Owner(const AVFrame* frame) {
  const bool later = frame->pts != AV_NOPTS_VALUE ? frame->pts >= link_->later_from : link_->later_seen;
  if (later) {
    link_->later_seen = true;
    return link_->later;
  }
  if (frame->pts != AV_NOPTS_VALUE && frame->pts < link_->earlier_from) return nullptr;
  return link_->earlier;
}

void DecoderRelay::Route(AVFrame* frame) {
  DecoderRelay* owner = link_ ? Owner(frame) : this;
  if (owner != nullptr) {
    owner->CountPicture(frame);
  } else if (const std::shared_ptr<PlayPlan> plan = plan_.lock()) {
    plan->CountDecoded(true);
  }
  if (owner == this) return source_->AcceptPicture(frame);
  if (owner != nullptr) {
    AVFrame* moved = owner->source_->SpareFrame();
    av_frame_move_ref(moved, frame);
    owner->source_->AcceptPicture(moved);
  }
  source_->RecycleFrame(frame);
}

void DecoderRelay::TakeTimesBack(AVFrame* frame) const {
  if (offset_ == 0) return;
  for (int64_t* ts : {&frame->pts, &frame->pkt_dts, &frame->best_effort_timestamp})
    if (*ts != AV_NOPTS_VALUE) *ts -= offset_;
}

void DecoderRelay::CountPicture(const AVFrame* frame) const {
  const std::shared_ptr<PlayPlan> plan = plan_.lock();
  if (!plan) return;
  bool past = false;
  const AVStream* stream = source_->PictureStream();
  if (out_ms_ >= 0 && frame->pts != AV_NOPTS_VALUE && stream != nullptr) {
    const int64_t own = frame->pts - offset_;
    past = av_rescale_q(own, stream->time_base, AVRational{1, 1000}) - source_->OriginMs() >= out_ms_;
  }
  plan->CountDecoded(past);
}

bool DecoderRelay::Hold(AVPacket* packet) {
  // A shared decoder still owes the source before its pictures.
  if (link_ && link_->earlier != nullptr) return false;
  // Decoding again starts at the kept run's first packet. From a key packet
  // that is not a refresh point the pictures that lead it in display order
  // may not decode; they are all shown before the held point, so none of
  // them is wanted again.
  if (retained_.Count() == 0) return false;
  if (!retained_.Fresh()) {
    const AVPacket* first = retained_.At(0);
    if (first->pts == AV_NOPTS_VALUE || first->pts >= packet->dts) return false;
  }
  const int64_t cut = CutAt(packet->dts);
  if (cut == INT64_MAX) return false;
  held_.clear();
  held_.emplace_back(av_packet_alloc());
  if (!held_.back()) {
    held_.pop_back();
    return false;
  }
  av_packet_move_ref(held_.back().get(), packet);
  // Of the pictures from the cut on some were not sent, so none of them is
  // taken from the drained decoder (ResumeHeld decodes them again in order).
  cut_pts_ = cut;
  holding_ = true;
  source_->DrainPictureDecoder();
  return true;
}

bool DecoderRelay::ResumeHeld() {
  if (!holding_) return true;
  holding_ = false;
  std::vector<AVPacketPtr> held = std::move(held_);
  held_.clear();
  const size_t kept = DropHandedOn();
  if (!source_->OpenOwnPictureDecoder()) return false;
  for (size_t i = 0; i < kept; ++i) {
    Send(retained_.At(i));
    av_packet_unref(retained_.At(i));
  }
  for (AVPacketPtr& p : held) Send(p.get());
  cut_pts_ = INT64_MAX;
  return true;
}

bool DecoderRelay::Switch() {
  if (retained_.Count() == 0 || !retained_.Fresh() || max_sent_ == INT64_MIN) return false;
  std::shared_ptr<PlayPlan> plan = plan_.lock();
  if (!plan) return false;
  MediaSource* next = plan->Prepare(entry_ + 1);
  if (!next) return false;
  auto link = std::make_shared<RelayLink>();
  link->earlier = this;
  // Pictures left over from the relay that brought this source its decoder
  // are nobody's.
  if (link_) link->earlier_from = link_->later_from;
  if (!next->RelayForNextItem().Adopt(link, source_->PictureDecoder(), source_->PictureStream(), max_sent_))
    return false;
  Leave();
  link_ = std::move(link);
  switched_ = true;
  plan->CountHandOver();
  return true;
}

bool DecoderRelay::Adopt(const std::shared_ptr<RelayLink>& link, const std::shared_ptr<AVCodecContext>& decoder,
                         const AVStream* earlier_stream, int64_t earlier_max) {
  const AVStream* stream = source_->PictureStream();
  if (stream == nullptr || entry_ < 0 || source_->GuessesTimes() || earlier_max > INT64_MAX / 4) return false;
  if (!SameDecoding(earlier_stream->codecpar, earlier_stream->time_base, stream->codecpar, stream->time_base))
    return false;
  readied_ = Readied::kMoved;
  try {
    // An entry starting at 0 is read from a fresh open's place, as its
    // owner's first Read does; any other is sought as a Seek's first attempt.
    AVPacket* packet = source_->ReadToFirstPicture(in_ms_);
    if (packet == nullptr) return false;
    if (packet->dts == AV_NOPTS_VALUE || !StartsAfresh(stream->codecpar, packet)) {
      av_packet_unref(packet);
      return false;
    }
    const int64_t first = packet->pts != AV_NOPTS_VALUE ? std::min(packet->pts, packet->dts) : packet->dts;
    offset_ = earlier_max + 1 - first;
    link->later = this;
    link->later_from = earlier_max + 1;
    link_ = link;
    source_->UsePictureDecoder(decoder);
    readied_ = Readied::kAdopted;
    TakePacket(packet);
    av_packet_unref(packet);
    return true;
  } catch (const std::bad_alloc&) {
  }
  readied_ = Readied::kMoved;
  Leave();
  source_->CloseDecoders();
  return false;
}

bool DecoderRelay::PumpLaterOnce() {
  if (!link_ || link_->earlier != this || !link_->later || link_->later_seen) return false;
  RelayedSource* later = link_->later->source_;
  later->StartDeadline();
  return later->Pump();
}

bool DecoderRelay::PumpHandedOn() {
  if (PumpLaterOnce()) return true;
  // The next source's end drained the decoder.
  if (source_->HasPictures()) return true;
  return Resume() && source_->Pump();
}

void DecoderRelay::FinishHandedOn() {
  while (PumpLaterOnce()) {
  }
  Resume();
}

bool DecoderRelay::TakeBack() {
  if (holding_) {
    // The seek flushes the drained decoder; the held packets are of no use.
    holding_ = false;
    held_.clear();
    retained_.Stop();
    cut_pts_ = INT64_MAX;
  }
  if (switched_) {
    DropHandedOn();
    if (!source_->OpenOwnPictureDecoder()) return false;
  }
  // Any earlier source's pictures still in a shared decoder go with the flush.
  CutEarlier();
  return true;
}

size_t DecoderRelay::DropHandedOn() {
  Leave();
  switched_ = false;
  source_->ClosePictureDecoder();
  offset_ = 0;
  return retained_.Stop();
}

bool DecoderRelay::Resume() {
  const size_t kept = DropHandedOn();
  // Without a refresh point to start from (the item's pictures ran past
  // RetainedPackets::kMax packets since the last one) the pictures end here.
  if (kept == 0) return false;
  if (!source_->OpenOwnPictureDecoder()) return false;
  for (size_t i = 0; i < kept; ++i) {
    Send(retained_.At(i));
    av_packet_unref(retained_.At(i));
  }
  return true;
}

void DecoderRelay::Leave() {
  if (!link_) return;
  if (link_->earlier == this) link_->earlier = nullptr;
  if (link_->later == this) link_->later = nullptr;
  link_.reset();
}

}  // namespace vorel
