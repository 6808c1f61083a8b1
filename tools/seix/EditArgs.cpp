/*
 * Turns the compact command-line texts for effects, watermarks, trims, crops and fades into
 * numbers and strings, raising UsageError on malformed input. Each parser cuts its text into
 * pieces, with SplitEscaped or SplitTimeRange, then hands them to small converters that check form
 * and range. ParseWatermark takes the free text off before it splits, so that colons in it
 * survive. WatermarkText later wraps that text in font markup built from the fields ParseWatermark
 * filled, and ParamArrays presents lists of names and values as C arrays.
 */
#include "tools/seix/EditArgs.h"

extern "C" {
#include <libavutil/parseutils.h>
}

#include <cstdio>

#include "tools/seix/Cli.h"
#include "tools/seix/KnownNames.h"
#include "tools/seix/TimeText.h"

namespace seix {

namespace {

// Fields between unescaped `sep`s, with "\<sep>" and "\\" unescaped.
std::vector<std::string> SplitEscaped(const std::string& text, char sep) {
  // Starts with one part, so even an empty text yields one empty string and callers may read
  // parts[0] unchecked. With ':' as separator, 'a\:b::c' gives 'a:b', '' and 'c'.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == sep || text[i + 1] == '\\')) {
      parts.back() += text[++i];
    } else if (c == sep) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Where ":text=" starts outside an escape, or npos.
size_t FindText(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Steps over the escaped character too, so the colon in '\:text=' does not match. In
    // 'logo.png:x=5:text=A:B' the result is 12, the colon before 'text'.
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text.compare(i, 6, ":text=") == 0) return i;
  }
  return std::string::npos;
}

int32_t Int(const std::string& text, const char* option, const std::string& what) {
  long long v = 0;
  // Read into a wider type and checked before narrowing: 2147483648 is refused instead of wrapping
  // to a negative number.
  if (!ParseInt(text, &v) || v < INT32_MIN || v > INT32_MAX)
    throw UsageError{std::string("--") + option + ": " + what + " wants an integer, not '" + text + "'"};
  return static_cast<int32_t>(v);
}

// A duration: a time, or "end" for -1.
int32_t Duration(const std::string& text, const char* option, const std::string& what) {
  return text == "end" ? -1 : TimeArgument(text, option, what);
}

// xAlign/yAlign by name or code.
int32_t Align(const std::string& text, const char* option, bool horizontal) {
  const char* low = horizontal ? "left" : "top";
  const char* high = horizontal ? "right" : "bottom";
  if (text == low) return 0;
  if (text == "center" || text == "centre") return 2;
  if (text == high) return 3;
  long long v = 0;
  if (ParseInt(text, &v) && v >= 0 && v <= 3) return static_cast<int32_t>(v);
  throw UsageError{std::string("--") + option + ": " + (horizontal ? "xAlign" : "yAlign") + " wants " + low +
                   ", center or " + high + " (or 0..3), not '" + text + "'"};
}

std::string Attribute(const std::string& value) {
  std::string out;
  // One pass over the input, so the ampersand of an entity just added is not escaped again. A bare
  // quote in a font path would end the attribute early.
  for (char c : value) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

}  // namespace

// Stores pointers into the caller's strings and copies no text: both vectors must outlive this
// object and stay unchanged while it is used. The closing null marks the end, so two names make
// three entries.
ParamArrays::ParamArrays(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  for (const std::string& n : names) names_.push_back(n.c_str());
  for (const std::string& v : values) values_.push_back(v.c_str());
  names_.push_back(nullptr);
  values_.push_back(nullptr);
}

EffectArgument ParseEffect(const std::string& text, const char* option, int32_t default_duration) {
  EffectArgument e;
  e.duration = default_duration;
  // 'blur@2s,500ms:radius=5' splits into 'blur@2s,500ms' and 'radius=5', and ends as start 2000,
  // duration 500 and one parameter. Splitting at colons first keeps an '@' in a parameter value
  // out of the timing search.
  std::vector<std::string> parts = SplitEscaped(text, ':');
  std::string head = parts[0];
  const size_t at = head.find('@');
  if (at != std::string::npos) {
    const std::vector<std::string> timing = SplitEscaped(head.substr(at + 1), ',');
    if (timing.size() > 2) throw UsageError{std::string("--") + option + ": timing is @START[,DURATION]"};
    e.start = TimeArgument(timing[0], option, "the start");
    if (timing.size() == 2) e.duration = Duration(timing[1], option, "the duration");
    head.resize(at);
  }
  if (head.empty()) throw UsageError{std::string("--") + option + " needs an effect name"};
  e.name = head;
  for (size_t i = 1; i < parts.size(); ++i) {
    // The first '=' divides, so a value may hold further ones or be empty, while an empty name is
    // refused. Names and values are pushed in pairs and so stay aligned by index.
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError{std::string("--") + option + ": parameter '" + parts[i] + "' is not NAME=VALUE"};
    e.names.push_back(parts[i].substr(0, eq));
    e.values.push_back(parts[i].substr(eq + 1));
  }
  return e;
}

