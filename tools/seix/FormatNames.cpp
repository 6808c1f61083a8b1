/*
 * Translates between framework codes and names, by libav's own table for pixel formats and a small
 * local one for samples. Text is tried as a number first, so a code passes through unchecked
 * against either table, and only other text is looked up as a name. The way back always gives
 * text, since a code without a name is printed as a number.
 */
#include "tools/seix/FormatNames.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/avbase/FormatCodes.h"
#include "plugin/AVBased.h"
#include "tools/seix/Cli.h"

namespace seix {

namespace {

// Framework codes are small; this covers every one the host layer maps.
constexpr int32_t kMaxPixelCode = 128;

// Searched from the top, so where two names share a code the first is the one printed:
// kSampleFloat gives flt, not float.
const struct {
  const char* name;
  int32_t code;
} kSampleNames[] = {
    {"u8", AVBased::kSampleU8},      {"s8", AVBased::kSampleS8},        {"s16", AVBased::kSampleS16},
    {"u16", AVBased::kSampleU16},    {"s32", AVBased::kSampleS32},      {"u32", AVBased::kSampleU32},
    {"flt", AVBased::kSampleFloat},  {"float", AVBased::kSampleFloat},  {"dbl", AVBased::kSampleDouble},
    {"double", AVBased::kSampleDouble},
};

std::optional<int32_t> Code(const std::string& text) {
  long long v = 0;
  // The range is tested before the cast, so 2147483648 is refused as a code instead of wrapping to
  // a negative one.
  if (!ParseInt(text, &v) || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

std::optional<int32_t> PixelFormatCode(const std::string& text) {
  if (std::optional<int32_t> code = Code(text)) return code;
  if (text == "none") return -1;
  const AVPixelFormat format = av_get_pix_fmt(text.c_str());
  if (format == AV_PIX_FMT_NONE) return std::nullopt;
  const int32_t code = vorel::FromAVPixelFormat(format);
  if (code < 0) return std::nullopt;
  return code;
}

std::string PixelFormatName(int32_t code) {
  if (code == -1) return "none";
  const char* name = av_get_pix_fmt_name(vorel::ToAVPixelFormat(code));
  return name != nullptr ? name : "code " + std::to_string(code);
}

std::string PixelFormatNames() {
  std::string names;
  for (int32_t code = 0; code < kMaxPixelCode; ++code) {
    const char* name = av_get_pix_fmt_name(vorel::ToAVPixelFormat(code));
    // Codes that give no name are skipped, so gaps in the numbering do no harm.
    if (name != nullptr) names += (names.empty() ? "" : " ") + std::string(name);
  }
  return names;
}

std::optional<int32_t> SampleFormatCode(const std::string& text) {
  if (std::optional<int32_t> code = Code(text)) return code;
  for (const auto& s : kSampleNames)
    if (text == s.name) return s.code;
  return std::nullopt;
}

std::string SampleFormatName(int32_t code) {
  if (code == 0) return "default";
  for (const auto& s : kSampleNames)
    if (code == s.code) return s.name;
  return "code " + std::to_string(code);
}

std::string SampleFormatNames() {
  std::string names;
  for (const auto& s : kSampleNames) names += (names.empty() ? "" : " ") + std::string(s.name);
  return names;
}

}  // namespace seix
