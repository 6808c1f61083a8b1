// Final Cut Pro 7 XML (xmeml): a sequence with video and audio tracks of
// clipitems. Each clipitem places frames in..out of its file (out
// exclusive) at start..end of the sequence, all counted at the rate
// <timebase> (times 1000/1001 when <ntsc> is TRUE).
//
//   <xmeml version="5"><sequence>
//     <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
//     <media>
//       <video><track><clipitem> start end in out <file id> pathurl </file>
//                                <filter> Crop: left/top/right/bottom in percent </filter>
//       <audio><track><clipitem> the same stretch, <file id/> again, Audio Levels (linear gain,
//                                keyframes <when> frames from the clipitem's first frame)
//
// Effects, watermarks and replacement sound have no place here; they are
// warned about on export.
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "tools/interchange/ClipFrames.h"
#include "tools/interchange/Format.h"
#include "tools/interchange/FrameTime.h"
#include "tools/interchange/MediaPath.h"
#include "tools/seix/Session.h"

namespace seix::interchange {

namespace {

// LinkEndChild hands the new element to the parent, so the document frees it and the returned
// pointer is good only while the document lives.
TiXmlElement* Add(TiXmlNode* parent, const char* name) { return parent->LinkEndChild(new TiXmlElement(name))->ToElement(); }

TiXmlElement* AddText(TiXmlNode* parent, const char* name, const std::string& text) {
  TiXmlElement* e = Add(parent, name);
  e->LinkEndChild(new TiXmlText(text.c_str()));
  return e;
}

// Six significant digits at most: 8 of 1080 lines, 0.7407407 percent, is written as 0.740741.
std::string Decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// timebase and ntsc of a rate: 30000/1001 is timebase 30, ntsc TRUE.
void AddRate(TiXmlNode* parent, FrameRate rate) {
  TiXmlElement* r = Add(parent, "rate");
  const bool ntsc = rate.den == 1001;
  // An NTSC rate is stored as timebase * 1000 over 1001, so 24000 / 1000 gives 24 and RateOf can
  // build 24000/1001 from it again. Other rates are rounded to a whole timebase.
  const int64_t timebase = ntsc ? rate.num / 1000 : std::llround(rate.value());
  AddText(r, "timebase", std::to_string(timebase));
  AddText(r, "ntsc", ntsc ? "TRUE" : "FALSE");
}

void AddParameter(TiXmlElement* effect, const char* id, const char* name, double min, double max, double value) {
  TiXmlElement* p = Add(effect, "parameter");
  AddText(p, "parameterid", id);
  AddText(p, "name", name);
  AddText(p, "valuemin", Decimal(min));
  AddText(p, "valuemax", Decimal(max));
  AddText(p, "value", Decimal(value));
}

// Wraps the effect in its own filter element and returns the inner effect, which is where
// AddParameter has to put the parameters.
TiXmlElement* AddEffect(TiXmlElement* clipitem, const char* name, const char* id, const char* category, const char* media) {
  TiXmlElement* effect = Add(Add(clipitem, "filter"), "effect");
  AddText(effect, "name", name);
  AddText(effect, "effectid", id);
  AddText(effect, "effectcategory", category);
  AddText(effect, "effecttype", category);
  AddText(effect, "mediatype", media);
  return effect;
}

}  // namespace

// Lays the items out in one pass: PlaceClip turns each into whole frames, and the same span then
// goes into a video clipitem, an audio clipitem or both, depending on the output mode. What the
// format has no place for becomes a warning along the way.
std::string WriteXmeml(const Timeline& t, const WriteContext& context, Warnings& warnings) {
  const FrameRate rate = t.rate;
  const Output& o = t.output;
  if (!o.replace_audio.empty()) warnings.Add("timeline: replacement sound '" + o.replace_audio.source + "' not carried over");
  // These are the defaults of Output, so the warning appears only when the project sets one of
  // them to something else.
  if (o.pix_fmt != -1 || o.samplerate != 0 || o.channels != 0 || o.sampleformat != 0 || !o.littlendian)
    warnings.Add("timeline: pixel and sample formats, sample rate and channels not carried over");
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  // TinyXML has no node for a document type. An unknown node prints its value between angle
  // brackets, which gives the DOCTYPE line.
  doc.LinkEndChild(new TiXmlUnknown());
  doc.LastChild()->SetValue("!DOCTYPE xmeml");
  TiXmlElement* xmeml = Add(&doc, "xmeml");
  xmeml->SetAttribute("version", "5");
  TiXmlElement* sequence = Add(xmeml, "sequence");
  sequence->SetAttribute("id", "sequence-1");
  AddText(sequence, "name", t.name.empty() ? "seix" : t.name);
  // Stands here to keep its place before the tracks. The real length is known only after the loop,
  // which is when the text node made from "0" is overwritten.
  TiXmlElement* duration = AddText(sequence, "duration", "0");
  AddRate(sequence, rate);
  TiXmlElement* media = Add(sequence, "media");
  TiXmlElement* video = Add(media, "video");
  // Each side falls back on its own: an output width of 0 takes the items' width even when the
  // output height is set. Without both sides the format element is left out.
  const int32_t width = o.width != 0 ? o.width : t.picture_width, height = o.height != 0 ? o.height : t.picture_height;
  if (width > 0 && height > 0) {
    TiXmlElement* sc = Add(Add(video, "format"), "samplecharacteristics");
    AddRate(sc, rate);
    AddText(sc, "width", std::to_string(width));
    AddText(sc, "height", std::to_string(height));
    AddText(sc, "pixelaspectratio", "square");
  }
  TiXmlElement* video_track = Add(video, "track");
  TiXmlElement* audio = Add(media, "audio");
  TiXmlElement* audio_track = Add(audio, "track");
  std::map<std::string, std::string> files;  // absolute path -> file id
  FramePlacement place(rate);
  int64_t total = 0;
  int clipitems = 0;
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const Clip& c = t.clips[i];
    const std::string what = "item " + std::to_string(i);
    FrameSpan span;
    // An item that cannot be placed gets no clipitem in either track and leaves `total` as it was.
    if (!PlaceClip(place, c, what, warnings, &span)) continue;
    const int64_t in = span.source_in, out = span.source_out, record = span.record_in;
    const std::string path = AbsoluteMediaPath(c.source, context.project_folder);
    if (path.empty()) warnings.Add(what + ": source '" + c.source + "' is not a file; written as it is");
    if (!QueryOf(c.source).empty()) warnings.Add(what + ": stream selection '" + QueryOf(c.source) + "' not carried over");
    if (!c.importer.empty()) warnings.Add(what + ": importer '" + c.importer + "' not carried over");
    if (c.deinterlace != 0) warnings.Add(what + ": deinterlace not carried over");
    for (const Effect& e : c.effects) warnings.Add(what + ": effect '" + e.name + "' not carried over");
    for (size_t k = 0; k < c.watermarks.size(); ++k) warnings.Add(what + ": watermark " + std::to_string(k) + " not carried over");
    if (!c.replace_audio.empty()) warnings.Add(what + ": replacement sound '" + c.replace_audio.source + "' not carried over");
    const std::string name = c.name.empty() ? BaseName(c.source) : c.name;
    // With the media length unknown, the out point stands in for it, so the declared duration
    // still covers the frames used.
    const int64_t media_frames = c.media_duration > 0 ? FrameOfMs(c.media_duration, rate) : out;
    const bool first_use = files.count(path) == 0;
    // The right side of the assignment is evaluated first, so size() does not yet count the new
    // entry and the first path gets file-1. `first_use` has to be taken before this line, which
    // adds the path.
    if (first_use) files[path] = "file-" + std::to_string(files.size() + 1);
    // Writes the item's stretch into one track. The video and audio clipitems of an item share
    // every frame number and the file id, which is how the reader pairs them again.
    const auto clipitem = [&](TiXmlElement* track, bool sound) {
      TiXmlElement* item = Add(track, "clipitem");
      item->SetAttribute("id", ("clipitem-" + std::to_string(++clipitems)).c_str());
      AddText(item, "name", name);
      AddText(item, "enabled", "TRUE");
      AddText(item, "duration", std::to_string(media_frames));
      AddRate(item, rate);
      AddText(item, "start", std::to_string(record));
      // The stretch on the timeline is as long as the one in the file: in 50, out 150 at record
      // 200 ends at 300. A different length would be read back as a speed change.
      AddText(item, "end", std::to_string(record + out - in));
      AddText(item, "in", std::to_string(in));
      AddText(item, "out", std::to_string(out));
      TiXmlElement* file = Add(item, "file");
      file->SetAttribute("id", files[path].c_str());
      // The file is described in full once, at its first clipitem, and later ones carry only the
      // id. That first clipitem is the video one, except in audio-only mode, where no video
      // clipitem is written and the audio one has to do it.
      if (first_use && (!sound || o.mode == 2)) {
        AddText(file, "name", BaseName(path.empty() ? c.source : path));
        AddText(file, "pathurl", path.empty() ? c.source : FileUrl(path, true));
        AddRate(file, rate);
        AddText(file, "duration", std::to_string(media_frames));
        TiXmlElement* file_media = Add(file, "media");
        if (o.mode != 2) {
          TiXmlElement* sc = Add(Add(file_media, "video"), "samplecharacteristics");
          if (c.media_width > 0) AddText(sc, "width", std::to_string(c.media_width));
          if (c.media_height > 0) AddText(sc, "height", std::to_string(c.media_height));
        }
        if (o.mode != 1) Add(file_media, "audio");
      }
      return item;
    };
    if (o.mode != 2) {
      TiXmlElement* item = clipitem(video_track, false);
      if (c.crop[0] || c.crop[1] || c.crop[2] || c.crop[3]) {
        if (c.media_width > 0 && c.media_height > 0) {
          TiXmlElement* crop = AddEffect(item, "Crop", "crop", "motion", "video");
          // The crop array runs left, top, right, bottom, so indexes 0 and 2 are measured against
          // the width and 1 and 3 against the height. 240 pixels of 1920 are written as 12.5
          // percent.
          AddParameter(crop, "left", "left", 0, 100, 100.0 * c.crop[0] / c.media_width);
          AddParameter(crop, "right", "right", 0, 100, 100.0 * c.crop[2] / c.media_width);
          AddParameter(crop, "top", "top", 0, 100, 100.0 * c.crop[1] / c.media_height);
          AddParameter(crop, "bottom", "bottom", 0, 100, 100.0 * c.crop[3] / c.media_height);
        } else {
          warnings.Add(what + ": crop not carried over: the media's picture size is unknown (crops are in percent here)");
        }
      }
    }
    // In mode 0 a volume of 0 is expressed by leaving the audio clipitem out. Reader::Read sets
    // the volume to 0 again for an item without matching sound, as long as another item has some.
    if (o.mode != 1 && !(o.mode == 0 && c.volume == 0)) {
      TiXmlElement* item = clipitem(audio_track, true);
      TiXmlElement* source = Add(item, "sourcetrack");
      AddText(source, "mediatype", "audio");
      AddText(source, "trackindex", "1");
      // A fade cannot be longer than the item: 60 frames on a 40-frame item become 40. Otherwise
      // its keyframes would fall outside the clipitem.
      const int64_t fade_in = std::min(FrameOfMs(c.fade_in, rate), out - in);
      const int64_t fade_out = std::min(FrameOfMs(c.fade_out, rate), out - in);
      if (c.volume != 1.0 || fade_in > 0 || fade_out > 0) {
        TiXmlElement* levels = AddEffect(item, "Audio Levels", "audiolevels", "audiolevels", "audio");
        AddParameter(levels, "level", "Level", 0, 3.98109, c.volume);
        // The level parameter was just added and is the last one; the keyframes have to be its
        // children, not the effect's.
        TiXmlElement* level = levels->LastChild("parameter")->ToElement();
        const auto key = [&](int64_t when, double value) {
          TiXmlElement* k = Add(level, "keyframe");
          AddText(k, "when", std::to_string(when));
          AddText(k, "value", Decimal(value));
        };
        // Each fade is a pair of keys between 0 and the volume. For 100 frames with a fade-in of
        // 10 and a fade-out of 20 the keys stand at 0, 10, 80 and 100, the form Reader::Levels
        // recognizes.
        if (fade_in > 0) {
          key(0, 0);
          key(fade_in, c.volume);
        }
        if (fade_out > 0) {
          key(out - in - fade_out, c.volume);
          key(out - in, 0);
        }
      }
    }
    total = span.record_out;
  }
  // AddText gave the element a text child, so FirstChild is not null here.
  duration->FirstChild()->SetValue(std::to_string(total).c_str());
  TiXmlPrinter printer;
  printer.SetIndent("  ");
  doc.Accept(&printer);
  return printer.Str();
}

