// Planar sound to interleaved: the sample copy of every sound frame a media
// source delivers, so its kernel is picked once per frame by sample size
// and channel count, and each loop is plain enough to vectorise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorel {

namespace interleave_detail {

template <typename T>
void Stereo(const uint8_t* const* planes, size_t samples, uint8_t* dst) {
  // Copied through the type: the planes and the output need no alignment.
  T l[64], r[64], out[128];
  for (size_t done = 0; done < samples; done += 64) {
    const size_t n = samples - done < 64 ? samples - done : 64;
    std::memcpy(l, planes[0] + done * sizeof(T), n * sizeof(T));
    std::memcpy(r, planes[1] + done * sizeof(T), n * sizeof(T));
    for (size_t i = 0; i < n; ++i) {
      out[2 * i] = l[i];
      out[2 * i + 1] = r[i];
    }
    std::memcpy(dst + 2 * done * sizeof(T), out, 2 * n * sizeof(T));
  }
}

template <size_t kBytes>
void Any(const uint8_t* const* planes, size_t channels, size_t samples, uint8_t* dst) {
  for (size_t c = 0; c < channels; ++c) {
    const uint8_t* src = planes[c];
    uint8_t* out = dst + c * kBytes;
    for (size_t s = 0; s < samples; ++s) std::memcpy(out + s * channels * kBytes, src + s * kBytes, kBytes);
  }
}

}  // namespace interleave_detail

// Interleaves `channels` planes of `samples` samples of `bytes` bytes each
// (1, 2, 4 or 8) into `dst`; false for another sample size.
inline bool Interleave(const uint8_t* const* planes, int32_t channels, int32_t samples, int32_t bytes, uint8_t* dst) {
  using namespace interleave_detail;
  const size_t ch = static_cast<size_t>(channels);
  const size_t n = static_cast<size_t>(samples);
  if (channels == 1 && bytes >= 1 && bytes <= 8) {
    std::memcpy(dst, planes[0], n * static_cast<size_t>(bytes));
    return true;
  }
  switch (bytes) {
    case 1: channels == 2 ? Stereo<uint8_t>(planes, n, dst) : Any<1>(planes, ch, n, dst); return true;
    case 2: channels == 2 ? Stereo<uint16_t>(planes, n, dst) : Any<2>(planes, ch, n, dst); return true;
    case 4: channels == 2 ? Stereo<uint32_t>(planes, n, dst) : Any<4>(planes, ch, n, dst); return true;
    case 8: channels == 2 ? Stereo<uint64_t>(planes, n, dst) : Any<8>(planes, ch, n, dst); return true;
    default: return false;
  }
}

}  // namespace vorel
