#include "platform/host/TextRender.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace vorel {

struct TextLayout::Fonts {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Fonts() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

// Next code point of UTF-8 text; bad bytes stand for themselves.
uint32_t NextCodePoint(const std::string& s, size_t* i) {
  const auto b = static_cast<unsigned char>(s[(*i)++]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  uint32_t cp = extra == 3 ? (b & 0x07u) : extra == 2 ? (b & 0x0Fu) : extra == 1 ? (b & 0x1Fu) : b;
  while (extra-- > 0 && *i < s.size() && (static_cast<unsigned char>(s[*i]) & 0xC0) == 0x80)
    cp = (cp << 6) | (static_cast<unsigned char>(s[(*i)++]) & 0x3Fu);
  return cp;
}

std::vector<std::vector<uint32_t>> Lines(const std::string& html) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '\n') {
      lines.emplace_back();
    } else if (c == '<') {
      const size_t end = html.find('>', i);
      if (end == std::string::npos) break;
      std::string tag = html.substr(i + 1, end - i - 1);
      std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (tag == "br" || tag == "br/" || tag == "br /") lines.emplace_back();
      i = end;
    } else if (c == '&') {
      static const std::pair<const char*, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
      bool done = false;
      for (const auto& [name, ch] : kEntities) {
        const size_t n = std::char_traits<char>::length(name);
        if (html.compare(i, n, name) == 0) {
          lines.back() += ch;
          i += n - 1;
          done = true;
          break;
        }
      }
      if (!done) lines.back() += c;
    } else if (c != '\r') {
      lines.back() += c;
    }
  }
  std::vector<std::vector<uint32_t>> decoded(lines.size());
  for (size_t l = 0; l < lines.size(); ++l)
    for (size_t i = 0; i < lines[l].size();) decoded[l].push_back(NextCodePoint(lines[l], &i));
  return decoded;
}

}  // namespace

TextLayout::~TextLayout() = default;

std::unique_ptr<TextLayout> TextLayout::Make(const std::string& font, int32_t pixel_size, uint32_t rgb,
                                             const std::string& text, std::string* error) {
  if (text.size() > kMaxTextBytes) {
    *error = "the text is " + std::to_string(text.size()) + " bytes long, more than the " +
             std::to_string(kMaxTextBytes) + " a text watermark takes";
    return nullptr;
  }
  std::unique_ptr<TextLayout> layout(new TextLayout());
  layout->fonts_ = std::make_unique<Fonts>();
  Fonts& fonts = *layout->fonts_;
  if (FT_Init_FreeType(&fonts.library) != 0) {
    *error = "FreeType did not start";
    return nullptr;
  }
  if (FT_New_Face(fonts.library, font.c_str(), 0, &fonts.face) != 0) {
    fonts.face = nullptr;
    *error = "font '" + font + "' cannot be used";
    return nullptr;
  }
  FT_Face face = fonts.face;
  layout->pixel_size_ = std::clamp(pixel_size, 4, 512);
  layout->rgb_ = rgb;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(layout->pixel_size_));
  layout->lines_ = Lines(text);
  layout->line_height_ = static_cast<int32_t>(face->size->metrics.height >> 6);
  layout->ascender_ = static_cast<int32_t>(face->size->metrics.ascender >> 6);
  int64_t width = 0;
  for (const std::vector<uint32_t>& line : layout->lines_) {
    int64_t w = 0;
    for (const uint32_t cp : line)
      if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) w += face->glyph->advance.x >> 6;
    width = std::max(width, w);
  }
  if (width > 0) {
    layout->width_ = width;
    layout->height_ = int64_t{layout->line_height_} * static_cast<int64_t>(layout->lines_.size());
  }
  return layout;
}

void TextLayout::Draw(double sx, double sy, const PixelRect& rect, RgbaPicture* picture) {
  picture->width = static_cast<int32_t>(std::max<int64_t>(0, rect.width));
  picture->height = static_cast<int32_t>(std::max<int64_t>(0, rect.height));
  picture->pixels.assign(static_cast<size_t>(picture->width) * picture->height * 4, 0);
  for (size_t p = 0; p < picture->pixels.size(); p += 4) {
    picture->pixels[p] = static_cast<uint8_t>(rgb_ >> 16);
    picture->pixels[p + 1] = static_cast<uint8_t>(rgb_ >> 8);
    picture->pixels[p + 2] = static_cast<uint8_t>(rgb_);
  }
  if (rect.Empty()) return;
  FT_Face face = fonts_->face;
  const bool own = sx == 1.0 && sy == 1.0;
  if (own) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size_));
  } else {
    FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(std::max(1L, std::lround(pixel_size_ * sx))),
                       static_cast<FT_UInt>(std::max(1L, std::lround(pixel_size_ * sy))));
  }
  const int64_t ascender = own ? ascender_ : face->size->metrics.ascender >> 6;
  const double pitch = line_height_ * sy;
  // How far a glyph's ink may reach past its line and its pen position.
  const int64_t reach = 2 * static_cast<int64_t>(std::ceil(pixel_size_ * std::max(sx, sy))) + 2;
  const int64_t x_end = rect.x + rect.width;
  const int64_t y_end = rect.y + rect.height;
  for (size_t l = 0; l < lines_.size(); ++l) {
    const int64_t top = own ? static_cast<int64_t>(l) * line_height_ : static_cast<int64_t>(std::floor(l * pitch));
    if (top + pitch + reach <= rect.y) continue;
    if (top - reach >= y_end) break;
    const int64_t baseline = top + ascender;
    int64_t pen = 0;
    for (const uint32_t cp : lines_[l]) {
      if (pen - reach >= x_end) break;
      const bool near = pen + reach > rect.x;
      if (FT_Load_Char(face, cp, near ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      if (near) {
        for (unsigned row = 0; row < g->bitmap.rows; ++row) {
          const int64_t y = baseline - g->bitmap_top + static_cast<int64_t>(row);
          if (y < rect.y || y >= y_end) continue;
          const uint8_t* ink = g->bitmap.buffer + static_cast<ptrdiff_t>(row) * g->bitmap.pitch;
          uint8_t* out = picture->pixels.data() + static_cast<size_t>(y - rect.y) * picture->width * 4;
          for (unsigned col = 0; col < g->bitmap.width; ++col) {
            const int64_t x = pen + g->bitmap_left + static_cast<int64_t>(col);
            if (x < rect.x || x >= x_end) continue;
            uint8_t& a = out[static_cast<size_t>(x - rect.x) * 4 + 3];
            a = std::max(a, ink[col]);
          }
        }
      }
      pen += g->advance.x >> 6;
    }
  }
}

}  // namespace vorel