// ---------------------------------------------------------------- reading

namespace {

// Accepts a null element, so lookups can be chained without a test at each step. A missing child
// and an empty one both give "".
std::string TextOf(const TiXmlElement* e, const char* child) {
  const TiXmlElement* c = e != nullptr ? e->FirstChildElement(child) : nullptr;
  return c != nullptr && c->GetText() != nullptr ? c->GetText() : "";
}

// Reads the leading whole number and ignores what follows, so "12.5" gives 12. Missing or
// non-numeric text gives nullopt, while -1 comes through as a value, which Lay relies on.
std::optional<int64_t> IntOf(const TiXmlElement* e, const char* child) {
  const std::string text = TextOf(e, child);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  return v;
}

// What a Basic Motion filter changes from the picture as it is: its
// parameters away from their neutral values (scale 100, rotation 0, center
// and its offset 0,0), or keyframed; empty when it changes nothing.
std::string MotionChanges(const TiXmlElement* effect) {
  std::string changed;
  for (const TiXmlElement* p = effect ? effect->FirstChildElement("parameter") : nullptr; p != nullptr;
       p = p->NextSiblingElement("parameter")) {
    const std::string id = TextOf(p, "parameterid");
    const TiXmlElement* value = p->FirstChildElement("value");
    bool moved = p->FirstChildElement("keyframe") != nullptr;
    if (id == "scale" || id == "rotation") {
      // Empty text counts as unchanged. atof would turn it into 0, which for a scale would look
      // like a change from 100.
      const std::string text = TextOf(p, "value");
      moved = moved || (!text.empty() && std::atof(text.c_str()) != (id == "scale" ? 100.0 : 0.0));
    } else if (id == "center" || id == "centerOffset") {
      // The value of a center is not text but a pair of child elements, one for each axis.
      for (const char* axis : {"horiz", "vert"})
        moved = moved || (value != nullptr && std::atof(TextOf(value, axis).c_str()) != 0.0);
    } else {
      continue;
    }
    if (moved) changed += (changed.empty() ? "" : ", ") + id;
  }
  return changed;
}

std::optional<FrameRate> RateOf(const TiXmlElement* e) {
  const TiXmlElement* r = e != nullptr ? e->FirstChildElement("rate") : nullptr;
  const std::optional<int64_t> timebase = IntOf(r, "timebase");
  // The upper limit keeps timebase * 1000 well inside an int32_t; 1000 gives at most 1000000.
  if (!timebase || *timebase <= 0 || *timebase > 1000) return std::nullopt;
  std::string ntsc = TextOf(r, "ntsc");
  for (char& c : ntsc) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (ntsc == "TRUE") return FrameRate{static_cast<int32_t>(*timebase * 1000), 1001};
  return FrameRate{static_cast<int32_t>(*timebase), 1};
}

// Gathers sequences in document order, going down only through project, children and bin. It does
// not look inside a sequence it has found, so nested ones are not listed. `all` receives each of
// them for the caller's warnings, and the first is returned.
const TiXmlElement* FindSequence(const TiXmlElement* e, std::vector<const TiXmlElement*>* all) {
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string name = c->Value();
    if (name == "sequence") all->push_back(c);
    else if (name == "project" || name == "children" || name == "bin") FindSequence(c, all);
  }
  return all->empty() ? nullptr : all->front();
}

