#include "playback/ItemReader.h"

#include <algorithm>

namespace AVBased {

namespace {

constexpr int32_t kPrimingReads = 30;
constexpr int32_t kSilenceSliceMs = 66;
constexpr int32_t kEndPaddingMs = 33;
constexpr int32_t kAudioLeadMs = 500;         // the sound is kept this far ahead of the picture
constexpr int32_t kLagLimitWithSound = 10000;  // ms the picture may lead a real sound source
constexpr int32_t kLagLimitSilent = 132;       // ms the picture may lead when only silence follows it
constexpr int64_t kUnitsPerMs = 10000;
constexpr uint64_t kUnitsPerSecond = 10000000;

constexpr int32_t kHintNone = 0;
constexpr int32_t kHintVideo = 1;
constexpr int32_t kHintAudio = 2;

// Millisecond arithmetic wraps at 32 bits instead of overflowing.
int32_t Wrap32(int64_t value) { return static_cast<int32_t>(value); }

}  // namespace

void ItemReader::SyncMap::Record(int32_t time, int32_t offset) {
  if (offset == 0) return;
  if (count_ > 0 && At(count_ - 1).offset == offset) return;
  if (count_ == kCapacity) {
    oldest_ = (oldest_ + 1) % kCapacity;
    --count_;
  }
  entries_[(oldest_ + count_) % kCapacity] = Entry{time, offset};
  ++count_;
}

int32_t ItemReader::SyncMap::Lookup(int32_t time) {
  int32_t answer = 0;
  for (uint32_t i = cursor_; i < count_; ++i) {
    cursor_ = i;
    answer = At(i).offset;
    if (At(i).time >= time) break;
  }
  return answer;
}

ItemReader::ItemReader(IAVSource* media, IAVSource* audio_source, int32_t trim_start, int32_t trim_end,
                       int32_t open_time, bool wants_audio, bool wants_video, bool loop, int32_t start_position)
    : media_(media),
      trim_start_(trim_start),
      trim_end_(trim_end),
      open_time_(open_time),
      open_time_100ns_(int64_t{open_time} * kUnitsPerMs),
      wants_audio_(wants_audio),
      wants_video_(wants_video),
      start_position_(start_position),
      item_end_(trim_end) {
  int32_t has_video = 0;
  int32_t has_audio = 0;
  media_->GetStreams(&has_video, &has_audio);
  audio_from_media_ = wants_audio && audio_source == nullptr && has_audio != 0;
  audio_from_feed_ = wants_audio && audio_source != nullptr;
  if (audio_from_feed_) feed_.Attach(audio_source, loop);
}

ItemReader::~ItemReader() {
  video_handed_out_.reset();
  audio_handed_out_.reset();
  video_queue_.frames.clear();
  audio_queue_.frames.clear();
}

bool ItemReader::ReadNext(IRawVideoFrame** video, IRawAudioFrame** audio, int32_t* video_position) {
  *video = nullptr;
  *audio = nullptr;
  while (*video == nullptr && *audio == nullptr) {
    if (!Step(video, audio, video_position)) return false;
  }
  return true;
}

int32_t ItemReader::OutputPosition() const {
  // Without sound the next item starts where the last picture ends: at the
  // picture's own time it would start a period early, and the frame grid
  // drops pictures once a few items have added up.
  if (!wants_audio_) return Wrap32(int64_t{open_time_} + last_video_end_);
  // Rounded, not truncated: a length of whole milliseconds rarely holds a
  // whole number of samples, and truncating would start each item up to 1 ms
  // early, adding up over a long timeline.
  const int32_t audio_ms = Wrap32((audio_position_ + kUnitsPerMs / 2) / kUnitsPerMs);
  return Wrap32(int64_t{open_time_} + std::max(last_video_offset_, audio_ms));
}

bool ItemReader::Step(IRawVideoFrame** video, IRawAudioFrame** audio, int32_t* video_position) {
  switch (state_) {
    case State::kPriming:
      Prime();
      return true;
    case State::kSilence:
      EmitSilence(audio);
      return true;
    case State::kDelivering:
      break;
  }
  return Deliver(video, audio, video_position);
}

void ItemReader::Prime() {
  // A frame that cannot be cloned ends the read-ahead there; the clone left
  // its reason in the thread's error object and what was queued is played.
  video_queue_.frames.reserve(kPrimingReads);
  audio_queue_.frames.reserve(kPrimingReads);
  for (int32_t n = 0; n < kPrimingReads; ++n) {
    int32_t hint;
    if (audio_from_media_ && audio_queue_.empty()) {
      hint = kHintAudio;
    } else if (wants_video_ && video_queue_.empty()) {
      hint = kHintVideo;
    } else {
      break;
    }
    IRawAudioFrame* audio = nullptr;
    IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    if (!media_->Read(&audio, &video, &flags, hint)) break;
    bool cloned = true;
    if (video != nullptr) {
      HostPtr<IRawVideoFrame> copy(video->Clone());
      if (copy) {
        video_queue_.frames.push_back(std::move(copy));
      } else {
        cloned = false;
      }
    }
    if (audio != nullptr && cloned) {
      HostPtr<IRawAudioFrame> copy(audio->Clone());
      if (copy) {
        audio_queue_.frames.push_back(std::move(copy));
      } else {
        cloned = false;
      }
    }
    if (!cloned) break;
  }

  state_ = State::kDelivering;
  pending_silence_ = 0;
  const bool have_video = !video_queue_.empty();
  const bool have_audio = !audio_queue_.empty();
  const int32_t vt = have_video ? video_queue_.front()->GetTime() : 0;
  const int64_t at = have_audio ? audio_queue_.front()->GetTimestamp() / kUnitsPerMs : 0;
  if (have_video && have_audio) {
    start_time_ = Wrap32(std::min<int64_t>(vt, at));
    if (vt < at) {
      pending_silence_ = Wrap32(at - vt);
      state_ = State::kSilence;
    }
  } else if (have_video) {
    start_time_ = vt;
  } else if (have_audio) {
    start_time_ = Wrap32(at);
  } else {
    start_time_ = 0;
  }
  if (!wants_video_ && audio_from_media_ && trim_start_ == 0 && start_position_ == 0 && have_audio) {
    pending_silence_ = at > 0 ? Wrap32(at) : 0;
    if (pending_silence_ != 0) state_ = State::kSilence;
  }
  if (audio_from_feed_) {
    state_ = State::kDelivering;
    pending_silence_ = 0;
    audio_queue_.frames.clear();
    audio_queue_.head = 0;
  }
  if (state_ == State::kSilence && pending_silence_ <= 0) state_ = State::kDelivering;
}

void ItemReader::EmitSilence(IRawAudioFrame** audio) {
  CRawAudioFrame* frame;
  if (pending_silence_ > kSilenceSliceMs) {
    frame = silence_.Fill(kSilenceSliceMs);
    pending_silence_ -= kSilenceSliceMs;
  } else {
    frame = silence_.Fill(pending_silence_);
    pending_silence_ = 0;
    state_ = State::kDelivering;
  }
  PlaceAudio(frame, true);
  *audio = frame;
}

bool ItemReader::Deliver(IRawVideoFrame** video, IRawAudioFrame** audio, int32_t* video_position) {
  video_handed_out_.reset();
  audio_handed_out_.reset();

  if (!audio_queue_.empty()) {
    audio_handed_out_ = audio_queue_.pop();
    if (IRawAudioFrame* kept = CutAtTrimEnd(audio_handed_out_.get())) {
      PlaceAudio(kept, false);
      *audio = kept;
    }
    return true;
  }
  if (!video_queue_.empty()) {
    video_handed_out_ = video_queue_.pop();
    if (trim_end_ == -1 || video_handed_out_->GetTime() < trim_end_) {
      PlaceVideo(video_handed_out_.get(), video_position);
      *video = video_handed_out_.get();
    }
    return true;
  }

  if (audio_from_feed_ && (!wants_video_ || last_video_offset_ > AudioPositionMs())) {
    CRawAudioFrame* frame = feed_.Pull();
    PlaceAudio(frame, false);
    *audio = frame;
    return true;
  }

  int32_t hint = kHintNone;
  if (wants_video_ && wants_audio_ && audio_from_media_) {
    const bool no_audio_yet = last_audio_timestamp_ == std::numeric_limits<int64_t>::min();
    const bool video_ahead = last_video_time_ != std::numeric_limits<int32_t>::min() &&
                             last_audio_timestamp_ / kUnitsPerMs - kAudioLeadMs < last_video_time_;
    if (no_audio_yet || video_ahead) hint = kHintAudio;
  }
  IRawAudioFrame* media_audio = nullptr;
  IRawVideoFrame* media_video = nullptr;
  uint32_t flags = 0;
  const bool past_trim_end = static_cast<uint32_t>(media_->GetPosition()) > static_cast<uint32_t>(trim_end_);
  if (!past_trim_end && media_->Read(&media_audio, &media_video, &flags, hint)) {
    if (audio_from_feed_) media_audio = nullptr;
    // What lies at or after the trim end is outside the item: played, it
    // would make the item longer than its length and push every later item
    // back. A step may so end without a frame; the media position check
    // above then ends the item.
    if (media_video != nullptr && trim_end_ != -1 && media_video->GetTime() >= trim_end_) media_video = nullptr;
    if (media_audio != nullptr) media_audio = CutAtTrimEnd(media_audio);
    if (media_audio != nullptr) {
      PlaceAudio(media_audio, false);
      *audio = media_audio;
    }
    if (media_video != nullptr) {
      PlaceVideo(media_video, video_position);
      *video = media_video;
    }
    return true;
  }

  if (wants_audio_ && wants_video_) {
    int64_t padded_end = (int64_t{last_video_offset_} + kEndPaddingMs) * kUnitsPerMs;
    // Never past the item's end: padding beyond it would make the item
    // longer than its length and start every later item late.
    if (item_end_ != -1)
      padded_end = std::min(padded_end, (int64_t{item_end_} - start_time_) * kUnitsPerMs);
    if (padded_end > audio_position_) {
      pending_silence_ = Wrap32((padded_end - audio_position_) / kUnitsPerMs);
      if (pending_silence_ != 0) {
        state_ = State::kSilence;
        return true;
      }
    }
  }
  return false;
}

IRawAudioFrame* ItemReader::CutAtTrimEnd(IRawAudioFrame* frame) {
  if (trim_end_ == -1) return frame;
  const int64_t start = frame->GetTimestamp();
  const int64_t end = int64_t{trim_end_} * kUnitsPerMs;
  const int32_t rate = frame->GetSampleRate();
  if (start < end && rate <= 0) return frame;  // no duration to cut
  const int64_t keep = start < end ? (end - start) * rate / static_cast<int64_t>(kUnitsPerSecond) : 0;
  if (keep <= 0) {
    // Still counts as read, so the next reads stop asking for sound and the
    // picture reaches the trim end.
    last_audio_timestamp_ = start;
    return nullptr;
  }
  if (keep >= int64_t{frame->GetSampleCount()}) return frame;

  const int32_t channels = frame->GetChannels();
  const bool interleaved = frame->IsInterleaved();
  trimmed_audio_ = std::make_unique<CRawAudioFrame>(frame->GetSampleFormat(), frame->IsLittleEndian(), interleaved,
                                                    rate, channels, frame->GetChannelLayout());
  const uint32_t plane_bytes = static_cast<uint32_t>(keep) *
                               static_cast<uint32_t>(SampleFormatBytes(frame->GetSampleFormat())) *
                               static_cast<uint32_t>(interleaved ? std::max(channels, 1) : 1);
  for (int32_t plane = 0; plane < trimmed_audio_->PlaneCount(); ++plane) {
    int32_t size = 0;
    uint8_t* data = frame->GetPlane(plane, &size);
    trimmed_audio_->SetPlane(plane, data, std::min(plane_bytes, static_cast<uint32_t>(std::max(size, 0))));
  }
  trimmed_audio_->SetTimestamp(start);
  return trimmed_audio_.get();
}

void ItemReader::PlaceAudio(IRawAudioFrame* frame, bool is_silence) {
  const int64_t media_timestamp = frame->GetTimestamp();
  if (!is_silence) last_audio_timestamp_ = media_timestamp;

  const int32_t rate = frame->GetSampleRate();
  if (rate != current_rate_) {
    if (current_rate_ > 0) {
      segment_base_ += static_cast<int64_t>(segment_samples_ * kUnitsPerSecond / static_cast<uint64_t>(current_rate_));
    }
    segment_samples_ = 0;
    current_rate_ = rate;
  }

  if (audio_from_media_ && wants_video_ && !is_silence) {
    const int64_t rel = media_timestamp - int64_t{start_time_} * kUnitsPerMs;
    const int32_t offset = Wrap32((audio_position_ - rel) / kUnitsPerMs);
    if (offset != 0) sync_map_.Record(Wrap32(rel / kUnitsPerMs), offset);
  }

  frame->SetTimestamp(open_time_100ns_ + audio_position_);

  // A frame without a valid rate has no duration: the position stays.
  segment_samples_ += frame->GetSampleCount();
  if (current_rate_ > 0) {
    audio_position_ =
        segment_base_ + static_cast<int64_t>(segment_samples_ * kUnitsPerSecond / static_cast<uint64_t>(current_rate_));
  }
}

void ItemReader::PlaceVideo(IRawVideoFrame* frame, int32_t* video_position) {
  const int32_t vt = frame->GetTime();
  last_video_time_ = vt;
  int32_t rel = Wrap32(int64_t{vt} - start_time_);
  if (audio_from_media_) rel = Wrap32(int64_t{rel} + sync_map_.Lookup(rel));

  frame->SetTime(Wrap32(int64_t{open_time_} + rel));
  *video_position = Wrap32(int64_t{vt} - trim_start_);
  last_video_offset_ = rel;
  int64_t end = int64_t{rel} + frame->GetFrameDuration();
  if (item_end_ != -1) end = std::min(end, int64_t{item_end_} - start_time_);
  last_video_end_ = Wrap32(std::max(end, int64_t{rel}));
  // The last picture lasts to the item's end, not past it into the next item.
  if (end > rel && end < int64_t{rel} + frame->GetFrameDuration()) frame->SetFrameDuration(Wrap32(end - rel));

  if (wants_audio_) {
    const int64_t lead = int64_t{rel} - AudioPositionMs();
    const int32_t limit = (audio_from_media_ || audio_from_feed_) ? kLagLimitWithSound : kLagLimitSilent;
    if (lead > limit) {
      pending_silence_ = Wrap32(lead);
      state_ = State::kSilence;
    }
  }
}

}  // namespace AVBased
