/*
 * Lays out text with simple markup through FreeType and draws any rectangle of it, at any scale,
 * into an RGBA picture. Lines turns the markup into lines of styled runs; Make opens the faces,
 * decodes the runs to code points and measures them; Draw walks the same runs again and renders
 * the glyphs near the rectangle. Both share the faces in Fonts, whose current size is whatever the
 * last Get set, so a face must be fetched again before a run uses it. TextFaces needs the parser
 * alone.
 */
#include "platform/host/TextRender.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace vorel {
namespace {

struct FaceDone {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDone>;

// Deepest <font> nesting followed; deeper ones style like their parent.
constexpr size_t kMaxNesting = 32;
// These limits act in two ways: a size attribute outside them is ignored, while the size given to
// Make is clamped. A size of 600 in a tag keeps the parent's size; as the base size it becomes
// 512.
constexpr int32_t kMinSize = 4;
constexpr int32_t kMaxSize = 512;

struct Style {
  std::string face;  // "" = the default font
  int32_t size = 24;
  uint32_t rgb = 0xFFFFFF;
};

// A stretch of one line in one style, its entities decoded but still UTF-8.
struct MarkupRun {
  Style style;
  std::string text;
};

using MarkupLine = std::vector<MarkupRun>;

// The value of attribute `name` in the inside of a tag ("font size=48 ..."),
// lower-cased names; false when absent.
bool AttributeOf(const std::string& tag, const std::string& name, std::string* value) {
  // Starting at the first blank skips the tag's own name; a tag without blanks has no attributes.
  size_t i = tag.find_first_of(" \t\r\n");
  while (i != std::string::npos && i < tag.size()) {
    i = tag.find_first_not_of(" \t\r\n", i);
    if (i == std::string::npos) return false;
    const size_t name_end = tag.find_first_of("= \t\r\n", i);
    std::string key = tag.substr(i, name_end == std::string::npos ? std::string::npos : name_end - i);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // Blanks are allowed on both sides of the '=', so "size = 48" reads like "size=48".
    i = name_end == std::string::npos ? tag.size() : tag.find_first_not_of(" \t\r\n", name_end);
    std::string v;
    if (i != std::string::npos && i < tag.size() && tag[i] == '=') {
      i = tag.find_first_not_of(" \t\r\n", i + 1);
      if (i == std::string::npos) i = tag.size();
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        // A quoted value may contain blanks, and one without its closing quote runs to the end of
        // the tag. In 'font face="a b" size=48' the search for size resumes after the closing
        // quote and finds 48.
        const size_t close = tag.find(tag[i], i + 1);
        v = tag.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? tag.size() : close + 1;
      } else {
        const size_t end = tag.find_first_of(" \t\r\n", i);
        v = tag.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end;
      }
    }
    // The first attribute of that name wins; one without '=' is found with an empty value.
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
  // Starting from the parent's style lets a missing or unusable attribute inherit.
  Style s = base;
  std::string v;
  if (AttributeOf(tag, "size", &v)) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // "48" and "48px" are accepted; "48pt", "3" and an empty value leave the size as it was.
    if (end != v.c_str() && (*end == '\0' || std::string(end) == "px") && n >= kMinSize && n <= kMaxSize)
      s.size = static_cast<int32_t>(n);
  }
  if (AttributeOf(tag, "color", &v)) {
    const char* hex = v.c_str() + (v[0] == '#' ? 1 : 0);
    char* end = nullptr;
    const unsigned long n = std::strtoul(hex, &end, 16);
    // "#FF8000" gives red 255, green 128, blue 0. A short form such as "#F80" fails the length
    // test and is ignored.
    if (std::char_traits<char>::length(hex) == 6 && *end == '\0') s.rgb = static_cast<uint32_t>(n);
  }
  // An empty face attribute goes back to the default font.
  if (AttributeOf(tag, "face", &v)) s.face = Decoded(v);
  return s;
}

// Appends the entity at text[*i] (or the '&' itself) to `out`.
void Entity(const std::string& text, size_t* i, std::string* out) {
  static const std::pair<const char*, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  for (const auto& [name, ch] : kEntities) {
    const size_t n = std::char_traits<char>::length(name);
    // `*i` is left on the entity's last character, since the caller's loop steps once more: "&lt;"
    // is 4 long and moves it by 3. Decoded text is not scanned again, so "&amp;lt;" comes out as
    // "&lt;".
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

// The result has at least one line, even for empty text. The style stack lives across line breaks,
// so a <font> can span several lines.
std::vector<MarkupLine> Lines(const std::string& html, const Style& base) {
  std::vector<MarkupLine> lines(1);
  std::vector<Style> styles{base};
  size_t ignored_opens = 0;  // <font> past the nesting limit
  // Runs are made when a character arrives, so tags alone create none and a line without text
  // stays empty. Text goes on in the last run while the style is equal, even across a tag.
  auto text_of = [&]() -> std::string& {
    MarkupLine& line = lines.back();
    if (line.empty() || line.back().style.face != styles.back().face || line.back().style.size != styles.back().size ||
        line.back().style.rgb != styles.back().rgb)
      line.push_back(MarkupRun{styles.back(), ""});
    return line.back().text;
  };
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '\n') {
      lines.emplace_back();
    } else if (c == '<') {
      const size_t end = html.find('>', i);
      // A '<' that is never closed drops the rest of the text.
      if (end == std::string::npos) break;
      const std::string tag = html.substr(i + 1, end - i - 1);
      // Cutting at '/' makes "br/" read as br and leaves the name of a closing tag empty, which
      // the last branch relies on.
      std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (name == "br") {
        lines.emplace_back();
      } else if (name == "font") {
        // The base style is one of the 32, so 31 nested tags take effect.
        if (styles.size() < kMaxNesting) styles.push_back(Restyled(styles.back(), tag));
        else ++ignored_opens;
      } else if (name.empty() && tag.size() >= 5) {
        std::string closing = tag.substr(1, 4);
        std::transform(closing.begin(), closing.end(), closing.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (tag[0] == '/' && closing == "font") {
          // Closing tags use up the ignored opens first, as those are the innermost; this keeps
          // the stack in step with the markup. The base style is never popped.
          if (ignored_opens > 0) --ignored_opens;
          else if (styles.size() > 1) styles.pop_back();
        }
      }
      // Skips the whole tag, so unknown tags vanish from the text.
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
  // The lead byte tells how many bytes follow: E2 82 AC takes two more and gives 0x20AC. The loop
  // below ends early at a byte that is not a continuation, which then starts the next code point.
  // At least one byte is consumed per call, so callers' loops end.
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  uint32_t cp = extra == 3 ? (b & 0x07u) : extra == 2 ? (b & 0x0Fu) : extra == 1 ? (b & 0x1Fu) : b;
  while (extra-- > 0 && *i < s.size() && (static_cast<unsigned char>(s[*i]) & 0xC0) == 0x80)
    cp = (cp << 6) | (static_cast<unsigned char>(s[(*i)++]) & 0x3Fu);
  return cp;
}

bool IsRegularFile(const std::string& path) {
  // Keeps directories and pipes away from FreeType; opening a pipe could block. Links are
  // followed.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The library and the faces of one text, each face opened once; index -1
// and a face that cannot be used give the default one.
struct TextLayout::Fonts {
  struct LibraryDone {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
  };
  // Declared first, destroyed last: the faces belong to it.
  std::unique_ptr<FT_LibraryRec_, LibraryDone> library;
  FacePtr fallback;
  std::vector<FacePtr> faces;
  std::map<std::string, int32_t> index;  // while laying out

  int32_t IndexOf(const std::string& path) {
    if (path.empty()) return -1;
    auto it = index.find(path);
    if (it != index.end()) return it->second;
    FT_Face raw = nullptr;
    if (!IsRegularFile(path) || FT_New_Face(library.get(), path.c_str(), 0, &raw) != 0) raw = nullptr;
    const int32_t at = raw ? static_cast<int32_t>(faces.size()) : -1;
    if (raw) faces.emplace_back(raw);
    // Failures are remembered as -1 too, so an unusable path is tried once per layout.
    index.emplace(path, at);
    return at;
  }

  // The face at `size` px, scaled by (sx, sy); exact at (1, 1).
  FT_Face Get(int32_t face_index, int32_t size, double sx, double sy) {
    FT_Face face = face_index < 0 ? fallback.get() : faces[static_cast<size_t>(face_index)].get();
    size = std::clamp(size, kMinSize, kMaxSize);
    if (sx == 1.0 && sy == 1.0) {
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    } else {
      // FreeType reads a zero width or height as "same as the other", so each is kept at 1 or
      // more: size 24 at scales 0.5 and 0.01 becomes 12 by 1.
      FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(std::max(1L, std::lround(size * sx))),
                         static_cast<FT_UInt>(std::max(1L, std::lround(size * sy))));
    }
    return face;
  }
};

TextLayout::~TextLayout() = default;

// On failure the result is null and `error` holds the reason. The default font must open; a face
// named in the markup that does not open falls back to it.
std::unique_ptr<TextLayout> TextLayout::Make(const std::string& font, int32_t pixel_size, uint32_t rgb,
                                             const std::string& text, std::string* error) {
  *error = TextLengthProblem(text.size());
  if (!error->empty()) return nullptr;
  std::unique_ptr<TextLayout> layout(new TextLayout());
  layout->fonts_ = std::make_unique<Fonts>();
  Fonts& fonts = *layout->fonts_;
  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library) != 0) {
    *error = "FreeType did not start";
    return nullptr;
  }
  fonts.library.reset(raw_library);
  FT_Face raw_face = nullptr;
  if (!IsRegularFile(font) || FT_New_Face(raw_library, font.c_str(), 0, &raw_face) != 0) {
    *error = "font '" + font + "' cannot be used";
    return nullptr;
  }
  fonts.fallback.reset(raw_face);
  layout->rgb_ = rgb;

  const std::vector<MarkupLine> parsed = Lines(text, Style{"", pixel_size, rgb});
  layout->lines_.reserve(parsed.size());
  int64_t top = 0;
  for (const MarkupLine& source : parsed) {
    TextLayout::Line line;
    line.top = top;
    int32_t descender = 0;
    {
      // An empty line is as tall as the text outside any <font>.
      FT_Face face = fonts.Get(-1, pixel_size, 1.0, 1.0);
      // FreeType metrics are in 1/64 pixel: 1408 >> 6 is 22.
      line.ascender = static_cast<int32_t>(face->size->metrics.ascender >> 6);
      // What the line height leaves below the ascender, any line gap included: height 28 with
      // ascender 22 gives 6.
      descender = static_cast<int32_t>(face->size->metrics.height >> 6) - line.ascender;
      line.largest = std::clamp(pixel_size, kMinSize, kMaxSize);
    }
    // A line with text is measured from its own runs, so small text is not held to the default
    // font's height.
    if (!source.empty()) line.ascender = descender = line.largest = 0;
    int64_t width = 0;
    for (const MarkupRun& part : source) {
      TextLayout::Run run;
      run.face = fonts.IndexOf(part.style.face);
      run.size = std::clamp(part.style.size, kMinSize, kMaxSize);
      run.rgb = part.style.rgb;
      FT_Face face = fonts.Get(run.face, run.size, 1.0, 1.0);
      const int32_t ascender = static_cast<int32_t>(face->size->metrics.ascender >> 6);
      line.ascender = std::max(line.ascender, ascender);
      descender = std::max(descender, static_cast<int32_t>(face->size->metrics.height >> 6) - ascender);
      line.largest = std::max(line.largest, run.size);
      for (size_t i = 0; i < part.text.size();) {
        const uint32_t cp = NextCodePoint(part.text, &i);
        run.code_points.push_back(cp);
        // Loaded for its advance, not drawn. A character that fails to load adds no width but
        // stays in the run; Draw skips it when it fails there too.
        if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) width += face->glyph->advance.x >> 6;
      }
      line.runs.push_back(std::move(run));
    }
    // The two maxima may come from different runs: 22 above and 9 below beside 30 above and 5
    // below make a line of 39.
    line.height = line.ascender + descender;
    top += line.height;
    layout->width_ = std::max(layout->width_, width);
    layout->lines_.push_back(std::move(line));
  }
  // Runs refer to faces by number from here on, so the paths are no longer needed.
  fonts.index.clear();
  if (layout->width_ > 0) layout->height_ = top;
  else layout->width_ = 0;
  return layout;
}

// `rect` is in pixels of the scaled text, and its top left corner becomes the picture's first
// pixel.
void TextLayout::Draw(double sx, double sy, const PixelRect& rect, RgbaPicture* picture) {
  picture->width = static_cast<int32_t>(std::max<int64_t>(0, rect.width));
  picture->height = static_cast<int32_t>(std::max<int64_t>(0, rect.height));
  picture->pixels.assign(static_cast<size_t>(picture->width) * picture->height * 4, 0);
  // Uncovered pixels carry the colour outside any <font>, at alpha 0.
  for (size_t p = 0; p < picture->pixels.size(); p += 4) {
    picture->pixels[p] = static_cast<uint8_t>(rgb_ >> 16);
    picture->pixels[p + 1] = static_cast<uint8_t>(rgb_ >> 8);
    picture->pixels[p + 2] = static_cast<uint8_t>(rgb_);
  }
  if (rect.Empty() || width_ <= 0) return;
  // At the original scale the stored whole-pixel positions are used directly; otherwise line tops
  // are rounded down and baselines to the nearest pixel.
  const bool own = sx == 1.0 && sy == 1.0;
  const int64_t x_end = rect.x + rect.width;
  const int64_t y_end = rect.y + rect.height;
  for (const Line& line : lines_) {
    // How far a glyph's ink may reach past its line and its pen position.
    const int64_t reach = 2 * static_cast<int64_t>(std::ceil(line.largest * std::max(sx, sy))) + 2;
    const int64_t top = own ? line.top : static_cast<int64_t>(std::floor(line.top * sy));
    if (top + line.height * sy + reach <= rect.y) continue;
    // Tops do not decrease from line to line, so no later line can reach the rectangle either.
    if (top - reach >= y_end) break;
    const int64_t baseline = top + (own ? line.ascender : std::lround(line.ascender * sy));
    int64_t pen = 0;
    for (const Run& run : line.runs) {
      if (pen - reach >= x_end) break;
      FT_Face face = fonts_->Get(run.face, run.size, sx, sy);
      const uint8_t r = static_cast<uint8_t>(run.rgb >> 16);
      const uint8_t g = static_cast<uint8_t>(run.rgb >> 8);
      const uint8_t b = static_cast<uint8_t>(run.rgb);
      for (const uint32_t cp : run.code_points) {
        if (pen - reach >= x_end) break;
        const bool near = pen + reach > rect.x;
        // Glyphs left of the rectangle are loaded without rendering, since their advance still
        // moves the pen.
        if (FT_Load_Char(face, cp, near ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
        const FT_GlyphSlot glyph = face->glyph;
        if (near) {
          for (unsigned row = 0; row < glyph->bitmap.rows; ++row) {
            // bitmap_top counts upwards from the baseline: with the baseline at 22 and bitmap_top
            // 17, row 0 lands on y 5.
            const int64_t y = baseline - glyph->bitmap_top + static_cast<int64_t>(row);
            if (y < rect.y || y >= y_end) continue;
            // Rows are pitch bytes apart, which can be more than the glyph's width.
            const uint8_t* ink = glyph->bitmap.buffer + static_cast<ptrdiff_t>(row) * glyph->bitmap.pitch;
            uint8_t* out = picture->pixels.data() + static_cast<size_t>(y - rect.y) * picture->width * 4;
            for (unsigned col = 0; col < glyph->bitmap.width; ++col) {
              const int64_t x = pen + glyph->bitmap_left + static_cast<int64_t>(col);
              if (x < rect.x || x >= x_end) continue;
              uint8_t* p = out + static_cast<size_t>(x - rect.x) * 4;
              // Where glyphs overlap the more covering one gives the colour.
              if (ink[col] > p[3]) {
                p[0] = r;
                p[1] = g;
                p[2] = b;
                // Coverage becomes the alpha, and the colour is stored without being multiplied by
                // it.
                p[3] = ink[col];
              }
            }
          }
        }
        // Cut to whole pixels as in Make, so at scale 1 the pen follows the measured width.
        pen += glyph->advance.x >> 6;
      }
    }
  }
}

// Lists the faces that text really uses, in order of first use and without duplicates. The default
// font is left out, and so is a face whose tag encloses no text.
std::vector<std::string> TextFaces(const std::string& text) {
  std::vector<std::string> faces;
  for (const MarkupLine& line : Lines(text, Style{}))
    for (const MarkupRun& run : line)
      if (!run.style.face.empty() && !run.text.empty() &&
          std::find(faces.begin(), faces.end(), run.style.face) == faces.end())
        faces.push_back(run.style.face);
  return faces;
}

}  // namespace vorel
