// The compact texts the edit commands take for effects, watermarks, trims
// and crops, taken apart into what ISimpleEditTimeLine wants.
//
//   effect     NAME[@START[,DURATION]][:PARAM=VALUE...]
//   watermark  SOURCE[:KEY=VALUE...][:text=TEXT]   (text takes the rest; an
//              empty SOURCE with a text is a text watermark)
//              keys: x y xAlign yAlign width height start duration offset zIndex loop
//   trim       START:END   (ms; END may be "end" or -1)
//   crop       LEFT:TOP:RIGHT:BOTTOM (pixels)
//   fade       IN:OUT (ms)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/AVBased.h"

namespace seix {

struct EffectSpec {
  std::string name;
  int32_t start = 0;
  int32_t duration = -1;
  std::vector<std::string> names;
  std::vector<std::string> values;
};

struct WatermarkSpec {
  std::string source;
  std::string text;
  AVBased::WatermarkInfo info{0, -2, 0, -1, 1, 0, 0, 0, 3, 65535, 65535};
};

// Each raises UsageError naming `option` on malformed text.
EffectSpec ParseEffect(const std::string& text, const char* option, int32_t default_duration);
WatermarkSpec ParseWatermark(const std::string& text, const char* option);
void ParseTrim(const std::string& text, int32_t* start, int32_t* end);
void ParseCrop(const std::string& text, uint16_t out[4]);
void ParseFade(const std::string& text, int32_t* in, int32_t* out);

// Null-terminated arrays over the strings of a description, as the interface takes them.
class ParamArrays {
 public:
  ParamArrays(const std::vector<std::string>& names, const std::vector<std::string>& values);
  const char* const* names() const { return names_.data(); }
  const char* const* values() const { return values_.data(); }

 private:
  std::vector<const char*> names_;
  std::vector<const char*> values_;
};

}  // namespace seix
