// The form of the sound the module makes itself: the silence it inserts,
// and the frames of a replacement track that has given no sound of its own
// yet; and the slice it cuts both into.
#pragma once

#include <cstdint>

#include "plugin/AVBased.h"

namespace AVBased {

// Signed 16-bit, little-endian, interleaved.
constexpr int32_t kOwnSoundFormat = kSampleS16;
constexpr bool kOwnSoundLittleEndian = true;
constexpr int32_t kOwnSoundRate = 44100;  // Hz
constexpr int32_t kOwnSoundChannels = 2;
constexpr uint32_t kOwnSoundFrameBytes = 2 * kOwnSoundChannels;  // one sample frame
// One second of it: the silence buffer, and a feed's first scratch block.
constexpr uint32_t kOwnSoundSecondBytes = kOwnSoundFrameBytes * kOwnSoundRate;

// Inserted silence and a replacement track come in slices of this many ms.
constexpr int32_t kSoundSliceMs = 66;

}  // namespace AVBased
