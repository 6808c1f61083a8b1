/*
 * Checks single project and render values against the limits in the header and words the reason
 * for a refusal. The functions are independent and keep no state; an empty string means accepted,
 * so callers test the result for emptiness and put the value's name in front of it. Limits
 * themselves are accepted, and integer sizes, rates and channel counts arrive as 64 bits, so they
 * are compared before any narrowing.
 */
#include "tools/seix/Ranges.h"

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "platform/avbase/FormatCodes.h"
#include "plugin/AVBased.h"

namespace seix {

namespace {

// Ten significant digits without trailing zeros: 160 prints as "160", 1e12 as "1e+12".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

std::string Size(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::string FrameRateProblem(double fps, bool unset_ok) {
  // NaN must be caught first: it compares false with everything, so it would pass every test below
  // and be accepted.
  if (std::isnan(fps)) return "nan is not a frame rate";
  if (fps == 0 && unset_ok) return "";
  if (fps <= 0) return Number(fps) + " is not above 0 frames a second";
  if (fps > kMaxFrameRate) return Number(fps) + " is above " + Number(kMaxFrameRate) + " frames a second";
  return "";
}

std::string PictureSizeProblem(int64_t width, int64_t height, bool unset_ok) {
  // Only both sides at 0 count as unset. 0x1080 goes on to the next test and is refused as smaller
  // than 2x2.
  if (unset_ok && width == 0 && height == 0) return "";
  if (width < kMinPictureSide || height < kMinPictureSide)
    return Size(width, height) + " is smaller than " + Size(kMinPictureSide, kMinPictureSide) + " pixels";
  if (width > kMaxPictureSide || height > kMaxPictureSide)
    return Size(width, height) + " is larger than " + Size(kMaxPictureSide, kMaxPictureSide) + " pixels";
  return "";
}

std::string SampleRateProblem(int64_t hz, bool unset_ok) {
  if (hz == 0 && unset_ok) return "";
  if (hz < kMinSampleRate || hz > kMaxSampleRate)
    return std::to_string(hz) + " Hz is outside " + std::to_string(kMinSampleRate) + ".." +
           std::to_string(kMaxSampleRate) + " Hz";
  return "";
}

std::string ChannelsProblem(int64_t channels, bool unset_ok) {
  if (channels == 0 && unset_ok) return "";
  if (channels < 1 || channels > kMaxChannels)
    return std::to_string(channels) + " is outside 1.." + std::to_string(kMaxChannels) + " channels";
  return "";
}

std::string PixelFormatProblem(int32_t code) {
  // -1 is let through before the lookup, as it stands for no conversion and needs no table entry.
  if (code == -1 || vorel::ToAVPixelFormat(code) != AV_PIX_FMT_NONE) return "";
  return std::to_string(code) + " is no pixel format code of the host (-1 = none; 0 yuv420p, 30 bgra, ...)";
}

std::string SampleFormatProblem(int32_t code) {
  // The accepted codes are listed one by one because they have a gap: 5 and 6 lie between valid
  // codes, and a plain range test would let them in.
  switch (code) {
    case 0:
    case AVBased::kSampleS8:
    case AVBased::kSampleU8:
    case AVBased::kSampleS16:
    case AVBased::kSampleU16:
    case AVBased::kSampleS32:
    case AVBased::kSampleU32:
    case AVBased::kSampleFloat:
    case AVBased::kSampleDouble:
      return "";
    default:
      return std::to_string(code) + " is no sample format code of the host (1 s8, 2 u8, 3 s16, 4 u16, 7 s32, 8 u32, " +
             "9 float, 10 double)";
  }
}

std::string WatermarkSizeProblem(int64_t width, int64_t height) {
  for (const int64_t side : {width, height})
    if (side != 0 && side != kOwnWatermarkSize && (side < 1 || side > kMaxPictureSide))
      return Size(width, height) + " is outside 1.." + std::to_string(kMaxPictureSide) +
             " pixels a side (0 or 65535 = the picture's own size)";
  return "";
}

}  // namespace seix