// Maps a file id to the element that describes it. Clipitems may name a file by id alone, so only
// elements with a pathurl count, and emplace keeps the first when an id is described twice.
void CollectFiles(const TiXmlElement* e, std::map<std::string, const TiXmlElement*>* files) {
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    if (std::string(c->Value()) == "file" && c->Attribute("id") != nullptr && c->FirstChildElement("pathurl") != nullptr)
      files->emplace(c->Attribute("id"), c);
    CollectFiles(c, files);
  }
}

// A clipitem with its times settled: start..end in sequence frames, in..out in the file's. `item`
// points into the parsed document and must not outlive it.
struct Placed {
  const TiXmlElement* item;
  std::string file;  // file id
  int64_t start, end, in, out;
};

// Reads one document into a Timeline. Read fills files_ and settles rate_ before it lays out
// tracks or converts frames, since the later steps use both. files_ holds pointers into the
// document and is not cleared, so use a new Reader for each document.
class Reader {
 public:
  Reader(const ReadContext& context, Warnings& warnings) : context_(context), warnings_(warnings) {}
  Timeline Read(const TiXmlDocument& doc);

 private:
  std::vector<Placed> Lay(const TiXmlElement* track, const std::string& name, bool report);
  void Levels(const TiXmlElement* item, const Placed& p, Clip* c, const std::string& what);

