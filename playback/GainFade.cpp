#include "playback/GainFade.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "timeline/TimeUnits.h"

namespace AVBased {

namespace {

constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Unsigned integer of a sample's width: the unit that is byte-swapped.
template <class T>
using RawOf = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

template <class Raw>
inline Raw SwapBytes(Raw raw) {
  if constexpr (sizeof(Raw) == 1) return raw;
  else if constexpr (sizeof(Raw) == 2) return __builtin_bswap16(raw);
  else if constexpr (sizeof(Raw) == 4) return __builtin_bswap32(raw);
  else return __builtin_bswap64(raw);
}

// The range a format's samples saturate to.
template <class T>
constexpr double LowerBound() {
  return std::is_floating_point_v<T> ? -1.0 : static_cast<double>(std::numeric_limits<T>::min());
}
template <class T>
constexpr double UpperBound() {
  return std::is_floating_point_v<T> ? 1.0 : static_cast<double>(std::numeric_limits<T>::max());
}

// x = sample x gain, saturated to [lo, hi]. Floats keep a NaN; integers
// truncate toward zero, and a NaN product (only from a NaN or infinite gain)
// gives the lower bound rather than an undefined conversion. The clamps are
// min/max so that the loop stays branch-free.
template <class T>
inline T Saturate(double x, double lo, double hi) {
  if constexpr (std::is_same_v<T, float>) {
    // Rounding to float first clamps to the same values, and a clamp
    // within one width is what the vectoriser accepts.
    return std::min(std::max(static_cast<float>(x), static_cast<float>(lo)), static_cast<float>(hi));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::min(std::max(x, lo), hi);
  } else {
    const double bounded = std::min(std::max(lo, x), hi);
    // Through int32 where it holds the range (vector units convert only to
    // int32); uint32 needs 64 bits.
    using Wide = std::conditional_t<(sizeof(T) < 4 || std::is_signed_v<T>), int32_t, int64_t>;
    return static_cast<T>(static_cast<Wide>(bounded));
  }
}

// A sample in place: planes carry no alignment promise and are reached
// through byte pointers.
template <class T>
using Unaligned __attribute__((may_alias, aligned(1))) = T;

template <class T, bool kSwap>
inline T Load(const uint8_t* at) {
  if constexpr (kSwap) {
    const RawOf<T> raw = SwapBytes(*reinterpret_cast<const Unaligned<RawOf<T>>*>(at));
    T sample;
    std::memcpy(&sample, &raw, sizeof sample);
    return sample;
  } else {
    return *reinterpret_cast<const Unaligned<T>*>(at);
  }
}

template <class T, bool kSwap>
inline void Store(uint8_t* at, T sample) {
  if constexpr (kSwap) {
    RawOf<T> raw;
    std::memcpy(&raw, &sample, sizeof raw);
    *reinterpret_cast<Unaligned<RawOf<T>>*>(at) = SwapBytes(raw);
  } else {
    *reinterpret_cast<Unaligned<T>*>(at) = sample;
  }
}

// Scales n consecutive samples stored in `data`, in the host's byte order
// unless kSwap. The bounds arrive as arguments: as constants the compiler
// moves the clamp behind the integer conversion and loses min/max. Built
// for AVX2 as well, chosen once at load time where the processor has it.
#if defined(__clang__)
#define SEIX_GAIN_CLONES  // clang has no target_clones on templates
#elif defined(__SANITIZE_THREAD__)
#define SEIX_GAIN_CLONES  // the resolver would run instrumented before ThreadSanitizer is up
#else
#define SEIX_GAIN_CLONES __attribute__((target_clones("avx2", "default")))
#endif

template <class T, bool kSwap>
SEIX_GAIN_CLONES void ScaleRun(uint8_t* data, size_t n, double gain, double lo, double hi) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t* at = data + i * sizeof(T);
    Store<T, kSwap>(at, Saturate<T>(static_cast<double>(Load<T, kSwap>(at)) * gain, lo, hi));
  }
}

struct Loop {
  void (*run)(uint8_t* data, size_t n, double gain, double lo, double hi);
  double lo;
  double hi;
};

template <class T>
constexpr Loop LoopOf(bool swap) {
  return {(sizeof(T) > 1 && swap) ? &ScaleRun<T, true> : &ScaleRun<T, false>, LowerBound<T>(), UpperBound<T>()};
}

// The loop for a format code and byte order; no run for codes left untouched.
Loop LoopFor(int32_t format, bool swap) {
  switch (format) {
    case kSampleS8: return LoopOf<int8_t>(swap);
    case kSampleU8: return LoopOf<uint8_t>(swap);
    case kSampleS16: return LoopOf<int16_t>(swap);
    case kSampleU16: return LoopOf<uint16_t>(swap);
    case kSampleS32: return LoopOf<int32_t>(swap);
    case kSampleU32: return LoopOf<uint32_t>(swap);
    case kSampleFloat: return LoopOf<float>(swap);
    case kSampleDouble: return LoopOf<double>(swap);
    default: return {nullptr, 0.0, 0.0};
  }
}

