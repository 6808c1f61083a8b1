#include "platform/host/TextRender.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>

namespace vorel {
namespace {

struct LibraryDone {
  void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceDone {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};

std::vector<std::string> Lines(const std::string& html) {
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
  return lines;
}

// Next code point of UTF-8 text; bad bytes stand for themselves.
uint32_t NextCodePoint(const std::string& s, size_t* i) {
  const auto b = static_cast<unsigned char>(s[(*i)++]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  uint32_t cp = extra == 3 ? (b & 0x07u) : extra == 2 ? (b & 0x0Fu) : extra == 1 ? (b & 0x1Fu) : b;
  while (extra-- > 0 && *i < s.size() && (static_cast<unsigned char>(s[*i]) & 0xC0) == 0x80)
    cp = (cp << 6) | (static_cast<unsigned char>(s[(*i)++]) & 0x3Fu);
  return cp;
}

}  // namespace

bool RenderText(const std::string& font, int32_t pixel_size, uint32_t rgb, const std::string& text,
                RgbaPicture* picture, std::string* error) {
  *picture = RgbaPicture();
  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library) != 0) {
    *error = "FreeType did not start";
    return false;
  }
  std::unique_ptr<FT_LibraryRec_, LibraryDone> library(raw_library);
  FT_Face raw_face = nullptr;
  if (FT_New_Face(raw_library, font.c_str(), 0, &raw_face) != 0) {
    *error = "font '" + font + "' cannot be used";
    return false;
  }
  std::unique_ptr<FT_FaceRec_, FaceDone> face(raw_face);
  FT_Set_Pixel_Sizes(raw_face, 0, static_cast<FT_UInt>(std::clamp(pixel_size, 4, 512)));
  const std::vector<std::string> lines = Lines(text);
  const int32_t line_height = static_cast<int32_t>(raw_face->size->metrics.height >> 6);
  const int32_t ascender = static_cast<int32_t>(raw_face->size->metrics.ascender >> 6);
  int32_t width = 0;
  for (const std::string& line : lines) {
    int32_t w = 0;
    for (size_t i = 0; i < line.size();) {
      if (FT_Load_Char(raw_face, NextCodePoint(line, &i), FT_LOAD_DEFAULT) == 0)
        w += static_cast<int32_t>(raw_face->glyph->advance.x >> 6);
    }
    width = std::max(width, w);
  }
  if (width == 0) return true;
  picture->width = width;
  picture->height = line_height * static_cast<int32_t>(lines.size());
  picture->pixels.assign(static_cast<size_t>(picture->width) * picture->height * 4, 0);
  for (size_t p = 0; p < picture->pixels.size(); p += 4) {
    picture->pixels[p] = static_cast<uint8_t>(rgb >> 16);
    picture->pixels[p + 1] = static_cast<uint8_t>(rgb >> 8);
    picture->pixels[p + 2] = static_cast<uint8_t>(rgb);
  }
  for (size_t l = 0; l < lines.size(); ++l) {
    int32_t pen = 0;
    const int32_t baseline = static_cast<int32_t>(l) * line_height + ascender;
    for (size_t i = 0; i < lines[l].size();) {
      if (FT_Load_Char(raw_face, NextCodePoint(lines[l], &i), FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = raw_face->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row) {
        const int32_t y = baseline - g->bitmap_top + static_cast<int32_t>(row);
        if (y < 0 || y >= picture->height) continue;
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const int32_t x = pen + g->bitmap_left + static_cast<int32_t>(col);
          if (x < 0 || x >= picture->width) continue;
          uint8_t& a = picture->pixels[(static_cast<size_t>(y) * picture->width + x) * 4 + 3];
          a = std::max(a, g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col]);
        }
      }
      pen += static_cast<int32_t>(g->advance.x >> 6);
    }
  }
  return true;
}

}  // namespace vorel
