// Gain with saturation for every sample format, and an item's sound fades:
// staircases of kFadeStepMs treads from the item's start and toward its end.
//
//   gain 1 |      ____________________
//          |   __|                    |__
//          |__|                          |__
//        0 +--------------------------------> item time (ms)
//          0   fade-in      length - fade-out  length
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/AVBased.h"

namespace AVBased {

// The gain stays constant over each step of a ramp.
constexpr uint32_t kFadeStepMs = 5;

// One running volume ramp.
struct FadeState {
  double gain = 0.0;   // applied to the next step; within 0..1
  double step = 0.0;   // change after each step
  uint32_t total = 0;  // ms
  uint32_t elapsed = 0;
};

// A fade-in of `fade_ms` (> 0) met by a frame `t` ms into the item (t <
// fade_ms): from t / fade_ms (0 before the item's start) up to 1.
FadeState FadeInRamp(int64_t t, int32_t fade_ms);
// A fade-out of `fade_ms` (> 0) toward 0 at `length`, met by a frame `t` ms
// into the item: from (length - t) / fade_ms down over what is left.
FadeState FadeOutRamp(int64_t t, int32_t length, int32_t fade_ms);

// The fades of the item playing, applied to each of its sound frames.
class ItemFades {
 public:
  // For the next item: no ramp running.
  void Reset();
  // `frame` starts `t` ms into an item of `length` ms; 0 = no such fade.
  void Apply(IRawAudioFrame* frame, int64_t t, int32_t fade_in_ms, int32_t fade_out_ms, int32_t length);

 private:
  std::unique_ptr<FadeState> in_;
  // Once started, runs to the item's end (it holds its final gain after).
  std::unique_ptr<FadeState> out_;
};

// Multiplies `count` sample frames from `first` by `gain`, in place.
void ApplyGain(IRawAudioFrame* frame, int32_t first, int32_t count, double gain);

// Runs the ramp over the frame; true while elapsed < total afterwards.
bool ApplyFade(IRawAudioFrame* frame, FadeState* state);

}  // namespace AVBased
