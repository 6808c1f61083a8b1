// Sound conversion with libswresample: any input format, rate and layout to
// one output format, with a volume factor.
#pragma once

#include <memory>

#include "platform/avbase/Owned.h"
#include "plugin/AVBased.h"

namespace vorel {

struct ResamplerSettings {
  int32_t format = AVBased::kSampleS16;  // sample-format code
  int32_t rate = 48000;
  int32_t channels = 2;
  uint64_t layout = 0;  // 0 = the default for the channel count
  bool interleaved = true;
  bool little_endian = true;
  int32_t quality = 3;  // 0 fastest .. 5 best; 3 = libswresample's default filter
};

// Null (with the reason in the error object) for settings it cannot serve.
Owned<AVBased::IAudioResampler> MakeAudioResampler(const ResamplerSettings& settings);

}  // namespace vorel
