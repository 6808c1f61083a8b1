// OpenTimelineIO's JSON: a Timeline of a Stack of Tracks of Clips and Gaps.
//
//   Timeline.1 ── tracks: Stack.1 ──┬── Track.1 "V1" (Video): Clip.2 Clip.2 ...
//                                   └── Track.1 "A1" (Audio): the same clips' sound
//
// Times are RationalTime {value, rate}; we write them at the timeline's rate
// with the exact fractional value (1013 ms at 25 fps is 25.325), so nothing
// is rounded. Everything OTIO has no field for goes under metadata "seix".
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "tools/interchange/Format.h"
#include "tools/interchange/FrameTime.h"
#include "tools/interchange/MediaPath.h"
#include "tools/interchange/SeixSettings.h"
#include "tools/seix/Session.h"

namespace seix::interchange {

namespace {


// ---------------------------------------------------------------- writing

Json Time(int64_t ms, double rate) {
  // The fraction stays in the value because Ms, on the reading side, multiplies back and rounds to
  // whole milliseconds: 40 ms at 30 fps is written as 1.2 and comes back as 40.
  return Json{{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate}, {"value", static_cast<double>(ms) * rate / 1000.0}};
}

// Takes a start and a length, not a start and an end. The stretch from 2000 to 5000 ms at 25 fps
// is Range(2000, 3000, 25): start_time 50, duration 75.
Json Range(int64_t start_ms, int64_t duration_ms, double rate) {
  return Json{{"OTIO_SCHEMA", "TimeRange.1"}, {"duration", Time(duration_ms, rate)}, {"start_time", Time(start_ms, rate)}};
}

// A path starting with '/' goes through FileUrl; whatever else PathForDocument returns, an empty
// path included, becomes the target_url unchanged.
Json Reference(const Clip& c, const WriteContext& context, double rate) {
  const std::string path = PathForDocument(c.source, context.project_folder, context.document_folder);
  const bool absolute = !path.empty() && path[0] == '/';
  Json ref{{"OTIO_SCHEMA", "ExternalReference.1"},
           {"metadata", Json::object()},
           {"name", BaseName(path)},
           {"available_range", nullptr},
           {"available_image_bounds", nullptr},
           {"target_url", absolute ? FileUrl(path) : path}};
  // A media_duration of 0 leaves available_range null: the length is not known. The range starts
  // at 0 because ClipOf takes start plus duration as the media's end, so 10000 ms is read back as
  // 10000.
  if (c.media_duration > 0) ref["available_range"] = Range(0, c.media_duration, rate);
  return ref;
}

// The fields that clips, tracks and the stack have in common; callers add what their schema needs
// beyond them. Tracks and the stack keep the null source_range, which stands for their whole
// extent, while WriteOtio replaces it for clips.
Json Item(const char* schema, const std::string& name) {
  return Json{{"OTIO_SCHEMA", schema}, {"metadata", Json::object()}, {"name", name}, {"source_range", nullptr},
              {"effects", Json::array()}, {"markers", Json::array()}, {"enabled", true}};
}

Json TrackJson(const char* name, const char* kind) {
  Json t = Item("Track.1", name);
  t["children"] = Json::array();
  // Read picks its tracks by this value and not by their name.
  t["kind"] = kind;
  return t;
}

}  // namespace

// Walks the clips once and fills both tracks side by side, then puts into the stack those that
// output.mode calls for: 0 is picture and sound, 1 picture only, 2 sound only. Trouble with a
// single source becomes a warning, and the clip is written all the same.
std::string WriteOtio(const Timeline& t, const WriteContext& context, Warnings& warnings) {
  // With no rate known, 1000 makes a RationalTime's value the plain number of milliseconds.
  const double rate = t.rate.num > 0 ? t.rate.value() : 1000.0;
  const Output& o = t.output;
  const Json settings = OutputSettings(o, context);
  Json video = TrackJson("V1", "Video"), audio = TrackJson("A1", "Audio");
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const Clip& c = t.clips[i];
    if (!c.source.empty() && c.source.find("://") != std::string::npos)
      warnings.Add("item " + std::to_string(i) + ": source '" + c.source + "' is not a file; written as its URL");
    const int32_t length = PlayedMs(c);
    if (length <= 0 && !c.usable)
      warnings.Add("item " + std::to_string(i) + ": media '" + c.source +
                   "' could not be opened and plays to its end; written with no length");
    Json clip = Item("Clip.2", c.name.empty() ? BaseName(c.source) : c.name);
    clip["metadata"]["seix"] = ClipSettings(c, context);
    clip["source_range"] = Range(c.trim_start, length, rate);
    // This key and active_media_reference_key must agree: Lay and ClipOf look the reference up by
    // it and find none if they differ.
    clip["media_references"] = Json{{"DEFAULT_MEDIA", Reference(c, context, rate)}};
    clip["active_media_reference_key"] = "DEFAULT_MEDIA";
    // The sound of the same stretch of the same media, for tools that read tracks.
    Json sound = Item("Clip.2", clip["name"].get<std::string>());
    // Copied rather than worked out again: Read pairs a sound with its picture by equal position,
    // length, start and source. If one of them differed, the item would count as silent when read
    // back.
    sound["source_range"] = clip["source_range"];
    sound["media_references"] = clip["media_references"];
    sound["active_media_reference_key"] = "DEFAULT_MEDIA";
    // With mode 2 no video track is written and Read takes the audio track as the main one, so the
    // clip settings have to sit on the sound. Otherwise the video clip alone carries them.
    if (o.mode == 2) {
      sound["metadata"]["seix"] = clip["metadata"]["seix"];
      audio["children"].push_back(sound);
    } else {
      video["children"].push_back(clip);
      if (o.mode == 0) audio["children"].push_back(sound);
    }
  }
  Json stack = Item("Stack.1", "tracks");
  stack["children"] = Json::array();
  // A track the mode excludes is left out entirely, since Read tells the mode from which tracks
  // exist. A timeline without clips still gets its empty track, because Read throws when it finds
  // neither kind.
  if (o.mode != 2) stack["children"].push_back(video);
  if (o.mode != 1) stack["children"].push_back(audio);
  Json timeline{{"OTIO_SCHEMA", "Timeline.1"},
                {"metadata", Json{{"seix", settings}}},
                {"name", t.name},
                {"global_start_time", nullptr},
                {"tracks", stack}};
  return timeline.dump(4) + "\n";
}

