// The compact texts the edit commands take for effects, watermarks, trims
// and crops, taken apart into what ISimpleEditTimeLine wants. Times are read
// by the rule of TimeText.h (12.5s, 500ms, 00:01:02.5, a bare integer = ms).
//
//   effect     NAME[@START[,DURATION]][:PARAM=VALUE...]   DURATION -1 or "end"
//              = to the end of the item
//   watermark  SOURCE[:KEY=VALUE...][:text=TEXT]   text takes the rest; an
//              empty SOURCE with a text is a text watermark
//              keys  x y             offset in pixels from the aligned edges
//                    xAlign yAlign   left|center|right, top|center|bottom
//                                    (or the codes 0 2 3); default left, bottom:
//
//                        +---------------------------+
//                        |                           |
//                        |                           |
//                        | TEXT  <- x from the left  |
//                        +---------------------------+   y up from the bottom
//
//                    width height    pixels; absent = the picture's own size
//                    start duration offset   times (duration -1 = until the
//                                    item ends, -2 = the clip's own length)
//                    zIndex loop
//                    fontsize color font   a text's size (px), colour (#RRGGBB
//                                    or a name) and TrueType file
//   trim       START:END or START..END   (END "end" or -1 = to the end)
//   crop       LEFT:TOP:RIGHT:BOTTOM (pixels)
//   fade       IN:OUT or IN..OUT
//
// In SOURCE and in VALUEs "\:" stands for a ':' and "\\" for a '\'; TEXT is
// taken as written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/AVBased.h"

namespace seix {

struct EffectArgument {
  std::string name;
  int32_t start = 0;
  int32_t duration = -1;
  std::vector<std::string> names;
  std::vector<std::string> values;
};

struct WatermarkArgument {
  std::string source;
  std::string text;
  AVBased::WatermarkInfo info{0, -2, 0, -1, 1, 0, 0, 0, 3, 65535, 65535};
  // How a text is drawn; 0 and "" = the host's default.
  int32_t font_size = 0;
  std::string color;  // "#rrggbb"
  std::string font;   // a path, as given on the command line
};

// Each raises UsageError naming `option` on malformed text.
EffectArgument ParseEffect(const std::string& text, const char* option, int32_t default_duration);
WatermarkArgument ParseWatermark(const std::string& text, const char* option);
void ParseTrim(const std::string& text, int32_t* start, int32_t* end);
void ParseCrop(const std::string& text, uint16_t out[4]);
void ParseFade(const std::string& text, int32_t* in, int32_t* out);

// The text a watermark stores: its TEXT, wrapped in the markup the host's
// text renderer reads for a size, colour or font when one is given:
//   <font size="48" color="#ff0000" face="fonts/Title.ttf">TEXT</font>
std::string WatermarkText(const WatermarkArgument& watermark);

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
