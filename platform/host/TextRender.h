// Text drawn with FreeType into RGBA pictures: one line per "\n" or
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
//
// A text is laid out once (its lines, their runs of one style and their
// sizes); drawing then makes any rectangle of it, at its own size or
// smaller, so a text far larger than the frame costs memory for the part
// drawn only:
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

// Why a text of `bytes` bytes is refused; "" when it is not. The words a
// check of a project gives for it are these.
inline std::string TextLengthProblem(size_t bytes) {
  if (bytes <= kMaxTextBytes) return "";
  return "the text is " + std::to_string(bytes) + " bytes long, more than the " + std::to_string(kMaxTextBytes) +
         " a text watermark takes";
}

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
  // `font`, `pixel_size` and `rgb` style the text outside any <font>. Null
  // with a reason when the default font cannot be used or the text is
  // longer than kMaxTextBytes.
  static std::unique_ptr<TextLayout> Make(const std::string& font, int32_t pixel_size, uint32_t rgb,
                                          const std::string& text, std::string* error);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // The text's own size, px: its widest line by the sum of its lines'
  // heights; 0 x 0 when no glyph advances.
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }

  // Draws `rect` of the text as it stands scaled by (sx, sy), each in
  // (0, 1] (1 = its own size, exactly as the glyphs render there), into
  // `picture` of rect's size. Pixels without ink have the colour outside
  // any <font> and alpha 0.
  void Draw(double sx, double sy, const PixelRect& rect, RgbaPicture* picture);

 private:
  struct Fonts;
  // Text of one style; `face` indexes the faces opened, -1 the default.
  struct Run {
    int32_t face = -1;
    int32_t size = 24;
    uint32_t rgb = 0xFFFFFF;
    std::vector<uint32_t> code_points;
  };
  struct Line {
    std::vector<Run> runs;
    int64_t top = 0;  // px from the text's top at its own size
    int32_t ascender = 0;
    int32_t height = 0;
    int32_t largest = 0;  // the largest size of its runs, px
  };
  TextLayout() = default;

  std::unique_ptr<Fonts> fonts_;
  uint32_t rgb_ = 0xFFFFFF;
  std::vector<Line> lines_;
  int64_t width_ = 0;
  int64_t height_ = 0;
};

// The font files `text`'s <font face=...> elements name for text that is
// drawn, each once, in order of first use, as the drawing reads them.
std::vector<std::string> TextFaces(const std::string& text);

}  // namespace vorel
