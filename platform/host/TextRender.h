// Text drawn with FreeType into an RGBA picture: one line per "\n" or
// "<br>", the entities &amp; &lt; &gt; &quot; &#39; decoded; glyph
// coverage becomes alpha. A <font> element styles the text inside it, and
// may nest:
//
//   <font size="48" color="#ff0000" face="fonts/Title.ttf">Big red</font> plain
//
//   size   pixels (4..512; HTML's relative sizes 1..7 are not used)
//   color  #RRGGBB
//   face   a TrueType file, relative to the current folder; a regular file
//          only. One that cannot be used draws with the default font.
//
// Attribute values may be quoted with " or ' or not at all; a value that
// does not read leaves that part of the style as it was. Other tags are
// dropped. Lines are as tall as their tallest part and share one baseline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorel {

struct RgbaPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, RGBA
};

// `font`, `pixel_size` and `rgb` style the text outside any <font>. False
// with a reason when the default font cannot be used. An empty text gives
// an empty picture.
bool RenderText(const std::string& font, int32_t pixel_size, uint32_t rgb, const std::string& text,
                RgbaPicture* picture, std::string* error);

}  // namespace vorel