// ---------------------------------------------------------------- reading

namespace {

// A schema label in two parts: "Clip.2" gives name "Clip" and version 2. An empty name means there
// was no usable label.
struct SchemaName {
  std::string name;
  int version = 0;
};

SchemaName SchemaOf(const Json& j) {
  SchemaName s;
  // Accepts any JSON value, null and arrays included, so callers can pass an element before they
  // know what it is.
  if (!j.is_object() || !j.contains("OTIO_SCHEMA") || !j["OTIO_SCHEMA"].is_string()) return s;
  const std::string text = j["OTIO_SCHEMA"].get<std::string>();
  // Without a dot, substr(0, npos) keeps the whole text as the name, and the version stays 0.
  const size_t dot = text.rfind('.');
  s.name = text.substr(0, dot);
  if (dot != std::string::npos) s.version = std::atoi(text.c_str() + dot + 1);
  return s;
}

// Turns one parsed document into a Timeline. Read chooses the tracks, Lay puts a track's children
// on a time axis, and ClipOf fills a Clip from a placed one; times pass through RangeMs and Ms.
// Content seix has no place for is dropped with a warning, while a structure that can't be read
// throws. The context and the warnings are held by reference and must outlive the reader.
class Reader {
 public:
  Reader(const ReadContext& context, Warnings& warnings) : context_(context), warnings_(warnings) {}

  Timeline Read(const Json& root);

 private:
  struct Placed {  // a clip of a track and where it lies on it, ms
    // Points into the parsed document, so a Placed is valid only while that Json lives unchanged;
    // ReadOtio keeps it alive for the whole read.
    const Json* clip;
    int64_t at;
    int64_t length;
  };

  void Warn(const std::string& line) { warnings_.Add(line); }
  void CheckFields(const Json& j, const std::string& what, std::initializer_list<const char*> extra);
  void Version(const SchemaName& s, int newest, const std::string& what);
  int64_t Ms(const Json& time, const std::string& what);
  bool RangeMs(const Json& range, int64_t* start, int64_t* duration, const std::string& what);
  std::vector<Placed> Lay(const Json& track, const std::string& track_name, bool report);
  bool ClipOf(const Json& clip, const std::string& what, Clip* out);

