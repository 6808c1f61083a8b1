/*
 * Plays a sound-only copy of the project from start to end and reduces it to one byte per block of
 * mono samples. The copy is saved beside the snapshot's file, reopened and read frame by frame; a
 * converter gathers the samples, and peaks are taken as blocks fill.
 */
#include "tools/serve/Waveform.h"

#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "plugin/ErrorCodes.h"
#include "tools/seix/AudioConvert.h"

namespace seix::serve {

std::vector<uint8_t> SoundPeaks(const Session& session, const Snapshot& snapshot) {
  std::vector<uint8_t> peaks;
  if (snapshot.model->mode == AVBased::kModeVideoOnly) return peaks;
  const std::string sound_only = snapshot.file + ".sound.seix";
  {
    // The inner scope releases this importer before the saved copy is opened.
    AVBased::HostPtr<AVBased::IAVImporter> copy = session.OpenProject(snapshot.file);
    AVBased::ISimpleEditTimeLine* t = TimelineOf(*copy);
    // Save is judged by the thread's error code alone, so an older error must not linger.
    ClearThreadError();
    if (!t->SetMode(AVBased::kModeAudioOnly)) FailWithThreadError("SetMode");
    t->Save(sound_only.c_str());
    if (ThreadErrorCode() != 0) FailWithThreadError("cannot save the sound-only copy");
  }
  AVBased::HostPtr<AVBased::IAVImporter> importer = session.OpenProject(sound_only);
  ClearThreadError();
  AVBased::HostPtr<AVBased::IAVSource> source(importer->CreateSource(0, 0, 0));
  if (!source) FailWithThreadError("CreateSource failed");
  constexpr int32_t kRate = 8000;
  // 8000 / 100 gives 80 samples per peak; a rate that doesn't divide evenly would make the peaks
  // drift from the timeline.
  constexpr int32_t kPerPeak = kRate / kPeaksPerSecond;
  AVChannelLayout mono{};
  av_channel_layout_default(&mono, 1);
  AudioConverter converter(kRate, mono, AV_SAMPLE_FMT_FLT);
  AVFrame* block = av_frame_alloc();
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> owner(block, [](AVFrame* f) { av_frame_free(&f); });
  block->format = AV_SAMPLE_FMT_FLT;
  block->sample_rate = kRate;
  av_channel_layout_copy(&block->ch_layout, &mono);
  block->nb_samples = kPerPeak;
  if (av_frame_get_buffer(block, 0) < 0) throw ToolError("cannot allocate a sound block");
  auto take = [&](bool all) {
    while (converter.available() >= kPerPeak || (all && converter.available() > 0)) {
      const int32_t n = std::min(kPerPeak, converter.available());
      converter.Take(*block, n);
      const float* s = reinterpret_cast<const float*>(block->data[0]);
      float peak = 0;
      for (int32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(s[i]));
      // Clamping keeps samples beyond full scale at 255 instead of wrapping; 0.5 becomes 128.
      peaks.push_back(static_cast<uint8_t>(std::lround(std::min(1.0f, peak) * 255)));
    }
  };
  for (;;) {
    AVBased::IRawAudioFrame* audio = nullptr;
    AVBased::IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    ClearThreadError();
    if (!source->Read(&audio, &video, &flags, 2)) {
      // Read also returns false at the normal end, which only the error code tells from a failure.
      if (ThreadErrorCode() == AVBased::kErrEndOfTimeline) break;
      FailWithThreadError("reading the sound");
    }
    if (audio != nullptr) converter.Add(*audio);
    take(false);
  }
  converter.Flush();
  // A remainder under 80 samples still gets a peak: 200 samples make three.
  take(true);
  std::remove(sound_only.c_str());
  return peaks;
}

}  // namespace seix::serve