double Clamp01(double value) { return std::min(1.0, std::max(0.0, value)); }

void AdvanceRamp(FadeState* state, uint32_t ms) {
  if (state->elapsed < state->total) state->gain += state->step;
  state->elapsed += ms;
  if (state->gain > 1.0) {
    state->gain = 1.0;
  } else if (state->gain < 0.0) {
    state->gain = 0.0;
  }
}

}  // namespace

void ApplyGain(IRawAudioFrame* frame, int32_t first, int32_t count, double gain) {
  const int32_t format = frame->GetSampleFormat();
  const int32_t channels = frame->GetChannels();
  const bool interleaved = frame->IsInterleaved();
  const bool little_endian = frame->IsLittleEndian();
  const Loop loop = LoopFor(format, little_endian != kHostLittleEndian);
  if (loop.run == nullptr || count <= 0 || channels <= 0) return;
  const auto bytes = static_cast<size_t>(SampleFormatBytes(format));
  const auto start = static_cast<size_t>(first);
  const auto length = static_cast<size_t>(count);
  int32_t size = 0;
  if (interleaved) {
    uint8_t* plane = frame->GetPlane(0, &size);
    const auto per_frame = static_cast<size_t>(channels);
    if (plane != nullptr) loop.run(plane + start * per_frame * bytes, length * per_frame, gain, loop.lo, loop.hi);
    return;
  }
  for (int32_t k = 0; k < channels; ++k) {
    uint8_t* plane = frame->GetPlane(k, &size);
    if (plane != nullptr) loop.run(plane + start * bytes, length, gain, loop.lo, loop.hi);
  }
}

bool ApplyFade(IRawAudioFrame* frame, FadeState* state) {
  const uint32_t n = frame->GetSampleCount();
  const auto rate = static_cast<uint32_t>(frame->GetSampleRate());
  const auto q = static_cast<uint32_t>(uint64_t{rate} * kFadeStepMs / kMsPerSecond);
  // Below 200 Hz a step holds no sample frame: the frame is one remainder.
  uint32_t k = q != 0 ? n / q : 0;
  uint32_t m = q != 0 ? n % q : n;
  if (m > 0 && m < q / 2 && k >= 1) {
    --k;
    m += q;
  }
  uint32_t p = 0;
  for (uint32_t i = 0; i < k; ++i) {
    ApplyGain(frame, static_cast<int32_t>(p), static_cast<int32_t>(q), state->gain);
    AdvanceRamp(state, kFadeStepMs);
    p += q;
  }
  if (m > 0) {
    ApplyGain(frame, static_cast<int32_t>(p), static_cast<int32_t>(m), state->gain);
    AdvanceRamp(state, rate != 0 ? static_cast<uint32_t>(uint64_t{m} * kMsPerSecond / rate) : 0);
  }
  return state->elapsed < state->total;
}

FadeState FadeInRamp(int64_t t, int32_t fade_ms) {
  const double gain = t < 0 ? 0.0 : Clamp01(static_cast<double>(t) / fade_ms);
  const double step = fade_ms >= static_cast<int32_t>(kFadeStepMs) ? (1.0 - gain) / fade_ms * kFadeStepMs : 0.0;
  return FadeState{gain, step, static_cast<uint32_t>(fade_ms), 0};
}

FadeState FadeOutRamp(int64_t t, int32_t length, int32_t fade_ms) {
  const int64_t left = std::max<int64_t>(int64_t{length} - t, 0);
  const double gain = Clamp01(static_cast<double>(left) / fade_ms);
  const double step = left >= kFadeStepMs ? (0.0 - gain) / static_cast<double>(left) * kFadeStepMs : 0.0;
  return FadeState{gain, step, static_cast<uint32_t>(left), 0};
}

void ItemFades::Reset() {
  in_.reset();
  out_.reset();
}

void ItemFades::Apply(IRawAudioFrame* frame, int64_t t, int32_t fade_in_ms, int32_t fade_out_ms, int32_t length) {
  if (fade_in_ms != 0) {
    if (t < fade_in_ms) {
      if (!in_) in_ = std::make_unique<FadeState>(FadeInRamp(t, fade_in_ms));
      ApplyFade(frame, in_.get());
    } else if (in_) {
      if (!ApplyFade(frame, in_.get())) in_.reset();
    }
  }
  if (fade_out_ms != 0 && t >= int64_t{length} - fade_out_ms) {
    if (!out_) out_ = std::make_unique<FadeState>(FadeOutRamp(t, length, fade_out_ms));
    ApplyFade(frame, out_.get());
  }
}

}  // namespace AVBased
