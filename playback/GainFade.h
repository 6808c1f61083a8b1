// Gain with saturation for every sample format, and 5 ms staircase fades.
#pragma once

#include <cstdint>

#include "plugin/AVBased.h"

namespace AVBased {

// One running volume ramp.
struct FadeState {
  double gain = 0.0;   // applied to the next 5 ms step; within 0..1
  double step = 0.0;   // change after each step
  uint32_t total = 0;  // ms
  uint32_t elapsed = 0;
};

// Multiplies `count` sample frames from `first` by `gain`, in place.
void ApplyGain(IRawAudioFrame* frame, int32_t first, int32_t count, double gain);

// Runs the ramp over the frame; true while elapsed < total afterwards.
bool ApplyFade(IRawAudioFrame* frame, FadeState* state);

}  // namespace AVBased
