/*
 * Turns sound frames of whatever size a source delivers into slices of one length, with timestamps
 * that advance by that length. Pull calls ReadMore until a slice is buffered, cuts it into the
 * scratch block and hands it out in the template frame. The template is made at the first read and
 * fixes the form in which the buffer is measured until Attach drops it. The scratch block serves
 * both as the source of silence and as the store of the slice, so each use overwrites the last.
 */
#include "playback/AudioFeed.h"

#include <cstring>

#include "avbase/avbase_srcutils/SoundForm.h"
#include "timeline/TimeUnits.h"

namespace AVBased {

namespace {

constexpr uint32_t kSliceMs = kSoundSliceMs;
constexpr uint32_t kScratchBytes = kOwnSoundSecondBytes;

// Bytes of one sample frame (all channels) of a template; 0 when it cannot
// describe sound.
uint32_t FrameBytes(CRawAudioFrame& frame) {
  const int32_t channels = frame.GetChannels();
  if (channels <= 0 || frame.GetSampleRate() <= 0) return 0;
  return static_cast<uint32_t>(SampleFormatBytes(frame.GetSampleFormat())) * static_cast<uint32_t>(channels);
}

}  // namespace

AudioFeed::AudioFeed() { scratch_.Allocate(kScratchBytes); }

AudioFeed::~AudioFeed() = default;

void AudioFeed::Attach(IAVSource* source, bool loop) {
  // With no template the next Pull must read before it cuts, which is how the new source's sound
  // form gets picked up.
  template_.reset();
  loop_ = loop;
  buffer_.Clear();
  source_ = source;
  next_timestamp_ = 0;
}

uint32_t AudioFeed::BufferedMs() const {
  if (!template_) return 0;
  const auto bytes = static_cast<uint32_t>(SampleFormatBytes(template_->GetSampleFormat()));
  const int32_t channels = template_->GetChannels();
  const int32_t rate = template_->GetSampleRate();
  if (bytes == 0 || channels <= 0 || rate <= 0) return 0;
  // Both divisions round down, so a slice never counts as buffered too early: 1000 bytes of 16-bit
  // stereo are 250 sample frames, which at 44100 Hz make 5 ms.
  const uint64_t samples = buffer_.Size() / bytes / static_cast<uint32_t>(channels);
  return static_cast<uint32_t>(samples * kMsPerSecond / static_cast<uint32_t>(rate));
}

void AudioFeed::ReadMore() {
  IRawAudioFrame* audio = nullptr;
  IRawVideoFrame* video = nullptr;
  uint32_t flags = 0;
  const bool got = source_ != nullptr && source_->Read(&audio, &video, &flags, 0);
  if (!got && loop_ && source_ != nullptr) {
    // Cleared so that a second read that brings nothing falls through to silence and does not
    // reuse values of the failed one.
    audio = nullptr;
    flags = 0;
    source_->Seek(0);
    source_->Read(&audio, &video, &flags, 0);
  }
  if (!template_) {
    template_ = audio != nullptr
                    ? std::make_unique<CRawAudioFrame>(audio->GetSampleFormat(), audio->IsLittleEndian(),
                                                       audio->IsInterleaved(), audio->GetSampleRate(),
                                                       audio->GetChannels(), audio->GetChannelLayout())
                    : std::make_unique<CRawAudioFrame>(kOwnSoundFormat, kOwnSoundLittleEndian, true, kOwnSoundRate,
                                                       kOwnSoundChannels, 0);
  }
  // Re-basing needs a frame to take the time from: without one (the track
  // has ended) the timestamps run on.
  if (audio != nullptr && (buffer_.Size() == 0 || (flags >> 16) != 0)) {
    // What is left belongs to the old clock, so it goes before the new time is taken.
    buffer_.Clear();
    next_timestamp_ = audio->GetTimestamp();
  }
  int32_t size = 0;
  const uint8_t* data = audio != nullptr ? audio->GetPlane(0, &size) : nullptr;
  if (data != nullptr) {
    buffer_.Append(data, static_cast<uint32_t>(size));
  } else {
    // After a failed Allocate the block is gone; silence needs one again.
    if (scratch_.size() == 0) scratch_.Allocate(kScratchBytes);
    // The block may still hold the slice cut last.
    std::memset(scratch_.data(), 0, scratch_.size());
    buffer_.Append(scratch_.data(), scratch_.size());
  }
}

CRawAudioFrame* AudioFeed::Pull() {
  if (!template_ || BufferedMs() < kSliceMs) {
    // The body runs before the condition because the condition dereferences the template, which
    // only ReadMore makes.
    do {
      ReadMore();
      // A template that describes no sound could never fill a slice.
    } while (FrameBytes(*template_) != 0 && BufferedMs() < kSliceMs);
  }
  // Rounded down like BufferedMs, so a buffer that passed the test above holds at least this many
  // sample frames.
  const uint64_t samples = static_cast<uint64_t>(template_->GetSampleRate()) * kSliceMs / kMsPerSecond;
  const auto bytes = static_cast<uint32_t>(FrameBytes(*template_) * samples);
  if (scratch_.size() < bytes) scratch_.Allocate(2 * bytes);
  const uint32_t got = buffer_.Take(scratch_.data(), bytes);
  template_->SetPlane(0, scratch_.data(), got);
  template_->SetTimestamp(next_timestamp_);
  // Advances by the nominal slice and not by the bytes taken, so an empty slice moves the clock
  // too.
  next_timestamp_ += TicksOfMs(kSliceMs);
  return template_.get();
}

}  // namespace AVBased
