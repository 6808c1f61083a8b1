// Planar to interleaved sound for every sample size and the channel counts
// whose kernels differ, at lengths around the stereo kernel's block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/Interleave.h"

namespace {

// Compares Interleave with a plain byte-by-byte copy for each listed mix of sample size, channel
// count and length, then checks that 3-byte samples are refused.
TEST(InterleaveTest, MatchesSampleBySampleCopy) {
  for (const int32_t bytes : {1, 2, 4, 8}) {
    for (const int32_t channels : {1, 2, 3, 6}) {
      for (const int32_t samples : {0, 1, 63, 64, 65, 1024, 1031}) {
        SCOPED_TRACE("bytes " + std::to_string(bytes) + ", channels " + std::to_string(channels) + ", samples " +
                     std::to_string(samples));
        const size_t plane = static_cast<size_t>(samples) * static_cast<size_t>(bytes);
        // Planes one byte off alignment, as a frame's may be.
        std::vector<std::vector<uint8_t>> storage(static_cast<size_t>(channels), std::vector<uint8_t>(plane + 1));
        std::vector<const uint8_t*> planes;
        uint32_t state = 7u + static_cast<uint32_t>(bytes * 31 + channels);
        for (auto& p : storage) {
          // The state runs on from plane to plane, so swapped channels show up; the top byte is
          // used because the low bits of such a generator repeat quickly.
          for (uint8_t& b : p) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
          planes.push_back(p.data() + 1);
        }
        std::vector<uint8_t> want(plane * static_cast<size_t>(channels));
        // With 2 channels of 4 bytes, sample 3 of channel 1 starts at byte (3 * 2 + 1) * 4 = 28.
        for (int32_t s = 0; s < samples; ++s)
          for (int32_t c = 0; c < channels; ++c)
            for (int32_t k = 0; k < bytes; ++k)
              want[(static_cast<size_t>(s) * channels + c) * bytes + k] = planes[c][static_cast<size_t>(s) * bytes + k];
        // The extra first byte misaligns the output too, and its 0xEE must survive the call.
        std::vector<uint8_t> got(want.size() + 1, 0xEE);
        ASSERT_TRUE(vorel::Interleave(planes.data(), channels, samples, bytes, got.data() + 1));
        EXPECT_EQ(got[0], 0xEE);
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 1, got.end()), want);
      }
    }
  }
  uint8_t plane[3] = {};
  const uint8_t* planes[] = {plane, plane};
  // Two channels would need 6 bytes of output, so the refusal must come before any write to this
  // 3-byte buffer.
  EXPECT_FALSE(vorel::Interleave(planes, 2, 1, 3, plane));
}

}  // namespace
