// Text drawn with FreeType into an RGBA picture: one line per "\n" or
// "<br>", other tags dropped, the entities &amp; &lt; &gt; &quot; &#39;
// decoded; glyph coverage becomes alpha.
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

// False with a reason when the font cannot be used. An empty text gives an
// empty picture.
bool RenderText(const std::string& font, int32_t pixel_size, uint32_t rgb, const std::string& text,
                RgbaPicture* picture, std::string* error);

}  // namespace vorel