  const ReadContext& context_;
  Warnings& warnings_;
  FrameRate rate_{25, 1};
  std::map<std::string, const TiXmlElement*> files_;
};

// Turns the clipitems of a track into Placed entries, in document order, and skips what cannot be
// carried over. `report` is true only for the track that is played; Read lays out the others just
// to count or match their clips and words its own warnings for them.
std::vector<Placed> Reader::Lay(const TiXmlElement* track, const std::string& name, bool report) {
  std::vector<Placed> placed;
  int64_t end = 0;
  for (const TiXmlElement* e = track->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    const std::string kind = e->Value();
    const std::string label = TextOf(e, "name");
    const std::string what = "track " + name + ": " + kind + (label.empty() ? "" : " '" + label + "'");
    if (kind == "transitionitem") {
      if (report) warnings_.Add(what + ": transition not carried over; played as a cut");
      continue;
    }
    if (kind == "generatoritem") {
      if (report) warnings_.Add(what + ": generator not carried over; what follows plays that much earlier");
      // A generator still takes up its time, so that a following clip without a start of its own
      // begins after it and Read can see the gap.
      end = std::max(end, IntOf(e, "end").value_or(end));
      continue;
    }
    if (kind != "clipitem") continue;
    if (TextOf(e, "enabled") == "FALSE") {
      if (report) warnings_.Add(what + ": disabled clip not carried over");
      continue;
    }
    if (e->FirstChildElement("sequence") != nullptr) {
      if (report) warnings_.Add(what + ": nested sequence not carried over");
      continue;
    }
    const TiXmlElement* file = e->FirstChildElement("file");
    const std::optional<int64_t> in = IntOf(e, "in"), out = IntOf(e, "out");
    if (file == nullptr || file->Attribute("id") == nullptr || !in || !out || *out <= *in) {
      if (report) warnings_.Add(what + ": no file or no in/out; not carried over");
      continue;
    }
    int64_t start = IntOf(e, "start").value_or(-1);
    int64_t stop = IntOf(e, "end").value_or(-1);
    // With the previous clip ending at 120 and both start and end at -1, a clip with in 10 and out
    // 60 is placed at 120..170.
    if (start < 0) start = end;  // next to a transition
    if (stop < 0) stop = start + (*out - *in);
    placed.push_back({e, file->Attribute("id"), start, stop, *in, *out});
    end = stop;
  }
  return placed;
}

