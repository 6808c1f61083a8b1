// When media whose data ends short of the length it states is still whole.
// Container lengths are rounded, and a coded sound stream's stated length
// often counts its encoder's delay and padding (MP3: up to about 2.5
// frames). Data that ends within the tolerance is whole: `check` calls it
// clean and playing fills the rest (the last picture stands, silence under
// it), so the item lasts its described length; data that ends further short
// is cut short or damaged, and playing ends where it ends.
#pragma once

#include <algorithm>
#include <cstdint>

namespace AVBased {

// ms: kEndToleranceMs, or three of the longest frames read if that is more.
constexpr int64_t kEndToleranceMs = 60;
inline int64_t EndTolerance(int64_t longest_frame_ms) { return std::max(kEndToleranceMs, 3 * longest_frame_ms); }

}  // namespace AVBased
