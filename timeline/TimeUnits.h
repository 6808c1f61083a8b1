// The units of time of the whole module and their conversions.
//
//   ms     positions, trims, starts, lengths, fades, video frame times and
//          durations: int32, wrapping at 32 bits instead of overflowing
//   ticks  audio timestamps and positions: int64 counts of 100 ns
//
// Conversions to a coarser unit truncate toward zero unless named Rounded.
#pragma once

#include <cstdint>

namespace AVBased {

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kMsPerSecond = 1000;

constexpr int64_t TicksOfMs(int64_t ms) { return ms * kTicksPerMs; }
constexpr int64_t MsOfTicks(int64_t ticks) { return ticks / kTicksPerMs; }
// To the nearest ms, halves away from zero for positive counts.
constexpr int64_t RoundedMsOfTicks(int64_t ticks) { return (ticks + kTicksPerMs / 2) / kTicksPerMs; }

// Ticks that `samples` sample frames last at `rate` Hz (rate > 0).
constexpr int64_t TicksOfSamples(uint64_t samples, int32_t rate) {
  return static_cast<int64_t>(samples * static_cast<uint64_t>(kTicksPerSecond) / static_cast<uint64_t>(rate));
}
// Sample frames in `ticks` at `rate` Hz, truncated.
constexpr int64_t SamplesOfTicks(int64_t ticks, int32_t rate) { return ticks * rate / kTicksPerSecond; }

// A millisecond result held to 32 bits: the low 32 bits of the exact value.
constexpr int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
// a - b in 32-bit arithmetic, wrapping.
constexpr int32_t WrapMinus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t WrapPlus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace AVBased