// Takes volume and fades from a clipitem's audio filters. Read passes either the matching sound
// clipitem or, when only sound is played, the clip itself. Pan filters are passed over without a
// warning.
void Reader::Levels(const TiXmlElement* item, const Placed& p, Clip* c, const std::string& what) {
  for (const TiXmlElement* f = item->FirstChildElement("filter"); f != nullptr; f = f->NextSiblingElement("filter")) {
    const TiXmlElement* effect = f->FirstChildElement("effect");
    const std::string id = TextOf(effect, "effectid");
    if (id == "audiopan") continue;
    // `effect` may be null up to here. TextOf then gives an empty id, so this branch leaves before
    // the pointer is used below.
    if (id != "audiolevels") {
      warnings_.Add(what + ": audio filter '" + TextOf(effect, "name") + "' not carried over");
      continue;
    }
    for (const TiXmlElement* param = effect->FirstChildElement("parameter"); param != nullptr;
         param = param->NextSiblingElement("parameter")) {
      if (TextOf(param, "parameterid") != "level") continue;
      const std::string value = TextOf(param, "value");
      double level = value.empty() ? 1.0 : std::atof(value.c_str());
      std::vector<std::pair<int64_t, double>> keys;
      for (const TiXmlElement* k = param->FirstChildElement("keyframe"); k != nullptr; k = k->NextSiblingElement("keyframe"))
        keys.emplace_back(IntOf(k, "when").value_or(0), std::atof(TextOf(k, "value").c_str()));
      const int64_t length = p.out - p.in;
      // From two keys on, the keyframes decide and the loudest becomes the volume. At 25 fps, keys
      // (0, 0), (10, 0.8), (80, 0.8), (100, 0) on a 100-frame clip give volume 0.8, a fade-in of
      // 400 ms and a fade-out of 800 ms.
      if (keys.size() >= 2) {
        double steady = 0;
        for (const auto& [when, v] : keys) steady = std::max(steady, v);
        level = steady;
        // Only a first key of 0 at or before the clip's first frame is a fade-in, and the second
        // key marks its end. The fade-out test mirrors this at the clip's last frame.
        if (keys.front().second == 0 && keys.front().first <= 0) c->fade_in = static_cast<int32_t>(MsOfFrame(keys[1].first - keys.front().first, rate_));
        if (keys.back().second == 0 && keys.back().first >= length)
          c->fade_out = static_cast<int32_t>(MsOfFrame(keys.back().first - keys[keys.size() - 2].first, rate_));
        if (c->fade_in == 0 && c->fade_out == 0) warnings_.Add(what + ": level keyframes not carried over; the loudest level taken");
      }
      c->volume = level;
    }
  }
}

