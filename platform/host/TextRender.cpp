#include "platform/host/TextRender.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace vorel {
namespace {

struct LibraryDone {
  void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceDone {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDone>;

// Deepest <font> nesting followed; deeper ones style like their parent.
constexpr size_t kMaxNesting = 32;
constexpr int32_t kMinSize = 4;
constexpr int32_t kMaxSize = 512;

struct Style {
  std::string face;  // "" = the default font
  int32_t size = 24;
  uint32_t rgb = 0xFFFFFF;
};

struct Run {
  Style style;
  std::string text;
};

using Line = std::vector<Run>;

// The value of attribute `name` in the inside of a tag ("font size=48 ..."),
// lower-cased names; false when absent.
bool AttributeOf(const std::string& tag, const std::string& name, std::string* value) {
  size_t i = tag.find_first_of(" \t\r\n");
  while (i != std::string::npos && i < tag.size()) {
    i = tag.find_first_not_of(" \t\r\n", i);
    if (i == std::string::npos) return false;
    const size_t name_end = tag.find_first_of("= \t\r\n", i);
    std::string key = tag.substr(i, name_end == std::string::npos ? std::string::npos : name_end - i);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    i = name_end == std::string::npos ? tag.size() : tag.find_first_not_of(" \t\r\n", name_end);
    std::string v;
    if (i != std::string::npos && i < tag.size() && tag[i] == '=') {
      i = tag.find_first_not_of(" \t\r\n", i + 1);
      if (i == std::string::npos) i = tag.size();
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const size_t close = tag.find(tag[i], i + 1);
        v = tag.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? tag.size() : close + 1;
      } else {
        const size_t end = tag.find_first_of(" \t\r\n", i);
        v = tag.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end;
      }
    }
    if (key == name) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Entities decoded inside attribute values as in text.
std::string Decoded(const std::string& s);

Style Restyled(const Style& base, const std::string& tag) {
  Style s = base;
  std::string v;
  if (AttributeOf(tag, "size", &v)) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (end != v.c_str() && (*end == '\0' || std::string(end) == "px") && n >= kMinSize && n <= kMaxSize)
      s.size = static_cast<int32_t>(n);
  }
  if (AttributeOf(tag, "color", &v)) {
    const char* hex = v.c_str() + (v[0] == '#' ? 1 : 0);
    char* end = nullptr;
    const unsigned long n = std::strtoul(hex, &end, 16);
    if (std::char_traits<char>::length(hex) == 6 && *end == '\0') s.rgb = static_cast<uint32_t>(n);
  }
  if (AttributeOf(tag, "face", &v)) s.face = Decoded(v);
  return s;
}

// Appends the entity at text[*i] (or the '&' itself) to `out`.
void Entity(const std::string& text, size_t* i, std::string* out) {
  static const std::pair<const char*, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  for (const auto& [name, ch] : kEntities) {
    const size_t n = std::char_traits<char>::length(name);
    if (text.compare(*i, n, name) == 0) {
      *out += ch;
      *i += n - 1;
      return;
    }
  }
  *out += '&';
}

std::string Decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') Entity(s, &i, &out);
    else out += s[i];
  }
  return out;
}

std::vector<Line> Lines(const std::string& html, const Style& base) {
  std::vector<Line> lines(1);
  std::vector<Style> styles{base};
  size_t ignored_opens = 0;  // <font> past the nesting limit
  auto text_of = [&]() -> std::string& {
    Line& line = lines.back();
    if (line.empty() || line.back().style.face != styles.back().face || line.back().style.size != styles.back().size ||
        line.back().style.rgb != styles.back().rgb)
      line.push_back(Run{styles.back(), ""});
    return line.back().text;
  };
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '\n') {
      lines.emplace_back();
    } else if (c == '<') {
      const size_t end = html.find('>', i);
      if (end == std::string::npos) break;
      const std::string tag = html.substr(i + 1, end - i - 1);
      std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (name == "br") {
        lines.emplace_back();
      } else if (name == "font") {
        if (styles.size() < kMaxNesting) styles.push_back(Restyled(styles.back(), tag));
        else ++ignored_opens;
      } else if (name.empty() && tag.size() >= 5) {
        std::string closing = tag.substr(1, 4);
        std::transform(closing.begin(), closing.end(), closing.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (tag[0] == '/' && closing == "font") {
          if (ignored_opens > 0) --ignored_opens;
          else if (styles.size() > 1) styles.pop_back();
        }
      }
      i = end;
    } else if (c == '&') {
      Entity(html, &i, &text_of());
    } else if (c != '\r') {
      text_of() += c;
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

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The faces of one rendering, each opened once; a face that cannot be used
// gives the default one.
class Faces {
 public:
  Faces(FT_Library library, FT_Face fallback) : library_(library), fallback_(fallback) {}
  FT_Face Get(const std::string& path, int32_t size) {
    FT_Face face = fallback_;
    if (!path.empty()) {
      auto it = faces_.find(path);
      if (it == faces_.end()) {
        FT_Face raw = nullptr;
        if (!IsRegularFile(path) || FT_New_Face(library_, path.c_str(), 0, &raw) != 0) raw = nullptr;
        it = faces_.emplace(path, FacePtr(raw)).first;
      }
      if (it->second) face = it->second.get();
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::clamp(size, kMinSize, kMaxSize)));
    return face;
  }

 private:
  FT_Library library_;
  FT_Face fallback_;
  std::map<std::string, FacePtr> faces_;
};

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
  FacePtr fallback(raw_face);
  Faces faces(raw_library, raw_face);
  const std::vector<Line> lines = Lines(text, Style{"", pixel_size, rgb});

  // Each line: its width, its height and where its baseline lies.
  struct Metrics {
    int32_t width = 0;
    int32_t ascender = 0;
    int32_t height = 0;
  };
  std::vector<Metrics> metrics(lines.size());
  int32_t width = 0;
  int32_t height = 0;
  for (size_t l = 0; l < lines.size(); ++l) {
    Metrics& m = metrics[l];
    int32_t descender = 0;
    {
      // An empty line is as tall as the text outside any <font>.
      FT_Face face = faces.Get("", pixel_size);
      m.ascender = static_cast<int32_t>(face->size->metrics.ascender >> 6);
      descender = static_cast<int32_t>(face->size->metrics.height >> 6) - m.ascender;
    }
    if (!lines[l].empty()) m.ascender = descender = 0;
    for (const Run& run : lines[l]) {
      FT_Face face = faces.Get(run.style.face, run.style.size);
      const int32_t ascender = static_cast<int32_t>(face->size->metrics.ascender >> 6);
      m.ascender = std::max(m.ascender, ascender);
      descender = std::max(descender, static_cast<int32_t>(face->size->metrics.height >> 6) - ascender);
      for (size_t i = 0; i < run.text.size();) {
        if (FT_Load_Char(face, NextCodePoint(run.text, &i), FT_LOAD_DEFAULT) == 0)
          m.width += static_cast<int32_t>(face->glyph->advance.x >> 6);
      }
    }
    m.height = m.ascender + descender;
    width = std::max(width, m.width);
    height += m.height;
  }
  if (width == 0) return true;
  picture->width = width;
  picture->height = height;
  picture->pixels.assign(static_cast<size_t>(picture->width) * picture->height * 4, 0);
  // Uncovered pixels carry the colour outside any <font>, at alpha 0.
  for (size_t p = 0; p < picture->pixels.size(); p += 4) {
    picture->pixels[p] = static_cast<uint8_t>(rgb >> 16);
    picture->pixels[p + 1] = static_cast<uint8_t>(rgb >> 8);
    picture->pixels[p + 2] = static_cast<uint8_t>(rgb);
  }
  int32_t top = 0;
  for (size_t l = 0; l < lines.size(); ++l) {
    int32_t pen = 0;
    const int32_t baseline = top + metrics[l].ascender;
    for (const Run& run : lines[l]) {
      FT_Face face = faces.Get(run.style.face, run.style.size);
      const uint8_t r = static_cast<uint8_t>(run.style.rgb >> 16);
      const uint8_t g = static_cast<uint8_t>(run.style.rgb >> 8);
      const uint8_t b = static_cast<uint8_t>(run.style.rgb);
      for (size_t i = 0; i < run.text.size();) {
        if (FT_Load_Char(face, NextCodePoint(run.text, &i), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = face->glyph;
        for (unsigned row = 0; row < glyph->bitmap.rows; ++row) {
          const int32_t y = baseline - glyph->bitmap_top + static_cast<int32_t>(row);
          if (y < 0 || y >= picture->height) continue;
          for (unsigned col = 0; col < glyph->bitmap.width; ++col) {
            const int32_t x = pen + glyph->bitmap_left + static_cast<int32_t>(col);
            if (x < 0 || x >= picture->width) continue;
            uint8_t* p = &picture->pixels[(static_cast<size_t>(y) * picture->width + x) * 4];
            const uint8_t coverage = glyph->bitmap.buffer[row * static_cast<unsigned>(glyph->bitmap.pitch) + col];
            // Where glyphs overlap the more covering one gives the colour.
            if (coverage > p[3]) {
              p[0] = r;
              p[1] = g;
              p[2] = b;
              p[3] = coverage;
            }
          }
        }
        pen += static_cast<int32_t>(glyph->advance.x >> 6);
      }
    }
    top += metrics[l].height;
  }
  return true;
}

}  // namespace vorel