  const ReadContext& context_;
  Warnings& warnings_;
  // Rate of the first RationalTime that Ms converts, 0 until then; later rates don't change it.
  // Read falls back on it when neither seix settings nor the context give a frame rate.
  double first_rate_ = 0;
};

// Gives an empty string when the name is missing, null or not a string. contains() is false on a
// non-object, so any element may be passed.
std::string NameOf(const Json& j) {
  return j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>() : std::string();
}

// Reports only, and changes nothing in the result. The common set holds fields that any item may
// carry, extra those of one schema; a field newly read elsewhere must join one of them, or it is
// still reported as ignored.
void Reader::CheckFields(const Json& j, const std::string& what, std::initializer_list<const char*> extra) {
  static const std::set<std::string> common = {"OTIO_SCHEMA", "name", "metadata", "source_range", "effects",
                                               "markers", "enabled", "color"};
  for (const auto& [key, value] : j.items()) {
    if (common.count(key) != 0) continue;
    bool known = false;
    for (const char* e : extra) known = known || key == e;
    if (!known) Warn(what + ": unknown field '" + key + "' ignored");
  }
}

// A newer schema is no error: "Clip.3" is reported and then read as if it were Clip.2. Older
// versions, and labels without a number (version 0), pass silently.
void Reader::Version(const SchemaName& s, int newest, const std::string& what) {
  if (s.version > newest)
    Warn(what + ": " + s.name + "." + std::to_string(s.version) + " is newer than this reader knows (" + s.name + "." +
         std::to_string(newest) + "); read as that");
}

// Reverses Time and rounds to the nearest millisecond: 25.325 at rate 25 is 25.325 * 1000 / 25 =
// 1013. Each time carries its own rate, so rates may differ within one document.
int64_t Reader::Ms(const Json& time, const std::string& what) {
  const double rate = Number(time, "rate", 0), value = Number(time, "value", 0);
  // A missing rate reads as 0 and ends here too, before it could become a divisor.
  if (!(rate > 0)) throw ToolError(what + ": a RationalTime without a positive rate");
  if (first_rate_ == 0) first_rate_ = rate;
  const double ms = value * 1000.0 / rate;
  // Runs before llround, whose result is unspecified for infinite or too large input. A value of
  // 1e306, for example, overflows to infinity when multiplied by 1000.
  if (!std::isfinite(ms) || std::fabs(ms) > INT32_MAX) throw ToolError(what + ": a time out of range");
  return std::llround(ms);
}

// Returns false and leaves both outputs untouched when there is no range object, such as a null
// source_range; callers preset their defaults and rely on that. An object with only one of the two
// fields throws instead.
bool Reader::RangeMs(const Json& range, int64_t* start, int64_t* duration, const std::string& what) {
  if (!range.is_object()) return false;
  if (!range.contains("start_time") || !range.contains("duration"))
    throw ToolError(what + ": a TimeRange without start_time or duration");
  *start = Ms(range["start_time"], what);
  *duration = Ms(range["duration"], what);
  return true;
}

// Runs a clock along the track's children and notes each clip with its start on it. The report
// flag is set for the main track alone; the others are laid out just to be counted or matched,
// without a warning for each element. A malformed time throws either way.
std::vector<Reader::Placed> Reader::Lay(const Json& track, const std::string& track_name, bool report) {
  std::vector<Placed> placed;
  int64_t at = 0;
  if (!track.contains("children") || !track["children"].is_array()) return placed;
  for (const Json& child : track["children"]) {
    const SchemaName s = SchemaOf(child);
    const std::string name = NameOf(child);
    const std::string what = "track " + track_name + ": " + (s.name.empty() ? "element" : s.name) +
                             (name.empty() ? "" : " '" + name + "'");
    int64_t start = 0, duration = 0;
    // A transition overlaps its neighbours and takes no time of its own on an OTIO track, so the
    // clock stands still.
    if (s.name == "Transition") {
      if (report) Warn(what + " at " + FormatTimecode(at) + ": transition not carried over; played as a cut");
      continue;
    }
    const bool ranged = child.is_object() && RangeMs(Field(child, "source_range"), &start, &duration, what);
    if (s.name == "Gap") {
      if (report) {
        CheckFields(child, what, {});
        Warn(what + " at " + FormatTimecode(at) + ": gap of " + std::to_string(duration) +
             " ms not carried over; what follows plays that much earlier");
      }
      // The clock counts the gap although it is dropped, so that positions stay those of the
      // document and sounds still line up with pictures. After a 4000 ms clip and a 1000 ms gap,
      // the next clip is at 5000 here but plays from 4000 in seix.
      at += duration;
      continue;
    }
    if (s.name == "Clip") {
      if (!ranged) {
        // No source_range: the media's available range.
        const Json* ref = nullptr;
        // Clip.2 keeps several references under keys, the older form a single media_reference. The
        // contains() test has to come first, because operator[] on a const Json must not be given
        // a missing key.
        if (child.contains("media_references") && child["media_references"].is_object()) {
          const std::string key = child.value("active_media_reference_key", std::string("DEFAULT_MEDIA"));
          if (child["media_references"].contains(key)) ref = &child["media_references"][key];
        } else if (child.contains("media_reference")) {
          ref = &child["media_reference"];
        }
        if (ref != nullptr && ref->is_object()) RangeMs(Field(*ref, "available_range"), &start, &duration, what);
      }
      // Placed even when neither range was found; its length is then 0.
      placed.push_back({&child, at, duration});
      at += duration;
      continue;
    }
    if (report) {
      if (s.name == "Stack" || s.name == "Track" || s.name == "Timeline")
        Warn(what + " at " + FormatTimecode(at) + ": nested sequence not carried over");
      else
        Warn(what + " at " + FormatTimecode(at) + ": " + (s.name.empty() ? "an object without OTIO_SCHEMA" : "unknown schema " + s.name) +
             ", not carried over");
    }
    // A dropped element still uses up the time of its source_range, or none if it has no range, so
    // later clips keep their place.
    at += duration;
  }
  return placed;
}

// Fills the clip from its reference, metadata and name, and returns false if it is to be dropped:
// when disabled, or when its reference is neither external nor missing. The clip may be partly
// filled by then. The caller must set trim_start and trim_end beforehand, since the last step
// compares trim_end with the media's end.
bool Reader::ClipOf(const Json& clip, const std::string& what, Clip* c) {
  const SchemaName s = SchemaOf(clip);
  Version(s, 2, what);
  CheckFields(clip, what, {"media_reference", "media_references", "active_media_reference_key"});
  if (!Bool(clip, "enabled", true)) {
    Warn(what + ": disabled clip not carried over");
    return false;
  }
  // Must choose the same reference as Lay does, or the length and the file of a clip could come
  // from different media.
  const Json* ref = nullptr;
  if (clip.contains("media_references") && clip["media_references"].is_object()) {
    const std::string key = clip.value("active_media_reference_key", std::string("DEFAULT_MEDIA"));
    if (clip["media_references"].contains(key)) ref = &clip["media_references"][key];
  } else if (clip.contains("media_reference")) {
    ref = &clip["media_reference"];
  }
  c->name = NameOf(clip);
  const SchemaName r = ref != nullptr ? SchemaOf(*ref) : SchemaName{};
  if (r.name == "ExternalReference") {
    CheckFields(*ref, what + " reference", {"target_url", "available_range", "available_image_bounds"});
    const std::string url = Text(*ref, "target_url");
    bool foreign = false;
    c->source = SourceOfReference(url, context_.document_folder, context_.project_folder, &foreign);
    if (foreign) Warn(what + ": target_url '" + url + "' is not a local file; kept as written");
    int64_t start = 0, duration = 0;
    // Stores the end of the available range, not its length: a start of 1000 and a duration of
    // 9000 give 10000, which can then be compared with trim_end.
    if (RangeMs(Field(*ref, "available_range"), &start, &duration, what)) c->media_duration = static_cast<int32_t>(start + duration);
  } else if (r.name == "MissingReference" || ref == nullptr || ref->is_null()) {
    c->source = c->name;
    Warn(what + ": no media reference (MissingReference); its source is its name '" + c->name + "'");
  } else {
    Warn(what + ": " + (r.name.empty() ? std::string("media reference") : r.name) + " not carried over (seix plays files)");
    return false;
  }
  if (clip.contains("effects") && clip["effects"].is_array())
    for (const Json& e : clip["effects"]) {
      // Effects in OTIO's own list are only reported; nothing from here reaches the clip.
      const SchemaName es = SchemaOf(e);
      if (es.name == "LinearTimeWarp" || es.name == "FreezeFrame")
        Warn(what + ": speed change (" + es.name + ") not carried over; played at normal speed");
      else
        Warn(what + ": effect '" + (Text(e, "effect_name").empty() ? es.name : Text(e, "effect_name")) + "' not carried over");
    }
  if (clip.contains("markers") && clip["markers"].is_array() && !clip["markers"].empty())
    Warn(what + ": " + std::to_string(clip["markers"].size()) + " marker(s) not carried over");
  if (clip.contains("metadata") && clip["metadata"].is_object() && clip["metadata"].contains("seix")) {
    const Json& seix = clip["metadata"]["seix"];
    // Comes after the trims and media_duration are set, as the check below needs them. With a
    // stored trim_end of -1 and media of 10000 ms, a clip ending at 10000 gets -1 again, while one
    // cut to 8000 in another tool keeps 8000.
    ReadClipSettings(seix, context_, c, warnings_, what);
    // "To the media's end" while the clip still ends there (or nothing says where that is).
    if (Int(seix, "trim_end", 0) == -1 && (c->media_duration == 0 || c->trim_end == c->media_duration)) c->trim_end = -1;
  }
  return true;
}

// Finds the timeline, sorts its tracks, lays out the main one, pairs its clips with sounds, and
// settles mode, frame rate and rate last, since these depend on what was found. Throws if there is
// no timeline, no Stack, or no video or audio track.
Timeline Reader::Read(const Json& root) {
  const Json* timeline = &root;
  SchemaName s = SchemaOf(root);
  if (s.name == "SerializableCollection") {
    timeline = nullptr;
    for (const Json& child : Field(root, "children")) {
      if (SchemaOf(child).name != "Timeline") continue;
      if (timeline == nullptr) timeline = &child;
      else Warn("timeline '" + NameOf(child) + "' not carried over: only the first timeline of a collection is read");
    }
    if (timeline == nullptr) throw ToolError("the collection holds no Timeline");
    // The label read so far was the collection's; the checks below need the timeline's own.
    s = SchemaOf(*timeline);
  }
  if (s.name != "Timeline") throw ToolError("not an OpenTimelineIO timeline (OTIO_SCHEMA " + (s.name.empty() ? std::string("missing") : s.name) + ")");
  Version(s, 1, "timeline");
  Timeline t;
  t.name = NameOf(*timeline);
  for (const auto& [key, value] : timeline->items())
    if (key != "OTIO_SCHEMA" && key != "name" && key != "metadata" && key != "global_start_time" && key != "tracks" &&
        key != "canvas_size")
      Warn("timeline: unknown field '" + key + "' ignored");
  const Json* settings = nullptr;
  if (timeline->contains("metadata") && (*timeline)["metadata"].is_object() && (*timeline)["metadata"].contains("seix"))
    settings = &(*timeline)["metadata"]["seix"];
  const Json& stack = Field(*timeline, "tracks");
  if (SchemaOf(stack).name != "Stack") throw ToolError("the timeline's tracks are not a Stack");
  const Json* video = nullptr;
  const Json* audio = nullptr;
  std::vector<const Json*> others;
  for (const Json& track : Field(stack, "children")) {
    const SchemaName ts = SchemaOf(track);
    if (ts.name != "Track") {
      Warn("stack: " + (ts.name.empty() ? std::string("element") : ts.name) + " '" + NameOf(track) + "' not carried over");
      continue;
    }
    Version(ts, 1, "track " + NameOf(track));
    const std::string kind = Text(track, "kind");
    // The first track of each kind wins. With V1, V2, A1, A2 in the stack, V1 and A1 are used, and
    // V2 and A2 go to others, as does a track of any other kind.
    if (kind == "Video" && video == nullptr) video = &track;
    else if (kind == "Audio" && audio == nullptr) audio = &track;
    else others.push_back(&track);
  }
  for (const Json* track : others) {
    const auto clips = Lay(*track, NameOf(*track), false);
    Warn("track " + NameOf(*track) + " (" + Text(*track, "kind") + ", " + std::to_string(clips.size()) +
         " clips) not carried over: seix plays one track");
  }
  // A document with sound alone has its audio track read as the main one, and ends up with mode 2.
  const Json* main = video != nullptr ? video : audio;
  if (main == nullptr) throw ToolError("the timeline has no video or audio track");
  const std::vector<Placed> clips = Lay(*main, NameOf(*main), true);
  std::vector<Placed> sounds;
  if (video != nullptr && audio != nullptr) sounds = Lay(*audio, NameOf(*audio), false);
  std::vector<bool> sound_used(sounds.size(), false);
  // Grows in step with t.clips, not with the placed clips: a clip that ClipOf rejects adds to
  // neither, so the same index fits both.
  std::vector<bool> silent;  // per item: the audio track has no sound for it
  bool any_sound = false;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Placed& p = clips[i];
    const std::string what = "track " + NameOf(*main) + ": clip '" + NameOf(*p.clip) + "' at " + FormatTimecode(p.at);
    Clip c;
    // Without a source_range, the length found by Lay stands and the clip begins at 0. trim_end is
    // a position in the media, not a length: a start of 2000 and a duration of 3000 end at 5000.
    int64_t start = 0, duration = p.length;
    if (!RangeMs(Field(*p.clip, "source_range"), &start, &duration, what)) start = 0;
    c.trim_start = static_cast<int32_t>(start);
    c.trim_end = static_cast<int32_t>(start + duration);
    if (!ClipOf(*p.clip, what, &c)) continue;
    if (video != nullptr && audio != nullptr) {
      // Its sound: an audio clip of the same media over the same stretch.
      bool found = false;
      for (size_t k = 0; k < sounds.size() && !found; ++k) {
        // A sound serves one item at most, so two equal candidates are not both claimed by the
        // first. Place and length are compared first, which spares converting most clips.
        if (sound_used[k] || sounds[k].at != p.at || sounds[k].length != p.length) continue;
        Clip a;
        Warnings ignore;
        // A second reader with its own warnings list keeps trial matches from filling the real
        // one, and leaves first_rate_ alone.
        Reader quiet(context_, ignore);
        int64_t as = 0, ad = 0;
        quiet.RangeMs(Field(*sounds[k].clip, "source_range"), &as, &ad, what);
        // Sources are compared up to a '?', so "a.mov?x" matches "a.mov". A disabled audio clip
        // makes ClipOf return false and so doesn't count as sound.
        if (!quiet.ClipOf(*sounds[k].clip, what, &a) || a.source.substr(0, a.source.find('?')) != c.source.substr(0, c.source.find('?')) ||
            as != start)
          continue;
        sound_used[k] = found = true;
      }
      any_sound = any_sound || found;
      silent.push_back(!found);
    } else {
      silent.push_back(false);
    }
    t.clips.push_back(std::move(c));
  }
  for (size_t k = 0; k < sounds.size(); ++k)
    if (!sound_used[k])
      Warn("track " + NameOf(*audio) + ": clip '" + NameOf(*sounds[k].clip) + "' at " + FormatTimecode(sounds[k].at) +
           " not carried over: seix plays each item's own sound");
  Output& o = t.output;
  o.mode = video == nullptr ? 2 : (audio == nullptr ? 1 : 0);
  // If no item found its sound, the whole timeline becomes picture only and volumes stay as they
  // are. If just one of three lacks it, mode stays 0 and that one gets volume 0. An empty timeline
  // is exempt, as it has nothing to match.
  if (video != nullptr && audio != nullptr && !any_sound && !clips.empty()) o.mode = 1;
  // A video clip without its sound in a timeline that has sound is silent.
  if (o.mode == 0)
    for (size_t i = 0; i < t.clips.size(); ++i)
      if (silent[i]) t.clips[i].volume = 0;
  // The output goes in with the mode already found from the tracks.
  if (settings != nullptr && settings->is_object()) {
    ReadOutputSettings(*settings, context_, &o);
  } else {
    const double fps = context_.fps.num > 0 ? context_.fps.value() : first_rate_;
    // Rates above 160 are no frame rates here: times counted in milliseconds, at rate 1000, give
    // 0, which leaves the rate to the items.
    o.fps = fps > 0 && fps <= 160 ? fps : 0;
  }
  if (!(o.fps >= 0 && o.fps <= 160)) {
    Warn("timeline: fps " + std::to_string(o.fps) + " outside 0..160; left to the items");
    o.fps = 0;
  }
  // Has to follow the range check, so that rate and fps agree.
  t.rate = RateOfFps(o.fps);
  return t;
}

}  // namespace

Timeline ReadOtio(const std::string& text, const ReadContext& context, Warnings& warnings) {
  Json root;
  try {
    // Parsed in a try block of its own, so that broken JSON and valid JSON with wrong types give
    // different messages.
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw ToolError(std::string("not JSON: ") + e.what());
  }
  try {
    return Reader(context, warnings).Read(root);
  } catch (const Json::exception& e) {
    throw ToolError(std::string("malformed OpenTimelineIO: ") + e.what());
  }
}

}  // namespace seix::interchange
