#include "playback/AudioChain.h"

#include "plugin/BaseException.h"

namespace AVBased {

namespace {

// The form sound leaves in once it must be scaled without an output form.
constexpr int32_t kScaledRate = 48000;
constexpr int32_t kScaledChannels = 2;

}  // namespace

void AudioChain::MakeResampler(const CSimpleEditTimeLine& timeline) {
  if (timeline.samplerate == 0 || timeline.channels == 0 || timeline.sampleformat == 0) return;
  resampler_.reset(CreateAudioResampler(timeline.sampleformat, timeline.samplerate, timeline.channels, 0, 0, 1,
                                        timeline.littlendian ? 1 : 0, 3));
  if (!resampler_) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create audio resampler");
}

IRawAudioFrame* AudioChain::Process(IRawAudioFrame* frame, PlayingItem& playing) {
  const TimelineItem& item = *playing.item;
  const int64_t t = playing.placement.SinceStart(frame->GetTimestamp());
  playing.fades.Apply(frame, t, item.audio_fadein, item.audio_fadeout, item.length);

  if (!resampler_) {
    if (item.sound_scale == 1.0) return frame;
    // Sound that must be scaled leaves in one fixed form from now on.
    resampler_.reset(CreateAudioResampler(kSampleS16, kScaledRate, kScaledChannels, 0, 0, 1, 1, 3));
    if (!resampler_) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create audio resampler");
  }
  resampler_->SetVolume(static_cast<float>(item.sound_scale));
  frame = resampler_->Resample(frame);
  if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't resample audio frame");
  return frame;
}

}  // namespace AVBased
