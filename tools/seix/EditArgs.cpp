#include "tools/seix/EditArgs.h"

#include "tools/seix/Cli.h"

namespace seix {

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

int32_t Int(const std::string& text, const char* option, const std::string& what) {
  long long v = 0;
  if (!ParseInt(text, &v) || v < INT32_MIN || v > INT32_MAX)
    throw UsageError{std::string("--") + option + ": " + what + " wants an integer, not '" + text + "'"};
  return static_cast<int32_t>(v);
}

}  // namespace

ParamArrays::ParamArrays(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  for (const std::string& n : names) names_.push_back(n.c_str());
  for (const std::string& v : values) values_.push_back(v.c_str());
  names_.push_back(nullptr);
  values_.push_back(nullptr);
}

EffectSpec ParseEffect(const std::string& text, const char* option, int32_t default_duration) {
  EffectSpec e;
  e.duration = default_duration;
  std::vector<std::string> parts = Split(text, ':');
  std::string head = parts[0];
  const size_t at = head.find('@');
  if (at != std::string::npos) {
    const std::vector<std::string> timing = Split(head.substr(at + 1), ',');
    if (timing.size() > 2) throw UsageError{std::string("--") + option + ": timing is @START[,DURATION]"};
    e.start = Int(timing[0], option, "the start");
    if (timing.size() == 2) e.duration = Int(timing[1], option, "the duration");
    head.resize(at);
  }
  if (head.empty()) throw UsageError{std::string("--") + option + " needs an effect name"};
  e.name = head;
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError{std::string("--") + option + ": parameter '" + parts[i] + "' is not NAME=VALUE"};
    e.names.push_back(parts[i].substr(0, eq));
    e.values.push_back(parts[i].substr(eq + 1));
  }
  return e;
}

WatermarkSpec ParseWatermark(const std::string& text, const char* option) {
  WatermarkSpec w;
  std::string rest = text;
  const size_t text_at = rest.find(":text=");
  if (text_at != std::string::npos) {
    w.text = rest.substr(text_at + 6);
    rest.resize(text_at);
  }
  const std::vector<std::string> parts = Split(rest, ':');
  w.source = parts[0];
  if (w.source.empty() && w.text.empty())
    throw UsageError{std::string("--") + option + " needs a source (or :text=TEXT for a text watermark)"};
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos) throw UsageError{std::string("--") + option + ": '" + parts[i] + "' is not KEY=VALUE"};
    const std::string key = parts[i].substr(0, eq);
    const int32_t v = Int(parts[i].substr(eq + 1), option, key);
    AVBased::WatermarkInfo& info = w.info;
    if (key == "x") info.x = static_cast<int16_t>(v);
    else if (key == "y") info.y = static_cast<int16_t>(v);
    else if (key == "xAlign") info.xAlign = v;
    else if (key == "yAlign") info.yAlign = v;
    else if (key == "width") info.width = static_cast<uint16_t>(v);
    else if (key == "height") info.height = static_cast<uint16_t>(v);
    else if (key == "start") info.start = v;
    else if (key == "duration") info.duration = v;
    else if (key == "offset") info.watermark_item_offset = v;
    else if (key == "zIndex") info.zIndex = v;
    else if (key == "loop") info.loop = v != 0 ? 1 : 0;
    else
      throw UsageError{std::string("--") + option + ": unknown key '" + key +
                       "' (x y xAlign yAlign width height start duration offset zIndex loop text)"};
  }
  return w;
}

void ParseTrim(const std::string& text, int32_t* start, int32_t* end) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != 2) throw UsageError{"--trim wants START:END in ms (END may be 'end'), not '" + text + "'"};
  *start = parts[0].empty() ? 0 : Int(parts[0], "trim", "the start");
  *end = parts[1].empty() || parts[1] == "end" ? -1 : Int(parts[1], "trim", "the end");
}

void ParseCrop(const std::string& text, uint16_t out[4]) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != 4) throw UsageError{"--crop wants LEFT:TOP:RIGHT:BOTTOM in pixels, not '" + text + "'"};
  for (int i = 0; i < 4; ++i) {
    const int32_t v = Int(parts[i], "crop", "each margin");
    if (v < 0 || v > 65535) throw UsageError{"--crop margins are 0..65535"};
    out[i] = static_cast<uint16_t>(v);
  }
}

void ParseFade(const std::string& text, int32_t* in, int32_t* out) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != 2) throw UsageError{"--fade wants IN:OUT in ms, not '" + text + "'"};
  *in = Int(parts[0], "fade", "the fade-in");
  *out = Int(parts[1], "fade", "the fade-out");
}

}  // namespace seix
