// Text drawn with FreeType into RGBA pictures: one line per "\n" or
// "<br>", other tags dropped, the entities &amp; &lt; &gt; &quot; &#39;
// decoded; glyph coverage becomes alpha over the text's colour.
//
// A text is laid out once (its lines and their widths at the font size);
// drawing then makes any rectangle of it, at its own size or smaller, so a
// text far larger than the frame costs memory for the part drawn only:
//
//        text at its own size (width() x height())
//     +------------------------------------------------+
//     | Hello world, and a very long line that goes on |
//     |        +-----------+                           |
//     | Second | line, and | more                      |
//     |        +-----------+                           |
//     +--------   rect: the only pixels made  ---------+
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorel {

// The longest text a text watermark takes, in bytes of its markup: longer
// ones are refused (laying one out costs time in proportion to its length).
constexpr size_t kMaxTextBytes = 65536;

struct RgbaPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, RGBA
};

// A rectangle in pixels; x, y its top-left corner.
struct PixelRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

class TextLayout {
 public:
  // Null with a reason when the font cannot be used or the text is longer
  // than kMaxTextBytes. `pixel_size` is clamped to 4..512.
  static std::unique_ptr<TextLayout> Make(const std::string& font, int32_t pixel_size, uint32_t rgb,
                                          const std::string& text, std::string* error);
  ~TextLayout();

  // The text's own size, px: its widest line by its lines; 0 x 0 when no
  // glyph advances.
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }

  // Draws `rect` of the text as it stands scaled by (sx, sy), each in
  // (0, 1] (1 = its own size, exactly as the glyphs render there), into
  // `picture` of rect's size. Pixels without ink have the text's colour and
  // alpha 0.
  void Draw(double sx, double sy, const PixelRect& rect, RgbaPicture* picture);

 private:
  struct Fonts;
  TextLayout() = default;

  std::unique_ptr<Fonts> fonts_;
  int32_t pixel_size_ = 24;
  uint32_t rgb_ = 0xFFFFFF;
  std::vector<std::vector<uint32_t>> lines_;  // code points
  int32_t line_height_ = 0;
  int32_t ascender_ = 0;
  int64_t width_ = 0;
  int64_t height_ = 0;
};

}  // namespace vorel
