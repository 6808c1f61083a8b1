#include "playback/ItemReader.h"

#include <algorithm>

#include "avbase/avbase_srcutils/SoundForm.h"
#include "timeline/MediaEnd.h"

namespace AVBased {

namespace {

constexpr int32_t kPrimingReads = 30;
constexpr int32_t kEndPaddingMs = 33;
constexpr int32_t kAudioLeadMs = 500;         // the sound is kept this far ahead of the picture
constexpr int32_t kLagLimitWithSound = 10000;  // ms the picture may lead a real sound source
constexpr int32_t kLagLimitSilent = 132;       // ms the picture may lead when only silence follows it

constexpr int32_t kHintNone = 0;
constexpr int32_t kHintVideo = 1;
constexpr int32_t kHintAudio = 2;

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

namespace {

// The media is asked once whether it delivers sound.
ItemReader::Streams StreamsOf(const ItemReaderSetup& setup) {
  int32_t has_video = 0;
  int32_t has_audio = 0;
  setup.media->GetStreams(&has_video, &has_audio);
  ItemReader::Streams streams;
  streams.wants_audio = setup.wants_audio;
  streams.wants_video = setup.wants_video;
  streams.audio_from_media = setup.wants_audio && setup.sound == nullptr && has_audio != 0;
  streams.audio_from_feed = setup.wants_audio && setup.sound != nullptr;
  streams.lengthless = setup.lengthless;
  return streams;
}

}  // namespace

ItemReader::ItemReader(const ItemReaderSetup& setup)
    : media_(setup.media), placement_(*setup.placement), streams_(StreamsOf(setup)) {
  if (streams_.audio_from_feed) feed_.Attach(setup.sound, setup.loop_sound);
}

ItemReader::~ItemReader() {
  ahead_.video_out.reset();
  ahead_.audio_out.reset();
  ahead_.video.clear();
  ahead_.audio.clear();
}

bool ItemReader::ReadNext(PlacedPicture* video, IRawAudioFrame** audio) {
  *video = PlacedPicture{};
  *audio = nullptr;
  while (video->frame == nullptr && *audio == nullptr) {
    if (!Step(video, audio)) return false;
  }
  return true;
}

int32_t ItemReader::EndOffset() const {
  // Without sound the next item starts where the last picture ends: at the
  // picture's own time it would start a period early, and the frame grid
  // drops pictures once a few items have added up.
  if (!streams_.wants_audio) {
    const int64_t held_end = SparseEnd(TicksOfMs(picture_.last_end));
    return held_end != -1 ? Wrap32(held_end) : picture_.last_end;
  }
  // Rounded, not truncated: a length of whole milliseconds rarely holds a
  // whole number of samples, and truncating would start each item up to 1 ms
  // early, adding up over a long timeline.
  return std::max(picture_.last_offset, Wrap32(RoundedMsOfTicks(sound_.position)));
}

int64_t ItemReader::SparseEnd(int64_t played_end_ticks) const {
  if (!streams_.wants_video || picture_.last_media_time == std::numeric_limits<int32_t>::min()) return -1;
  // Its own stated end, clamped to the item's: media cut short (a truncated
  // file) still ends where its pictures and sound stop.
  const int64_t held = picture_.last_end;
  return held - MsOfTicks(played_end_ticks) > kEndPaddingMs ? held : -1;
}

bool ItemReader::Step(PlacedPicture* video, IRawAudioFrame** audio) {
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
  return Deliver(video, audio);
}

void ItemReader::ReadAheadFrames() {
  // A frame that cannot be cloned ends the read-ahead there; the clone left
  // its reason in the thread's error object and what was queued is played.
  for (int32_t n = 0; n < kPrimingReads; ++n) {
    int32_t hint;
    if (streams_.audio_from_media && ahead_.audio.empty()) {
      hint = kHintAudio;
    } else if (streams_.wants_video && ahead_.video.empty()) {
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
        ahead_.video.push_back(std::move(copy));
      } else {
        cloned = false;
      }
    }
    if (audio != nullptr && cloned) {
      HostPtr<IRawAudioFrame> copy(audio->Clone());
      if (copy) {
        ahead_.audio.push_back(std::move(copy));
      } else {
        cloned = false;
      }
    }
    if (!cloned) break;
  }
}

void ItemReader::Prime() {
  ReadAheadFrames();
  // Lengthless media sought into (a still picture opened past its start)
  // may hold nothing there; what it shows from its beginning stands for
  // every time of the item.
  if (ahead_.video.empty() && ahead_.audio.empty() && streams_.lengthless && !streams_.audio_from_media &&
      placement_.opened_at != 0 && media_->Seek(0)) {
    picture_.shift = placement_.opened_at;
    ReadAheadFrames();
  }

  state_ = State::kDelivering;
  pending_silence_ = 0;
  const bool have_video = !ahead_.video.empty();
  const bool have_audio = !ahead_.audio.empty();
  const int32_t vt = have_video ? PictureTime(ahead_.video.front().get()) : 0;
  const int64_t at = have_audio ? MsOfTicks(ahead_.audio.front()->GetTimestamp()) : 0;
  int32_t origin = 0;
  if (have_video && have_audio) {
    origin = Wrap32(std::min<int64_t>(vt, at));
    if (vt < at) {
      pending_silence_ = Wrap32(at - vt);
      state_ = State::kSilence;
    }
  } else if (have_video) {
    origin = vt;
  } else if (have_audio) {
    origin = Wrap32(at);
  }
  placement_.origin = origin;
  // A sound-only item played from its file's beginning keeps the file's
  // leading silence; one opened anywhere else does not.
  if (!streams_.wants_video && streams_.audio_from_media && placement_.trim_start == 0 &&
      placement_.opened_at == 0 && have_audio) {
    pending_silence_ = at > 0 ? Wrap32(at) : 0;
    if (pending_silence_ != 0) state_ = State::kSilence;
  }
  if (streams_.audio_from_feed) {
    state_ = State::kDelivering;
    pending_silence_ = 0;
    ahead_.audio.clear();
  }
  if (state_ == State::kSilence && pending_silence_ <= 0) state_ = State::kDelivering;
}

void ItemReader::EmitSilence(IRawAudioFrame** audio) {
  CRawAudioFrame* frame;
  if (pending_silence_ > kSoundSliceMs) {
    frame = silence_.Fill(kSoundSliceMs);
    pending_silence_ -= kSoundSliceMs;
  } else {
    frame = silence_.Fill(pending_silence_);
    pending_silence_ = 0;
    state_ = State::kDelivering;
  }
  PlaceAudio(frame, true);
  *audio = frame;
}

bool ItemReader::Deliver(PlacedPicture* video, IRawAudioFrame** audio) {
  ahead_.video_out.reset();
  ahead_.audio_out.reset();

  if (!ahead_.audio.empty()) {
    ahead_.audio_out = std::move(ahead_.audio.front());
    ahead_.audio.pop_front();
    if (IRawAudioFrame* kept = CutAtTrimEnd(ahead_.audio_out.get())) {
      PlaceAudio(kept, false);
      *audio = kept;
    }
    return true;
  }
  if (!ahead_.video.empty()) {
    ahead_.video_out = std::move(ahead_.video.front());
    ahead_.video.pop_front();
    if (placement_.BeforeCut(PictureTime(ahead_.video_out.get()))) {
      PlaceVideo(ahead_.video_out.get(), video);
    } else {
      picture_.cut_reached = true;
      HoldToEnd();
    }
    return true;
  }

  if (streams_.audio_from_feed && (!streams_.wants_video || picture_.last_offset > SoundPositionMs())) {
    CRawAudioFrame* frame = feed_.Pull();
    PlaceAudio(frame, false);
    *audio = frame;
    return true;
  }

  int32_t hint = kHintNone;
  if (streams_.wants_video && streams_.wants_audio && streams_.audio_from_media) {
    const bool no_audio_yet = sound_.last_media_timestamp == std::numeric_limits<int64_t>::min();
    const bool video_ahead = picture_.last_media_time != std::numeric_limits<int32_t>::min() &&
                             MsOfTicks(sound_.last_media_timestamp) - kAudioLeadMs < picture_.last_media_time;
    if (no_audio_yet || video_ahead) hint = kHintAudio;
  }
  IRawAudioFrame* media_audio = nullptr;
  IRawVideoFrame* media_video = nullptr;
  uint32_t flags = 0;
  if (!placement_.PastCut(media_->GetPosition()) && !NothingLeftBeforeCut() &&
      media_->Read(&media_audio, &media_video, &flags, hint)) {
    if (streams_.audio_from_feed) media_audio = nullptr;
    // What lies at or after the cut (the trim end or the stated end) is
    // outside the item: played, it would make the item longer than its
    // length and push every later item back. A step may so end without a
    // frame; the media position check above then ends the item.
    if (media_video != nullptr && !placement_.BeforeCut(PictureTime(media_video))) {
      picture_.cut_reached = true;
      HoldToEnd();
      media_video = nullptr;
    }
    if (media_audio != nullptr) media_audio = CutAtTrimEnd(media_audio);
    if (media_audio != nullptr) {
      PlaceAudio(media_audio, false);
      *audio = media_audio;
    }
    if (media_video != nullptr) PlaceVideo(media_video, video);
    return true;
  }

  const bool whole = EndsWhole();
  if (whole) HoldToEnd();
  if (streams_.wants_audio && (streams_.wants_video || whole)) {
    int64_t padded_end = TicksOfMs(int64_t{picture_.last_offset} + kEndPaddingMs);
    // Never past the item's end: padding beyond it would make the item
    // longer than its length and start every later item late.
    if (placement_.end != -1) padded_end = std::min(padded_end, TicksOfMs(placement_.EndOffset()));
    // Sparse pictures: the sound goes on in silence while the last one stands.
    const int64_t held_end = SparseEnd(std::max(padded_end, sound_.position));
    if (held_end != -1) padded_end = std::max(padded_end, TicksOfMs(held_end));
    if (whole) padded_end = std::max(padded_end, TicksOfMs(placement_.EndOffset()));
    if (padded_end > sound_.position) {
      pending_silence_ = Wrap32(MsOfTicks(padded_end - sound_.position));
      if (pending_silence_ != 0) {
        state_ = State::kSilence;
        return true;
      }
    }
  }
  return false;
}

IRawAudioFrame* ItemReader::CutAtTrimEnd(IRawAudioFrame* frame) {
  // With pictures, sound is cut at the trim end only: the sound of media
  // played to its end fills the item's last period as it always has. Alone
  // it is cut at the stated end too, which is the item's length.
  const bool cut = streams_.wants_video ? placement_.HasTrimEnd() : placement_.cut != -1;
  if (!cut) return frame;
  const int64_t start = frame->GetTimestamp();
  const int64_t end = streams_.wants_video ? placement_.TrimEndTicks() : TicksOfMs(placement_.cut);
  const int32_t rate = frame->GetSampleRate();
  if (start < end && rate <= 0) return frame;  // no duration to cut
  const int64_t keep = start < end ? SamplesOfTicks(end - start, rate) : 0;
  if (keep <= 0) {
    // Still counts as read, so the next reads stop asking for sound and the
    // picture reaches the cut.
    sound_.last_media_timestamp = start;
    return nullptr;
  }
  if (keep >= int64_t{frame->GetSampleCount()}) return frame;

  const int32_t channels = frame->GetChannels();
  const bool interleaved = frame->IsInterleaved();
  sound_.cut = std::make_unique<CRawAudioFrame>(frame->GetSampleFormat(), frame->IsLittleEndian(), interleaved,
                                                rate, channels, frame->GetChannelLayout());
  const uint32_t plane_bytes = static_cast<uint32_t>(keep) *
                               static_cast<uint32_t>(SampleFormatBytes(frame->GetSampleFormat())) *
                               static_cast<uint32_t>(interleaved ? std::max(channels, 1) : 1);
  for (int32_t plane = 0; plane < sound_.cut->PlaneCount(); ++plane) {
    int32_t size = 0;
    uint8_t* data = frame->GetPlane(plane, &size);
    sound_.cut->SetPlane(plane, data, std::min(plane_bytes, static_cast<uint32_t>(std::max(size, 0))));
  }
  sound_.cut->SetTimestamp(start);
  return sound_.cut.get();
}

void ItemReader::PlaceAudio(IRawAudioFrame* frame, bool is_silence) {
  const int64_t media_timestamp = frame->GetTimestamp();
  if (!is_silence) sound_.last_media_timestamp = media_timestamp;

  const int32_t rate = frame->GetSampleRate();
  if (rate != sound_.rate) {
    if (sound_.rate > 0) sound_.segment_base += TicksOfSamples(sound_.segment_samples, sound_.rate);
    sound_.segment_samples = 0;
    sound_.rate = rate;
  }

  if (streams_.audio_from_media && streams_.wants_video && !is_silence) {
    const int64_t rel = placement_.OffsetTicks(media_timestamp);
    const int32_t offset = Wrap32(MsOfTicks(sound_.position - rel));
    if (offset != 0) sound_.sync.Record(Wrap32(MsOfTicks(rel)), offset);
  }

  frame->SetTimestamp(placement_.TimelineTicks(sound_.position));

  // A frame without a valid rate has no duration: the position stays.
  if (!is_silence && rate > 0)
    longest_frame_ms_ = std::max<int64_t>(longest_frame_ms_, int64_t{frame->GetSampleCount()} * 1000 / rate);
  sound_.segment_samples += frame->GetSampleCount();
  if (sound_.rate > 0) sound_.position = sound_.segment_base + TicksOfSamples(sound_.segment_samples, sound_.rate);
}

bool ItemReader::EndsWhole() {
  if (ends_whole_ != -1) return ends_whole_ == 1;
  ends_whole_ = 0;
  if (placement_.end == -1) return false;
  int64_t played = -1;
  if (streams_.wants_audio && sound_.last_media_timestamp != std::numeric_limits<int64_t>::min())
    played = MsOfTicks(sound_.position);
  if (streams_.wants_video && picture_.last_media_time != std::numeric_limits<int32_t>::min())
    played = std::max<int64_t>(played, picture_.last_end);
  if (played < 0) return false;
  const int64_t short_by = placement_.EndOffset() - played;
  if (short_by > 0 && short_by <= EndTolerance(longest_frame_ms_)) ends_whole_ = 1;
  return ends_whole_ == 1;
}

bool ItemReader::NothingLeftBeforeCut() const {
  if (!picture_.cut_reached || !placement_.HasTrimEnd()) return false;  // the cut is the trim end
  if (!streams_.wants_audio || !streams_.audio_from_media) return true;
  return sound_.last_media_timestamp != std::numeric_limits<int64_t>::min() &&
         sound_.last_media_timestamp >= placement_.TrimEndTicks();
}

void ItemReader::HoldToEnd() {
  if (picture_.last_media_time == std::numeric_limits<int32_t>::min() || placement_.end == -1) return;
  picture_.last_end = Wrap32(std::max<int64_t>(placement_.EndOffset(), picture_.last_offset));
}

void ItemReader::PlaceVideo(IRawVideoFrame* frame, PlacedPicture* placed) {
  const int32_t vt = PictureTime(frame);
  picture_.last_media_time = vt;
  int32_t rel = placement_.Offset(vt);
  if (streams_.audio_from_media) rel = Wrap32(int64_t{rel} + sound_.sync.Lookup(rel));

  const uint32_t duration = frame->GetFrameDuration();
  longest_frame_ms_ = std::max<int64_t>(longest_frame_ms_, duration);
  placed->frame = frame;
  placed->time = placement_.Timeline(rel);
  placed->duration = duration;
  placed->effect_time = placement_.EffectTime(vt);
  picture_.last_offset = rel;
  int64_t end = int64_t{rel} + duration;
  if (placement_.end != -1) {
    end = streams_.lengthless ? placement_.EndOffset() : std::min(end, placement_.EndOffset());
  }
  picture_.last_end = Wrap32(std::max(end, int64_t{rel}));
  // The last picture lasts to the item's end, not past it into the next item.
  if (end > rel && end < int64_t{rel} + duration) placed->duration = static_cast<uint32_t>(Wrap32(end - rel));

  if (streams_.wants_audio) {
    const int64_t lead = int64_t{rel} - SoundPositionMs();
    const int32_t limit =
        (streams_.audio_from_media || streams_.audio_from_feed) ? kLagLimitWithSound : kLagLimitSilent;
    if (lead > limit) {
      pending_silence_ = Wrap32(lead);
      state_ = State::kSilence;
    }
  }
}

}  // namespace AVBased