WatermarkArgument ParseWatermark(const std::string& text, const char* option) {
  WatermarkArgument w;
  std::string rest = text;
  // The marker ':text=', 6 characters long, and what follows it leave rest before the split. An
  // empty TEXT counts as none given, so it cannot stand in for a missing source.
  const size_t text_at = FindText(rest);
  if (text_at != std::string::npos) {
    w.text = rest.substr(text_at + 6);
    rest.resize(text_at);
  }
  const std::vector<std::string> parts = SplitEscaped(rest, ':');
  w.source = parts[0];
  if (w.source.empty() && w.text.empty())
    throw UsageError{std::string("--") + option + " needs a source (or :text=TEXT for a text watermark)"};
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos) throw UsageError{std::string("--") + option + ": '" + parts[i] + "' is not KEY=VALUE"};
    const std::string key = parts[i].substr(0, eq);
    const std::string value = parts[i].substr(eq + 1);
    // Keys not given keep the defaults set in WatermarkArgument, and a repeated key overwrites its
    // earlier value.
    AVBased::WatermarkInfo& info = w.info;
    if (key == "x") info.x = static_cast<int16_t>(Int(value, option, key));
    else if (key == "y") info.y = static_cast<int16_t>(Int(value, option, key));
    else if (key == "xAlign") info.xAlign = Align(value, option, true);
    else if (key == "yAlign") info.yAlign = Align(value, option, false);
    else if (key == "width") info.width = static_cast<uint16_t>(Int(value, option, key));
    else if (key == "height") info.height = static_cast<uint16_t>(Int(value, option, key));
    else if (key == "start") info.start = TimeArgument(value, option, key);
    else if (key == "duration") info.duration = Duration(value, option, key);
    else if (key == "offset") info.watermark_item_offset = TimeArgument(value, option, key);
    else if (key == "zIndex") info.zIndex = Int(value, option, key);
    else if (key == "loop") info.loop = Int(value, option, key) != 0 ? 1 : 0;
    else if (key == "fontsize") {
      w.font_size = Int(value, option, key);
      // The lower bound also keeps 0 free to mean that no size was given.
      if (w.font_size < 4 || w.font_size > 512) throw UsageError{std::string("--") + option + ": fontsize wants 4..512 pixels"};
    } else if (key == "color") {
      uint8_t rgba[4] = {};
      if (av_parse_color(rgba, value.c_str(), -1, nullptr) < 0)
        throw UsageError{std::string("--") + option + ": color wants #RRGGBB or a colour name, not '" + value + "'"};
      // Room for '#', six digits and the terminating null. Alpha is dropped, and a name is stored
      // as digits: 'red' becomes '#ff0000'.
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", rgba[0], rgba[1], rgba[2]);
      w.color = hex;
    } else if (key == "font") {
      if (value.empty()) throw UsageError{std::string("--") + option + ": font wants a TrueType file"};
      w.font = value;
    } else {
      // 'text' is listed for the hint and the message only, since FindText has already taken it
      // off.
      static const std::vector<std::string> keys = {"x",     "y",       "xAlign", "yAlign",   "width", "height",
                                                    "start", "duration", "offset", "zIndex",  "loop",  "fontsize",
                                                    "color", "font",     "text"};
      const std::string near = NearestName(key, keys);
      std::string all;
      for (const std::string& k : keys) all += (all.empty() ? "" : " ") + k;
      throw UsageError{std::string("--") + option + ": unknown key '" + key + "'" +
                       (near.empty() ? "" : "; did you mean '" + near + "'?") + " (" + all + ")"};
    }
  }
  // Checked after the loop because keys come in any order; 'logo.png:fontsize=48' has a style but
  // no text to apply it to.
  if ((w.font_size != 0 || !w.color.empty() || !w.font.empty()) && w.text.empty())
    throw UsageError{std::string("--") + option + ": fontsize, color and font style a text; give :text=TEXT last"};
  return w;
}

std::string WatermarkText(const WatermarkArgument& w) {
  if (w.font_size == 0 && w.color.empty() && w.font.empty()) return w.text;
  std::string tag = "<font";
  if (w.font_size != 0) tag += " size=\"" + std::to_string(w.font_size) + "\"";
  if (!w.color.empty()) tag += " color=\"" + w.color + "\"";
  // Only the face needs escaping: the size is a number, and ParseWatermark rebuilt the colour from
  // hex digits.
  if (!w.font.empty()) tag += " face=\"" + Attribute(w.font) + "\"";
  return tag + ">" + w.text + "</font>";
}

// An empty START gives 0, an empty END or 'end' gives -1, and 'end' as START is refused. *start is
// written before END is converted, so a failure there leaves *start changed.
void ParseTrim(const std::string& text, int32_t* start, int32_t* end) {
  std::string a, b;
  if (!SplitTimeRange(text, IsTimeOrEnd, &a, &b) || a == "end")
    throw UsageError{"--trim wants START:END or START..END (END 'end' = to the end of the media); times are " +
                     std::string(kTimeForms) + "; not '" + text + "'"};
  *start = a.empty() ? 0 : TimeArgument(a, "trim", "the start");
  *end = b.empty() || b == "end" ? -1 : TimeArgument(b, "trim", "the end");
}

void ParseCrop(const std::string& text, uint16_t out[4]) {
  const std::vector<std::string> parts = SplitEscaped(text, ':');
  if (parts.size() != 4) throw UsageError{"--crop wants LEFT:TOP:RIGHT:BOTTOM in pixels, not '" + text + "'"};
  for (int i = 0; i < 4; ++i) {
    // Int returns 32 bits, so the range is tested before the cast: 70000 is refused and does not
    // wrap to 4464.
    const int32_t v = Int(parts[i], "crop", "each margin");
    if (v < 0 || v > 65535) throw UsageError{"--crop margins are 0..65535"};
    out[i] = static_cast<uint16_t>(v);
  }
}

void ParseFade(const std::string& text, int32_t* in, int32_t* out) {
  std::string a, b;
  auto is_time = [](std::string_view t) { return ParseTimeMs(t).has_value(); };
  if (!SplitTimeRange(text, is_time, &a, &b))
    throw UsageError{"--fade wants IN:OUT or IN..OUT; times are " + std::string(kTimeForms) + "; not '" + text + "'"};
  *in = TimeArgument(a, "fade", "the fade-in");
  *out = TimeArgument(b, "fade", "the fade-out");
}

}  // namespace seix
