/*
 * Turns the seix-only settings of a clip and of the output into one JSON object and applies such
 * an object back. ClipSettings and OutputSettings share key names with ReadClipSettings and
 * ReadOutputSettings, so a key renamed on one side must be renamed on the other. Reading goes
 * through small typed getters, which give a fallback instead of throwing on a missing key or a
 * wrong type. File sources pass through SourceForDocument on the way out and SourceFromDocument on
 * the way in.
 */
#include "tools/interchange/SeixSettings.h"

#include <cmath>

#include "tools/interchange/MediaPath.h"

namespace seix::interchange {

// Returns a reference into `j`, or to one static null when there is nothing, so `j` must outlive
// the result. The contains test has to come first, because operator[] on a const object must not
// be given a missing key.
const Json& Field(const Json& j, const char* key) {
  static const Json none;
  return j.is_object() && j.contains(key) ? j[key] : none;
}

int32_t Int(const Json& j, const char* key, int32_t fallback) {
  const Json& v = Field(j, key);
  if (!v.is_number()) return fallback;
  // The range is tested on the double, before the cast, so 3e9 gives the fallback instead of a
  // wrapped number; 2.5 rounds to 3.
  const double d = v.get<double>();
  return d < INT32_MIN || d > INT32_MAX ? fallback : static_cast<int32_t>(std::llround(d));
}
// Goes through Int and checks again, so 70000 yields the fallback rather than the 4464 a plain
// cast would leave.
uint16_t Int16(const Json& j, const char* key, uint16_t fallback) {
  const int32_t v = Int(j, key, fallback);
  return v < 0 || v > 65535 ? fallback : static_cast<uint16_t>(v);
}
double Number(const Json& j, const char* key, double fallback) {
  const Json& v = Field(j, key);
  return v.is_number() ? v.get<double>() : fallback;
}
bool Bool(const Json& j, const char* key, bool fallback) {
  const Json& v = Field(j, key);
  if (v.is_boolean()) return v.get<bool>();
  // Numbers count as flags too: 0 is false, anything else true.
  if (v.is_number()) return v.get<double>() != 0;
  return fallback;
}
std::string Text(const Json& j, const char* key) {
  const Json& v = Field(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}
namespace {

Json SoundJson(const Sound& s, const WriteContext& context) {
  return Json{{"source", SourceForDocument(s.source, context)}, {"importer", s.importer}, {"loop", s.loop}};
}

// Each parameter becomes a two-element array, which keeps repeated names, as an object keyed by
// name would not.
Json ParamsJson(const Params& params) {
  Json out = Json::array();
  for (const auto& [name, value] : params) out.push_back(Json::array({name, value}));
  return out;
}

Json EffectJson(const Effect& e) {
  return Json{{"name", e.name}, {"start", e.start}, {"duration", e.duration}, {"params", ParamsJson(e.params)}};
}

Sound SoundOf(const Json& j, const ReadContext& context) {
  if (!j.is_object()) return {};
  return {SourceFromDocument(Text(j, "source"), context), Text(j, "importer"), Bool(j, "loop", false)};
}
Params ParamsOf(const Json& j) {
  Params p;
  if (!j.is_array()) return p;
  for (const Json& pair : j)
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
      p.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  return p;
}
// Entries without a name are skipped. The default duration depends on the owner: ReadClipSettings
// passes -1 for a clip's effects and -2 for a watermark's.
std::vector<Effect> EffectsOf(const Json& j, int32_t default_duration) {
  std::vector<Effect> out;
  if (!j.is_array()) return out;
  for (const Json& e : j)
    if (e.is_object() && !Text(e, "name").empty())
      out.push_back({Text(e, "name"), Int(e, "start", 0), Int(e, "duration", default_duration), ParamsOf(Field(e, "params"))});
  return out;
}

}  // namespace

std::string SourceForDocument(const std::string& source, const WriteContext& context) {
  // A source with a scheme is no path to re-base and passes through whole, query included.
  if (source.empty() || source.find("://") != std::string::npos) return source;
  return PathForDocument(source, context.project_folder, context.document_folder) + QueryOf(source);
}

std::string SourceFromDocument(const std::string& source, const ReadContext& context) {
  if (source.empty()) return source;
  // The query is cut off by its length and put back once the path is resolved, so QueryOf must
  // return the tail of `source`.
  const std::string query = QueryOf(source);
  return SourceOfReference(source.substr(0, source.size() - query.size()), context.document_folder,
                           context.project_folder) +
         query;
}

Json ClipSettings(const Clip& c, const WriteContext& context) {
  Json s{{"source_importer", c.importer},
         {"query", QueryOf(c.source)},
         {"trim_start", c.trim_start},
         {"trim_end", c.trim_end},
         {"crop", {c.crop[0], c.crop[1], c.crop[2], c.crop[3]}},
         {"deinterlace", c.deinterlace},
         {"sound_scale", c.volume},
         {"audio_fadein", c.fade_in},
         {"audio_fadeout", c.fade_out},
         {"replace_audio", SoundJson(c.replace_audio, context)}};
  Json effects = Json::array();
  for (const Effect& e : c.effects) effects.push_back(EffectJson(e));
  s["video_effects"] = effects;
  Json marks = Json::array();
  for (const Watermark& w : c.watermarks) {
    Json effects_of = Json::array();
    for (const Effect& e : w.effects) effects_of.push_back(EffectJson(e));
    marks.push_back(Json{{"source", SourceForDocument(w.source, context)}, {"text", w.text}, {"start", w.start},
                         {"duration", w.duration}, {"watermark_item_offset", w.offset}, {"loop", w.loop},
                         {"x", w.x}, {"y", w.y}, {"xAlign", w.x_align}, {"yAlign", w.y_align},
                         {"width", w.width}, {"height", w.height}, {"zIndex", w.z_index},
                         {"video_effects", effects_of}});
  }
  s["watermarks"] = marks;
  return s;
}

// Set `c->source` before the call, since the query is appended to it; the trims in the object are
// not applied here. Importer, replacement sound and effects are replaced even when their keys are
// absent, while watermarks are added to those already there.
void ReadClipSettings(const Json& s, const ReadContext& context, Clip* c, Warnings& warnings, const std::string& what) {
  if (!s.is_object()) {
    warnings.Add(what + ": seix settings that are not an object ignored");
    return;
  }
  c->importer = Text(s, "source_importer");
  const std::string query = Text(s, "query");
  // A source that already has a '?' keeps its own query, so none is added twice.
  if (!query.empty() && query[0] == '?' && c->source.find('?') == std::string::npos) c->source += query;
  const Json& crop = Field(s, "crop");
  if (crop.is_array() && crop.size() == 4)
    for (int k = 0; k < 4; ++k) {
      // A side that is not a number becomes -1 and so takes the warning path; that side keeps its
      // former value.
      const double v = crop[k].is_number() ? crop[k].get<double>() : -1;
      if (v < 0 || v > 65535) warnings.Add(what + ": crop value outside 0..65535 ignored");
      else c->crop[k] = static_cast<uint16_t>(v);
    }
  c->deinterlace = Int(s, "deinterlace", c->deinterlace);
  c->volume = Number(s, "sound_scale", c->volume);
  c->fade_in = Int(s, "audio_fadein", c->fade_in);
  c->fade_out = Int(s, "audio_fadeout", c->fade_out);
  c->replace_audio = SoundOf(Field(s, "replace_audio"), context);
  c->effects = EffectsOf(Field(s, "video_effects"), -1);
  // A missing key gives null here, and a loop over null runs zero times.
  for (const Json& w : Field(s, "watermarks")) {
    // Only the key is required, so a watermark that has text and an empty source is still read.
    if (!w.is_object() || !w.contains("source")) continue;
    Watermark m;
    m.source = SourceFromDocument(Text(w, "source"), context);
    m.text = Text(w, "text");
    m.start = Int(w, "start", 0);
    m.duration = Int(w, "duration", -2);
    m.offset = Int(w, "watermark_item_offset", 0);
    m.loop = Bool(w, "loop", true);
    m.x = Int(w, "x", 0);
    m.y = Int(w, "y", 0);
    m.x_align = Int(w, "xAlign", 0);
    m.y_align = Int(w, "yAlign", 3);
    m.width = Int(w, "width", 65535);
    m.height = Int(w, "height", 65535);
    m.z_index = Int(w, "zIndex", -1);
    m.effects = EffectsOf(Field(w, "video_effects"), -2);
    c->watermarks.push_back(std::move(m));
  }
}

Json OutputSettings(const Output& o, const WriteContext& context) {
  return Json{{"mode", o.mode},           {"width", o.width},       {"height", o.height},
              {"pix_fmt", o.pix_fmt},     {"fps", o.fps},           {"samplerate", o.samplerate},
              {"channels", o.channels},   {"littlendian", o.littlendian}, {"sampleformat", o.sampleformat},
              {"replace_audio", SoundJson(o.replace_audio, context)}};
}

void ReadOutputSettings(const Json& j, const ReadContext& context, Output* o) {
  if (!j.is_object()) return;
  o->mode = Int(j, "mode", o->mode);
  // A mode outside 0..2 falls back to 0, video and audio.
  if (o->mode < 0 || o->mode > 2) o->mode = 0;
  o->width = Int16(j, "width", o->width);
  o->height = Int16(j, "height", o->height);
  o->pix_fmt = Int(j, "pix_fmt", o->pix_fmt);
  o->fps = Number(j, "fps", o->fps);
  o->samplerate = Int16(j, "samplerate", o->samplerate);
  o->channels = Int16(j, "channels", o->channels);
  o->littlendian = Bool(j, "littlendian", o->littlendian);
  o->sampleformat = Int(j, "sampleformat", o->sampleformat);
  o->replace_audio = SoundOf(Field(j, "replace_audio"), context);
}

}  // namespace seix::interchange