// Picks the first sequence, settles the rate, chooses the one track to play, then turns each of
// its clips into a Clip and looks for the sound that belongs to it. The output mode comes last,
// because it depends on whether a sound was found.
Timeline Reader::Read(const TiXmlDocument& doc) {
  const TiXmlElement* xmeml = doc.FirstChildElement("xmeml");
  if (xmeml == nullptr) throw ToolError("the root element is not <xmeml>");
  std::vector<const TiXmlElement*> sequences;
  const TiXmlElement* sequence = FindSequence(xmeml, &sequences);
  if (sequence == nullptr) throw ToolError("no <sequence>");
  for (size_t i = 1; i < sequences.size(); ++i)
    warnings_.Add("sequence '" + TextOf(sequences[i], "name") + "' not carried over: only the first sequence is read");
  // Starts at the root rather than at the sequence, because a file may be described elsewhere in
  // the document.
  CollectFiles(xmeml, &files_);
  int markers = 0;
  for (const TiXmlElement* m = sequence->FirstChildElement("marker"); m != nullptr; m = m->NextSiblingElement("marker")) ++markers;
  if (markers > 0) warnings_.Add("sequence: " + std::to_string(markers) + " marker(s) not carried over");
  Timeline t;
  t.name = TextOf(sequence, "name");
  // A rate given in the context wins in the end, even over the sequence's own. This chain settles
  // what holds without one and warns only when neither is there, leaving the 25 fps rate_ starts
  // with.
  if (const auto r = RateOf(sequence)) rate_ = *r;
  else if (context_.fps.num > 0) rate_ = context_.fps;
  else warnings_.Add("the sequence has no <rate>: frames counted at 25 fps (give --fps for another)");
  if (context_.fps.num > 0) rate_ = context_.fps;
  const TiXmlElement* media = sequence->FirstChildElement("media");
  const TiXmlElement* video = media ? media->FirstChildElement("video") : nullptr;
  const TiXmlElement* audio = media ? media->FirstChildElement("audio") : nullptr;
  if (video != nullptr) {
    const TiXmlElement* sc = video->FirstChildElement("format") ? video->FirstChildElement("format")->FirstChildElement("samplecharacteristics") : nullptr;
    const auto w = IntOf(sc, "width"), h = IntOf(sc, "height");
    // Both sides are taken or neither. The upper limit is what the 16-bit fields can hold.
    if (w && h && *w > 0 && *w <= 65535 && *h > 0 && *h <= 65535) {
      t.output.width = static_cast<uint16_t>(*w);
      t.output.height = static_cast<uint16_t>(*h);
    }
  }
  std::vector<const TiXmlElement*> video_tracks, audio_tracks;
  for (const TiXmlElement* tr = video ? video->FirstChildElement("track") : nullptr; tr != nullptr; tr = tr->NextSiblingElement("track"))
    if (TextOf(tr, "enabled") != "FALSE") video_tracks.push_back(tr);
  for (const TiXmlElement* tr = audio ? audio->FirstChildElement("track") : nullptr; tr != nullptr; tr = tr->NextSiblingElement("track"))
    if (TextOf(tr, "enabled") != "FALSE") audio_tracks.push_back(tr);
  const TiXmlElement* main = nullptr;
  std::string main_name;
  bool sound_only = false;
  // The first enabled video track with a clipitem is played; audio tracks are tried only when
  // there is none. Disabled tracks are already filtered out, so V2 in a warning is the second
  // enabled one.
  for (size_t i = 0; i < video_tracks.size() && main == nullptr; ++i)
    if (video_tracks[i]->FirstChildElement("clipitem") != nullptr) {
      main = video_tracks[i];
      main_name = "V" + std::to_string(i + 1);
    }
  if (main == nullptr)
    for (size_t i = 0; i < audio_tracks.size() && main == nullptr; ++i)
      if (audio_tracks[i]->FirstChildElement("clipitem") != nullptr) {
        main = audio_tracks[i];
        main_name = "A" + std::to_string(i + 1);
        sound_only = true;
      }
  if (main == nullptr) throw ToolError("the sequence has no clips");
  for (size_t i = 0; i < video_tracks.size(); ++i)
    if (video_tracks[i] != main) {
      const auto clips = Lay(video_tracks[i], "V" + std::to_string(i + 1), false);
      if (!clips.empty())
        warnings_.Add("track V" + std::to_string(i + 1) + " (video, " + std::to_string(clips.size()) + " clips) not carried over: seix plays one track");
    }
  const std::vector<Placed> clips = Lay(main, main_name, true);
  std::vector<std::vector<Placed>> sounds;
  std::vector<std::string> sound_names;
  // When sound alone is played, the list stays empty and the matching below has nothing to do: the
  // clips carry their own levels.
  if (!sound_only)
    for (size_t i = 0; i < audio_tracks.size(); ++i) {
      sounds.push_back(Lay(audio_tracks[i], "A" + std::to_string(i + 1), false));
      sound_names.push_back("A" + std::to_string(i + 1));
    }
  // Marks each sound clipitem once a clip has claimed it; those left unmarked are reported after
  // the loop.
  std::vector<std::vector<bool>> used(sounds.size());
  for (size_t k = 0; k < sounds.size(); ++k) used[k].assign(sounds[k].size(), false);
  bool any_sound = false;
  std::vector<bool> silent;
  // Starts at the first clip, so an empty stretch before it is not reported as a gap.
  int64_t end = clips.empty() ? 0 : clips.front().start;
  MsPlacement place(rate_);
  for (const Placed& p : clips) {
    const std::string what = "track " + main_name + ": clip '" + TextOf(p.item, "name") + "' at frame " + std::to_string(p.start);
    if (p.start > end)
      warnings_.Add(what + ": gap of " + std::to_string(p.start - end) + " frames before it not carried over; it plays that much earlier");
    // The maximum matters for overlapping clips: one that ends inside its predecessor must not
    // move the end back and cause a false gap warning.
    end = std::max(end, p.end);
    const FrameRate clip_rate = RateOf(p.item).value_or(rate_);
    auto file = files_.find(p.file);
    // Leaving here skips both silent.push_back and t.clips.push_back, so the two stay in step. A
    // sound of the skipped clip stays unclaimed and gets its own warning later.
    if (file == files_.end()) {
      warnings_.Add(what + ": file '" + p.file + "' has no pathurl anywhere; not carried over");
      continue;
    }
    Clip c;
    c.name = TextOf(p.item, "name");
    const std::string url = TextOf(file->second, "pathurl");
    bool foreign = false;
    c.source = SourceOfReference(url, context_.document_folder, context_.project_folder, &foreign);
    if (foreign) warnings_.Add(what + ": pathurl '" + url + "' is not a local file; kept as written");
    // The length comes from the sequence, not from in..out, so a clip with a speed change still
    // fills its place on the timeline.
    const MsSpan span = place.Place(p.in, p.end - p.start);
    c.trim_start = span.trim_start;
    c.trim_end = span.trim_end;
    // For a 50 fps clip in a 25 fps sequence, in = 100 means 2000 ms, not the 4000 ms the sequence
    // rate would give.
    if (clip_rate.num != rate_.num || clip_rate.den != rate_.den) {
      // in/out count the clip's own rate; the length is the sequence's.
      c.trim_start = static_cast<int32_t>(MsOfFrame(p.in, clip_rate));
      c.trim_end = c.trim_start + (span.trim_end - span.trim_start);
    }
    if (p.end - p.start != p.out - p.in)
      warnings_.Add(what + ": plays " + std::to_string(p.end - p.start) + " frames of " + std::to_string(p.out - p.in) +
                    " (a speed change); not carried over, its media played at normal speed for the sequence's length");
    for (const TiXmlElement* f = p.item->FirstChildElement("filter"); f != nullptr; f = f->NextSiblingElement("filter")) {
      const TiXmlElement* effect = f->FirstChildElement("effect");
      const std::string id = TextOf(effect, "effectid");
      if (id == "crop") {
        const TiXmlElement* fm = file->second->FirstChildElement("media");
        const TiXmlElement* sc = fm && fm->FirstChildElement("video") ? fm->FirstChildElement("video")->FirstChildElement("samplecharacteristics") : nullptr;
        // Percentages refer to the media's own picture, so its size is preferred and the
        // sequence's is only the fallback. The size is looked up in the full file description,
        // since the clipitem may hold just an id.
        const int64_t w = IntOf(sc, "width").value_or(t.output.width), h = IntOf(sc, "height").value_or(t.output.height);
        for (const TiXmlElement* param = effect->FirstChildElement("parameter"); param != nullptr; param = param->NextSiblingElement("parameter")) {
          const std::string side = TextOf(param, "parameterid");
          const double percent = std::atof(TextOf(param, "value").c_str());
          // The indexes follow Clip::crop, so an even one is measured against the width and an odd
          // one against the height.
          const int k = side == "left" ? 0 : side == "top" ? 1 : side == "right" ? 2 : side == "bottom" ? 3 : -1;
          if (k < 0) continue;
          const int64_t size = k % 2 == 0 ? w : h;
          if (size <= 0) {
            warnings_.Add(what + ": crop not carried over: the picture size is unknown");
            break;
          }
          // Undoes the writer's percentage: 12.5 percent of 1920 is 240 again. The clamp brings
          // negative or huge values into the 16-bit field.
          c.crop[k] = static_cast<uint16_t>(std::clamp<int64_t>(std::llround(percent * size / 100.0), 0, 65535));
        }
      } else if (id == "timeremap") {
        warnings_.Add(what + ": speed change (Time Remap) not carried over; played at normal speed");
      } else if (id == "basic" || id == "basicmotion") {
        // A motion filter that leaves everything neutral loses nothing, so it gets no warning.
        const std::string changed = MotionChanges(effect);
        if (!changed.empty()) warnings_.Add(what + ": filter '" + TextOf(effect, "name") + "' (" + changed + ") not carried over");
      } else {
        warnings_.Add(what + ": filter '" + TextOf(effect, "name") + "' not carried over");
      }
    }
    int markers = 0;
    for (const TiXmlElement* m = p.item->FirstChildElement("marker"); m != nullptr; m = m->NextSiblingElement("marker")) ++markers;
    if (markers > 0) warnings_.Add(what + ": " + std::to_string(markers) + " marker(s) not carried over");
    if (sound_only) {
      Levels(p.item, p, &c, what);
    } else {
      bool found = false;
      for (size_t k = 0; k < sounds.size(); ++k)
        for (size_t j = 0; j < sounds[k].size(); ++j) {
          const Placed& s = sounds[k][j];
          // Sound belongs to a clip when it plays the same file from the same frame over the same
          // stretch. The break leaves only the current track, so a stereo pair on A1 and A2 is
          // claimed whole, one clipitem from each, while the levels come from the first match.
          if (used[k][j] || s.file != p.file || s.start != p.start || s.end != p.end || s.in != p.in) continue;
          used[k][j] = true;
          if (!found) Levels(s.item, s, &c, what);
          found = true;
          break;
        }
      any_sound = any_sound || found;
      // Must run once for each clip added to t.clips, because the volume step below uses the same
      // index for both.
      silent.push_back(!found);
    }
    t.clips.push_back(std::move(c));
  }
  for (size_t k = 0; k < sounds.size(); ++k)
    for (size_t j = 0; j < sounds[k].size(); ++j)
      if (!used[k][j])
        warnings_.Add("track " + sound_names[k] + ": clip '" + TextOf(sounds[k][j].item, "name") + "' at frame " +
                      std::to_string(sounds[k][j].start) + " not carried over: seix plays each item's own sound");
  Output& o = t.output;
  // Without any matched sound the timeline is video only and the volumes stay as they are. With
  // some, the clips that lack it are silenced one by one.
  o.mode = sound_only ? 2 : (any_sound ? 0 : 1);
  if (o.mode == 0)
    for (size_t i = 0; i < t.clips.size(); ++i)
      if (silent[i]) t.clips[i].volume = 0;
  o.fps = FpsOfRate(rate_);
  // Only the output setting is cleared here; t.rate still gets the real rate, so frames go on
  // being counted at it.
  if (o.fps > 160) {
    warnings_.Add("frame rate above 160; left to the items");
    o.fps = 0;
  }
  t.rate = rate_;
  return t;
}

}  // namespace

// `doc` has to live until Read returns, since the Reader works with pointers to its nodes; the
// Timeline itself holds copies of the text.
Timeline ReadXmeml(const std::string& text, const ReadContext& context, Warnings& warnings) {
  TiXmlDocument doc;
  ParseXmlDocument(text, &doc);
  return Reader(context, warnings).Read(doc);
}

}  // namespace seix::interchange
