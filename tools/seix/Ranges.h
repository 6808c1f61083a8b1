// The values a project and a render may carry, stated once: check reports
// a project value outside them, info notes it, add/set and new refuse to
// store it, and render refuses to start with it. Each limit is what the
// playing and encoding chain can do, so a value inside plays as described.
//
//   value                     range                        0 / special
//   frame rate (fps)          above 0, at most 160         0 = from the items
//   picture width, height     2 .. 16384 pixels            0 = from the items
//   sample rate               1000 .. 384000 Hz            0 = from the items
//                             (a project stores 16 bits: at most 65535)
//   channels                  1 .. 16                      0 = from the items
//   pixel format code         a code of the host's table   -1 = no conversion
//   sample format code        1 2 3 4 7 8 9 10             0 = not set
//   watermark width, height   1 .. 16384 pixels            0, 65535 = its own size
//   picture left after crops  at least 2x2 pixels
#pragma once

#include <cstdint>
#include <string>

namespace seix {

constexpr double kMaxFrameRate = 160;      // the editing interface's own limit
constexpr int64_t kMinPictureSide = 2;     // 4:2:0 pictures need whole chroma samples
constexpr int64_t kMaxPictureSide = 16384;
constexpr int64_t kMinSampleRate = 1000;
constexpr int64_t kMaxSampleRate = 384000;
constexpr int64_t kMaxChannels = 16;       // what the host's resampler converts
constexpr int64_t kOwnWatermarkSize = 65535;

// Each answers "" for a value in range, else the reason, a clause that
// follows the value's name ("fps 1e+12 is above 160 frames a second").
// `unset_ok`: 0 (or -1 for pixel formats) is accepted as "not set".
std::string FrameRateProblem(double fps, bool unset_ok);
std::string PictureSizeProblem(int64_t width, int64_t height, bool unset_ok);
std::string SampleRateProblem(int64_t hz, bool unset_ok);
std::string ChannelsProblem(int64_t channels, bool unset_ok);
std::string PixelFormatProblem(int32_t code);   // -1 is accepted
std::string SampleFormatProblem(int32_t code);  // 0 is accepted
std::string WatermarkSizeProblem(int64_t width, int64_t height);


}  // namespace seix
