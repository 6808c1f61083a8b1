// Bringing the framework's audio frames into one libav sound format: sample
// format codes and byte order, resampling through libswresample (items may
// differ in rate, layout and format; the resampler follows each change),
// and placing every frame at its delivered timestamp: a gap is filled with
// silence, an overlap is cut, so sound stays in step with the picture.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "plugin/AVBased.h"

struct SwrContext;
struct AVAudioFifo;

namespace seix {

// The packed libav format of a sample code in native byte order, or
// AV_SAMPLE_FMT_NONE when frames of that code need rewriting first.
AVSampleFormat ToAVSampleFormat(int32_t code);

class AudioConverter {
 public:
  AudioConverter(int32_t out_rate, const AVChannelLayout& out_layout, AVSampleFormat out_format);
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;
  ~AudioConverter();

  // Timestamps are placed counting from `samples` (output samples from the
  // timeline's start) instead of from 0.
  void SetOrigin(int64_t samples) { origin_ = samples; }
  // Converts `frame` and queues it at its timestamp. ToolError for sound the
  // converter cannot read.
  void Add(AVBased::IRawAudioFrame& frame);
  // Drains the resampler into the queue.
  void Flush();
  // Queues silence until `total` samples were produced since the start.
  void PadTo(int64_t total);

  // Samples produced so far (queued and taken), and those waiting.
  int64_t produced() const { return produced_; }
  int32_t available() const;
  // Moves `count` waiting samples into `out` (allocated for at least that many).
  void Take(AVFrame& out, int32_t count);
  // Discards `count` waiting samples.
  void Drop(int32_t count);

 private:
  void Reconfigure(AVSampleFormat format, bool planar, int32_t rate, const AVChannelLayout& layout);
  void Convert(const uint8_t* const* planes, int32_t samples);
  void WriteSilence(int64_t samples);
  const uint8_t* const* Normalize(AVBased::IRawAudioFrame& frame, AVSampleFormat* format, bool* planar);

  int32_t out_rate_;
  AVChannelLayout out_layout_{};
  AVSampleFormat out_format_;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  // Input shape the resampler is set up for.
  AVSampleFormat in_format_ = AV_SAMPLE_FMT_NONE;
  int32_t in_rate_ = 0;
  AVChannelLayout in_layout_{};
  // Conversion output and rewritten input; they grow, never shrink.
  uint8_t** converted_ = nullptr;
  int32_t converted_capacity_ = 0;
  std::vector<uint8_t> rewritten_;
  std::vector<const uint8_t*> plane_pointers_;
  int64_t produced_ = 0;
  int64_t origin_ = 0;
};

}  // namespace seix
