// MLT XML, as melt plays it and editors built on MLT write it: producers
// (avformat; "chain" in newer files), playlists of entries with in/out
// (frames of the producer, out inclusive) and blanks, and a tractor whose
// tracks stack playlists.
//
//   <mlt producer="main">
//     <profile width=.. height=.. frame_rate_num=.. frame_rate_den=../>
//     <producer id="producer0"> resource, mlt_service=avformat </producer>
//     <playlist id="main">
//       <entry producer="producer0" in="25" out="62">   frames 25..62 of the media
//         <filter mlt_service="volume"> gain 0.7 </filter>
//         <filter mlt_service="volume" in="25" out="32"> gain 0 end 1 </filter>   a fade-in
//         <filter mlt_service="crop"> left top right bottom (pixels) </filter>
//         <filter mlt_service="avfilter.hflip"/>                                 an effect
//       </entry>
//     </playlist>
//   </mlt>
//
// Filter positions (in, out, keyframes) count frames of the producer. The
// exact seix settings ride along as JSON in the properties "seix:timeline"
// (on the playlist) and "seix:item" (on each entry); the filters written from
// them carry "seix:generated", so a reader that finds its own settings
// untouched takes them and leaves those filters alone.
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "tools/interchange/ClipFrames.h"
#include "tools/interchange/Format.h"
#include "tools/interchange/FrameTime.h"
#include "tools/interchange/MediaPath.h"
#include "tools/interchange/SeixSettings.h"
#include "tools/interchange/Timecode.h"
#include "tools/seix/Session.h"

namespace seix::interchange {

namespace {

// Six significant digits, without trailing zeros: 0.7 is written as 0.7 and a third as 0.333333.
std::string Decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The parent takes ownership of the new element, so the returned pointer is good for as long as
// the parent's tree lives.
TiXmlElement* Add(TiXmlNode* parent, const char* name) {
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

void Property(TiXmlElement* parent, const char* name, const std::string& value) {
  TiXmlElement* p = Add(parent, "property");
  p->SetAttribute("name", name);
  p->LinkEndChild(new TiXmlText(value.c_str()));
}

// A negative in or out leaves that attribute away, which makes the filter open at that end. The
// mark added here is what Reader::Filters looks for when it skips filters already covered by the
// seix:item settings.
TiXmlElement* Filter(TiXmlElement* entry, const std::string& service, int64_t in = -1, int64_t out = -1) {
  TiXmlElement* f = Add(entry, "filter");
  f->SetAttribute("mlt_service", service.c_str());
  if (in >= 0) f->SetAttribute("in", std::to_string(in).c_str());
  if (out >= 0) f->SetAttribute("out", std::to_string(out).c_str());
  Property(f, "seix:generated", "1");
  return f;
}

// The stream selection of a seix source as MLT's producer properties.
void StreamSelection(TiXmlElement* producer, const std::string& query, int32_t mode) {
  std::string video, audio;
  // The query arrives with its "?", which is dropped before splitting at "&". Parts without "="
  // and keys other than the two below are ignored; of a repeated key the last one counts.
  std::istringstream parts(query.empty() ? "" : query.substr(1));
  for (std::string part; std::getline(parts, part, '&');) {
    const size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    if (part.compare(0, eq, "vstreamid") == 0) video = part.substr(eq + 1);
    if (part.compare(0, eq, "astreamid") == 0) audio = part.substr(eq + 1);
  }
  // Mode 2 is sound alone and mode 1 picture alone. These come after the query so that they
  // override a stream chosen there; -1 tells MLT to use no stream of that kind.
  if (mode == 2) video = "-1";
  if (mode == 1) audio = "-1";
  if (!video.empty()) Property(producer, "video_index", video);
  if (!audio.empty()) Property(producer, "audio_index", audio);
}

}  // namespace

// Writes one playlist of entries, with each distinct source as a producer before it. What MLT can
// play goes into filters; the full settings go along as JSON, so that ReadMlt can restore what
// frames and filters cannot hold. Anything melt will not show or play is reported through
// warnings, not treated as an error.
std::string WriteMlt(const Timeline& t, const WriteContext& context, Warnings& warnings) {
  const FrameRate rate = t.rate;
  const Output& o = t.output;
  // Zero means no size was set, and width and height fall back separately to the picture's own
  // size.
  int32_t width = o.width != 0 ? o.width : t.picture_width, height = o.height != 0 ? o.height : t.picture_height;
  if (width <= 0 || height <= 0) {
    if (o.mode != 2) warnings.Add("timeline: picture size unknown (no size set and no item's media found); the profile says 1280x720");
    width = 1280;
    height = 720;
  }
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  TiXmlElement* mlt = Add(&doc, "mlt");
  // Says that the numbers in the document use a decimal point, whatever the locale of the program
  // that reads it.
  mlt->SetAttribute("LC_NUMERIC", "C");
  mlt->SetAttribute("producer", "main");
  mlt->SetAttribute("title", t.name.c_str());
  TiXmlElement* profile = Add(mlt, "profile");
  // Pixels are declared square below, so the display aspect is the reduced picture size: 1920x1080
  // has g = 120 and gives 16:9. Both sizes are above zero by now, so g is too.
  const int32_t g = std::gcd(width, height);
  profile->SetAttribute("description", (std::to_string(width) + "x" + std::to_string(height)).c_str());
  profile->SetAttribute("width", width);
  profile->SetAttribute("height", height);
  profile->SetAttribute("progressive", 1);
  profile->SetAttribute("sample_aspect_num", 1);
  profile->SetAttribute("sample_aspect_den", 1);
  profile->SetAttribute("display_aspect_num", width / g);
  profile->SetAttribute("display_aspect_den", height / g);
  profile->SetAttribute("frame_rate_num", rate.num);
  profile->SetAttribute("frame_rate_den", rate.den);
  profile->SetAttribute("colorspace", height >= 720 ? 709 : 601);
  if (!o.replace_audio.empty())
    warnings.Add("timeline: replacement sound '" + o.replace_audio.source + "' kept for seix only; melt plays the items' own sound");

  // One placement for the whole loop: it carries the timeline position from item to item, so each
  // cut is rounded from the exact sum of lengths.
  FramePlacement place(rate);
  std::map<std::string, std::string> producers;  // path + query -> id
  std::vector<TiXmlElement*> entries;
  // Built apart from the document so that producers can be added to mlt while entries are
  // collected here. The playlist is put in after the loop, behind the producers, because MLT needs
  // a producer defined before an entry names it.
  TiXmlElement playlist("playlist");
  playlist.SetAttribute("id", "main");
  Property(&playlist, "seix:timeline", OutputSettings(o, context).dump());
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const Clip& c = t.clips[i];
    const std::string what = "item " + std::to_string(i);
    FrameSpan span;
    // An item that PlaceClip turns down gets no entry and no producer. The number in the messages
    // still counts it, so it matches the item's index in the timeline.
    if (!PlaceClip(place, c, what, warnings, &span)) continue;
    const int64_t in = span.source_in, end = span.source_out;
    const std::string path = PathForDocument(c.source, context.project_folder, context.document_folder);
    // The query is part of the key because the stream choice is written on the producer: one file
    // used with two sound streams needs two producers, while two cuts with the same streams share
    // one.
    const std::string key = path + QueryOf(c.source);
    if (producers.count(key) == 0) {
      // The id is made before the key goes into the map, so the first producer is producer0 and
      // the next producer1.
      const std::string id = "producer" + std::to_string(producers.size());
      producers[key] = id;
      TiXmlElement* p = Add(mlt, "producer");
      p->SetAttribute("id", id.c_str());
      Property(p, "resource", path);
      Property(p, "mlt_service", "avformat");
      StreamSelection(p, QueryOf(c.source), o.mode);
    }
    TiXmlElement* entry = Add(&playlist, "entry");
    entry->SetAttribute("producer", producers[key].c_str());
    entry->SetAttribute("in", std::to_string(in).c_str());
    // span.source_out is exclusive and MLT's out is inclusive: source frames 25 up to 63 are
    // written as in 25, out 62.
    entry->SetAttribute("out", std::to_string(end - 1).c_str());
    Json settings = ClipSettings(c, context);
    // The reader compares these two with the entry's own in and out. If an editor has trimmed the
    // entry they differ, and the JSON is no longer taken for this clip.
    settings["mlt_in"] = in;
    settings["mlt_out"] = end - 1;
    Property(entry, "seix:item", settings.dump());
    if (!c.importer.empty()) warnings.Add(what + ": importer '" + c.importer + "' kept for seix only");
    // melt deinterlaces by the profile (progressive) and the media's own flags.
    if (c.deinterlace != 0 && o.mode != 2)
      warnings.Add(what + ": deinterlace " + std::to_string(c.deinterlace) + " kept for seix only; melt deinterlaces as its profile says");
    // The steady volume is a filter of its own, so the fades below can run between 0 and 1 and
    // multiply with it.
    if (o.mode != 1 && c.volume != 1.0) Property(Filter(entry, "volume"), "gain", Decimal(c.volume));
    // A fade cannot be longer than the item, or its filter would reach past the entry. 300 ms at
    // 25 fps is 7.5 frames, rounded to 8.
    const int64_t fade_in = std::min(FrameOfMs(c.fade_in, rate), end - in);
    const int64_t fade_out = std::min(FrameOfMs(c.fade_out, rate), end - in);
    if (o.mode != 1 && fade_in > 0) {
      // Positions are media frames, so the ramp starts at in and not at 0. With in 25 and 8 frames
      // it covers 25 to 32, both included.
      TiXmlElement* f = Filter(entry, "volume", in, in + fade_in - 1);
      Property(f, "gain", "0");
      Property(f, "end", "1");
    }
    if (o.mode != 1 && fade_out > 0) {
      // The last fade_out frames of the item: with end 63 and 8 frames, 55 to 62.
      TiXmlElement* f = Filter(entry, "volume", end - fade_out, end - 1);
      Property(f, "gain", "1");
      Property(f, "end", "0");
    }
    if (o.mode != 2 && (c.crop[0] || c.crop[1] || c.crop[2] || c.crop[3])) {
      TiXmlElement* f = Filter(entry, "crop");
      Property(f, "left", std::to_string(c.crop[0]));
      Property(f, "top", std::to_string(c.crop[1]));
      Property(f, "right", std::to_string(c.crop[2]));
      Property(f, "bottom", std::to_string(c.crop[3]));
    }
    if (o.mode != 2)
      for (const Effect& e : c.effects) {
        // An effect's start counts from the item's beginning, so the entry's in is added. With in
        // 25 at 25 fps, a start of 400 ms and a duration of 1000 ms cover frames 35 to 59.
        const int64_t from = in + FrameOfMs(e.start, rate);
        // A negative duration means up to the item's end. The -1 makes Filter leave out unset, and
        // in is left unset too when the effect also starts at 0.
        const int64_t to = e.duration >= 0 ? from + FrameOfMs(e.duration, rate) - 1 : -1;
        TiXmlElement* f = Filter(entry, "avfilter." + e.name, e.start != 0 || to >= 0 ? from : -1, to);
        // MLT hands properties that begin with "av." to the libavfilter filter; Reader::Filters
        // takes the prefix off again.
        for (const auto& [name, value] : e.params) Property(f, ("av." + name).c_str(), value);
      }
    for (size_t k = 0; k < c.watermarks.size(); ++k)
      warnings.Add(what + ": watermark " + std::to_string(k) + " kept for seix only; melt does not show it");
    if (!c.replace_audio.empty())
      warnings.Add(what + ": replacement sound '" + c.replace_audio.source + "' kept for seix only; melt plays the item's own sound");
  }
  // InsertEndChild stores a copy of the playlist, so it has to be complete here: entries or
  // properties added to the local element later would not reach the document.
  mlt->InsertEndChild(playlist);
  TiXmlPrinter printer;
  printer.SetIndent("  ");
  doc.Accept(&printer);
  return printer.Str();
}

// ---------------------------------------------------------------- reading

namespace {

// A track that could be played, after Tracks() has followed any nesting down to its playlist. The
// playlist pointer borrows from the parsed document.
struct Track {
  const TiXmlElement* playlist = nullptr;
  std::string name;
  bool audio = false;  // a sound track (hide="video", shotcut:audio, kdenlive:audio_track)
  bool mute = false;   // hide="audio" or "both"
};

// The first property child of that name wins, even when it is empty; the attribute is looked at
// when there is no such child. Missing and empty both come back as "", so callers cannot tell them
// apart.
std::string PropertyOf(const TiXmlElement* e, const char* name) {
  for (const TiXmlElement* p = e->FirstChildElement("property"); p != nullptr; p = p->NextSiblingElement("property")) {
    const char* n = p->Attribute("name");
    if (n != nullptr && std::string(n) == name) return p->GetText() != nullptr ? p->GetText() : "";
  }
  const char* a = e->Attribute(name);  // properties may also be attributes
  return a != nullptr ? a : "";
}

// Holds the state for reading one document: Read sets the rate first, then the id table, and the
// other methods rely on both. Nothing is reset between runs, so use a new Reader for each
// document. The context, the warnings and the parsed document are borrowed and must outlive it.
class Reader {
 public:
  Reader(const ReadContext& context, Warnings& warnings) : context_(context), warnings_(warnings) {}
  Timeline Read(const TiXmlDocument& doc);

 private:
  std::optional<int64_t> Frames(const std::string& text) const;
  std::vector<Track> Tracks(const TiXmlElement* main);
  bool Background(const TiXmlElement* playlist) const;
  void Filters(const TiXmlElement* owner, const std::string& what, int64_t in, int64_t out, Clip* c, bool own_settings,
               bool* volume_seen);
  std::string Service(const TiXmlElement* producer) const;

  const ReadContext& context_;
  Warnings& warnings_;
  // Stands when neither the profile nor the context gives a rate; Frames() and the ms conversions
  // all use it.
  FrameRate rate_{25, 1};
  std::string root_;
  // Direct children of <mlt> by id; when an id occurs twice, the later element replaces the
  // earlier one.
  std::map<std::string, const TiXmlElement*> by_id_;
};

// Reads a position in any of the notations MLT accepts and returns frames at rate_. Digits alone
// are frames, so "10" is ten frames and not ten seconds. Empty or unreadable text gives nullopt,
// which callers use to go on to their next choice.
std::optional<int64_t> Reader::Frames(const std::string& text) const {
  if (text.empty()) return std::nullopt;
  const bool digits = std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && text != "-") return std::stoll(text);
  const size_t colons = std::count(text.begin(), text.end(), ':');
  if (colons == 3 || text.find(';') != std::string::npos) {
    bool marked = false;
    // Read with the drop-frame rate first, which also reports through marked whether the text is
    // written as drop-frame. If it is not, and the rate does drop, the text is read again without
    // dropping so that no frame numbers are skipped.
    const TimecodeRate drop = TimecodeRateOf(rate_, true);
    std::optional<int64_t> f = ParseTimecodeFrames(text, drop, &marked);
    if (!marked && drop.drop) f = ParseTimecodeFrames(text, TimecodeRateOf(rate_, false));
    return f;
  }
  const std::optional<int32_t> ms = ParseTimeMs(text);  // "00:00:02.500" and plain seconds
  if (!ms) return std::nullopt;
  // Clock times go to the nearest frame: 00:00:02.500 at 25 fps is 62.5 and becomes frame 63.
  return FrameOfMs(*ms, rate_);
}

// Falls back to the element's own name, so a nested playlist or tractor answers "playlist" or
// "tractor", which Read tests for. A plain producer without a service answers "producer" and is
// reported there as not carried over.
std::string Reader::Service(const TiXmlElement* producer) const {
  std::string service = PropertyOf(producer, "mlt_service");
  if (service.empty() && std::string(producer->Value()) == "chain") service = "avformat";
  if (service.empty()) service = std::string(producer->Value());  // playlist, tractor
  return service;
}

// True when every entry shows plain black. One entry of another kind, or with an unknown producer,
// makes it an ordinary track. Without entries the id decides.
bool Reader::Background(const TiXmlElement* playlist) const {
  bool any = false;
  for (const TiXmlElement* e = playlist->FirstChildElement("entry"); e != nullptr; e = e->NextSiblingElement("entry")) {
    const char* id = e->Attribute("producer");
    auto p = id != nullptr ? by_id_.find(id) : by_id_.end();
    if (p == by_id_.end()) return false;
    const std::string service = Service(p->second), resource = PropertyOf(p->second, "resource");
    if ((service != "color" && service != "colour") ||
        (resource != "0" && resource != "black" && resource != "#000000" && resource != "#ff000000" && resource != "0x000000ff"))
      return false;
    any = true;
  }
  return any || std::string(playlist->Attribute("id") ? playlist->Attribute("id") : "") == "background";
}

// Lists the playable tracks in document order, which Read depends on when it picks the first. A
// playlist as main is its own single track. Tracks that cannot be used are left out, most with a
// warning.
std::vector<Track> Reader::Tracks(const TiXmlElement* main) {
  std::vector<Track> tracks;
  const std::string kind = main->Value();
  if (kind == "playlist") {
    tracks.push_back({main, main->Attribute("id") ? main->Attribute("id") : "main", false, false});
    return tracks;
  }
  // A tractor: <track> elements directly or under <multitrack>.
  std::vector<const TiXmlElement*> elements;
  for (const TiXmlElement* e = main->FirstChildElement("track"); e != nullptr; e = e->NextSiblingElement("track")) elements.push_back(e);
  if (const TiXmlElement* m = main->FirstChildElement("multitrack"))
    for (const TiXmlElement* e = m->FirstChildElement("track"); e != nullptr; e = e->NextSiblingElement("track")) elements.push_back(e);
  for (const TiXmlElement* e : elements) {
    const char* id = e->Attribute("producer");
    auto p = id != nullptr ? by_id_.find(id) : by_id_.end();
    if (p == by_id_.end()) {
      warnings_.Add(std::string("track '") + (id ? id : "") + "': no such producer; not carried over");
      continue;
    }
    const TiXmlElement* playlist = p->second;
    const std::string hide = e->Attribute("hide") ? e->Attribute("hide") : "";
    // MLT hides the picture of a track with hide="video", which leaves a sound track; editors' own
    // marks are added below.
    bool audio = hide == "video";
    if (std::string(playlist->Value()) == "tractor") {
      // A track of its own tractor (one playlist a track, as some editors nest them).
      const TiXmlElement* inner = nullptr;
      std::vector<const TiXmlElement*> sub;
      for (const TiXmlElement* s = playlist->FirstChildElement("track"); s != nullptr; s = s->NextSiblingElement("track")) sub.push_back(s);
      if (const TiXmlElement* m = playlist->FirstChildElement("multitrack"))
        for (const TiXmlElement* s = m->FirstChildElement("track"); s != nullptr; s = s->NextSiblingElement("track")) sub.push_back(s);
      // The first inner playlist that has entries stands for the track; each further one with
      // entries is reported. Inner playlists without entries are passed over, and if none has any
      // the whole track is dropped.
      for (const TiXmlElement* s : sub) {
        const char* sid = s->Attribute("producer");
        auto q = sid != nullptr ? by_id_.find(sid) : by_id_.end();
        if (q != by_id_.end() && std::string(q->second->Value()) == "playlist" && q->second->FirstChildElement("entry") != nullptr) {
          if (inner == nullptr) inner = q->second;
          else warnings_.Add(std::string("track '") + id + "': its playlist '" + sid + "' not carried over");
        }
      }
      if (inner == nullptr) continue;
      // The mark may sit on the tractor, so it has to be read before playlist is moved to the
      // inner one; the same mark on the playlist itself is checked further down.
      audio = audio || PropertyOf(playlist, "kdenlive:audio_track") == "1";
      playlist = inner;
    }
    if (std::string(playlist->Value()) != "playlist") {
      warnings_.Add(std::string("track '") + id + "': a " + playlist->Value() + " track not carried over");
      continue;
    }
    if (Background(playlist)) continue;  // black under everything: nothing to carry
    audio = audio || PropertyOf(playlist, "shotcut:audio") == "1" || PropertyOf(playlist, "kdenlive:audio_track") == "1";
    std::string name = PropertyOf(playlist, "shotcut:name");
    // Without a name from the editor, messages use the id that the outer track refers to, even
    // when the playlist was found inside a tractor.
    if (name.empty()) name = id;
    tracks.push_back({playlist, name, audio, hide == "audio" || hide == "both"});
  }
  return tracks;
}

// Keyframes "POS=VALUE;POS=VALUE" (POS may carry an interpolation mark).
std::vector<std::pair<std::string, double>> Keyframes(const std::string& text) {
  // Positions stay text here because they may be frames, timecode or clock time, which
  // Reader::Frames sorts out with the rate. "10|=-60" gives position "10" and value -60.
  std::vector<std::pair<std::string, double>> keys;
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ';');) {
    const size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string pos = part.substr(0, eq);
    while (!pos.empty() && std::string("~|$-!<>").find(pos.back()) != std::string::npos) pos.pop_back();
    keys.emplace_back(pos, std::atof(part.c_str() + eq + 1));
  }
  return keys;
}

// A plain number is a factor, one marked dB is converted: "0.7" stays 0.7 and "-6dB" becomes
// 10^(-6/20), about 0.501.
double GainOf(const std::string& text) {
  const double v = std::atof(text.c_str());
  return text.find("dB") != std::string::npos || text.find("db") != std::string::npos ? std::pow(10.0, v / 20) : v;
}

// Adds the filters of one element to the clip; Read calls it for the producer and then for the
// entry, so volumes multiply and effects line up in that order. in and out are the entry's first
// and last media frame, both included.
void Reader::Filters(const TiXmlElement* owner, const std::string& what, int64_t in, int64_t out, Clip* c,
                     bool own_settings, bool* volume_seen) {
  for (const TiXmlElement* f = owner->FirstChildElement("filter"); f != nullptr; f = f->NextSiblingElement("filter")) {
    // With own settings taken from the JSON, reading these filters too would apply volume and
    // effects twice. Filters an editor added lack the mark and are still read. Without own
    // settings the marked ones are read like any others.
    if (own_settings && PropertyOf(f, "seix:generated") == "1") continue;
    if (PropertyOf(f, "disable") == "1") continue;
    const std::string service = PropertyOf(f, "mlt_service");
    // A filter's own in and out (frames), when it has them; plain values
    // beside flags, as GCC 12 warns of unset reads of an optional here.
    const std::optional<int64_t> read_in = f->Attribute("in") ? Frames(f->Attribute("in")) : std::nullopt;
    const std::optional<int64_t> read_out = f->Attribute("out") ? Frames(f->Attribute("out")) : std::nullopt;
    const bool has_in = read_in.has_value(), has_out = read_out.has_value();
    const int64_t f_in = read_in.value_or(0), f_out = read_out.value_or(0);
    // Keyframe positions count from the filter's own in, or from 0 when it has none.
    const int64_t from = f_in;
    if (service == "volume") {
      const std::string level = PropertyOf(f, "level");
      if (!level.empty() && level.find('=') != std::string::npos) {
        // A ramp from silence (-60 dB or less) at the clip's ends is a fade.
        const auto keys = Keyframes(level);
        std::vector<std::pair<int64_t, double>> k;
        for (const auto& [pos, db] : keys)
          if (const auto p = Frames(pos)) k.emplace_back(from + *p, db);
        // With in 25 at 25 fps, a filter starting at 25 with level "0=-60;8=0" has keys at frames
        // 25 and 33: the first is silent and sits at the clip's start, so the fade lasts 8 frames,
        // 320 ms. One frame of slack allows for rounding.
        if (k.size() >= 2 && k.front().second <= -60 && k[1].second > -60 && std::llabs(k.front().first - in) <= 1)
          c->fade_in = static_cast<int32_t>(MsOfFrame(k[1].first - k.front().first, rate_));
        if (k.size() >= 2 && k.back().second <= -60 && k[k.size() - 2].second > -60 && std::llabs(k.back().first - out) <= 1)
          c->fade_out = static_cast<int32_t>(MsOfFrame(k.back().first - k[k.size() - 2].first, rate_));
        // The loudest key is taken as the volume outside the fades. At 0 dB the clip's volume
        // stays as it is; at -6 dB it is multiplied by about 0.501.
        double steady = -1000;
        for (const auto& [pos, db] : k) steady = std::max(steady, db);
        if (k.empty()) warnings_.Add(what + ": volume keyframes '" + level + "' not understood");
        else if (steady != 0) c->volume *= std::pow(10.0, steady / 20);
        if (c->fade_in == 0 && c->fade_out == 0 && k.size() > 1)
          warnings_.Add(what + ": volume animation not carried over; its loudest level taken");
      } else if (!level.empty()) {
        // A level is in decibels even without a unit, unlike gain below, which is a factor unless
        // marked dB.
        c->volume *= std::pow(10.0, std::atof(level.c_str()) / 20);
      } else {
        const std::string gain = PropertyOf(f, "gain"), end = PropertyOf(f, "end");
        const double g = gain.empty() ? 1.0 : GainOf(gain);
        if (!end.empty()) {
          const double e = GainOf(end);
          // A ramp without its own out runs to the clip's end.
          const int64_t to = has_out ? f_out : out;
          // Rising from silence at or before the clip's start is a fade-in, falling to silence at
          // or after its end a fade-out. The length counts frames inside the clip, both ends
          // included: in 25 and to 32 are 8 frames, 320 ms at 25 fps.
          if (g == 0 && e > 0 && from <= in) c->fade_in = static_cast<int32_t>(MsOfFrame(to - in + 1, rate_));
          else if (e == 0 && g > 0 && to >= out) c->fade_out = static_cast<int32_t>(MsOfFrame(out - std::max(from, in) + 1, rate_));
          else warnings_.Add(what + ": volume ramp " + gain + " to " + end + " not carried over");
          // The louder end is the volume the ramp leads to or from: 0 to 1 changes nothing, 0 to
          // 0.7 also sets the clip to 0.7.
          const double steady = std::max(g, e);
          if (steady != 1.0) c->volume *= steady;
        } else {
          c->volume *= g;
        }
      }
      *volume_seen = true;
    } else if (service == "crop") {
      const char* names[4] = {"left", "top", "right", "bottom"};
      for (int k = 0; k < 4; ++k) {
        const double v = std::atof(PropertyOf(f, names[k]).c_str());
        // The check comes before the cast because converting a double outside the range of
        // uint16_t is undefined; such a side keeps its value. A side that is not given reads as 0.
        if (v >= 0 && v <= 65535) c->crop[k] = static_cast<uint16_t>(v);
      }
    } else if (service.compare(0, 9, "avfilter.") == 0) {
      Effect e;
      e.name = service.substr(9);
      // Undoes the shift made when writing: a filter on frames 35 to 59 of a clip with in 25
      // starts 10 frames into it, 400 ms at 25 fps, and lasts 25 frames, 1000 ms.
      const int64_t first = has_in ? f_in : in;
      if (has_in) e.start = static_cast<int32_t>(MsOfFrame(first - in, rate_));
      if (has_out) e.duration = static_cast<int32_t>(MsOfFrame(f_out - first + 1, rate_));
      for (const TiXmlElement* p = f->FirstChildElement("property"); p != nullptr; p = p->NextSiblingElement("property")) {
        const std::string n = p->Attribute("name") ? p->Attribute("name") : "";
        // Parameters keep their order; properties without the prefix are MLT's or an editor's own
        // and are not passed on.
        if (n.compare(0, 3, "av.") == 0) e.params.emplace_back(n.substr(3), p->GetText() ? p->GetText() : "");
      }
      c->effects.push_back(std::move(e));
    } else {
      const std::string shown = PropertyOf(f, "shotcut:filter");
      warnings_.Add(what + ": filter '" + (shown.empty() ? service : shown) + "' not carried over");
    }
  }
}

// Works in a fixed order: rate, id table, the element to play, its tracks, the one track seix can
// hold, then that track's entries. A document with nothing to play, or an entry whose producer or
// range cannot be found, throws ToolError; what cannot be carried over is a warning and reading
// goes on.
Timeline Reader::Read(const TiXmlDocument& doc) {
  const TiXmlElement* mlt = doc.FirstChildElement("mlt");
  if (mlt == nullptr) throw ToolError("the root element is not <mlt>");
  root_ = mlt->Attribute("root") ? mlt->Attribute("root") : "";
  Timeline t;
  t.name = mlt->Attribute("title") ? mlt->Attribute("title") : "";
  const TiXmlElement* profile = mlt->FirstChildElement("profile");
  int num = 0, den = 0;
  if (profile != nullptr && profile->QueryIntAttribute("frame_rate_num", &num) == TIXML_SUCCESS &&
      profile->QueryIntAttribute("frame_rate_den", &den) == TIXML_SUCCESS && num > 0 && den > 0) {
    // Reduced, so that 60000/2002 and 30000/1001 are the same rate.
    const int g = std::gcd(num, den);
    rate_ = FrameRate{num / g, den / g};
    int w = 0, h = 0;
    profile->QueryIntAttribute("width", &w);
    profile->QueryIntAttribute("height", &h);
    // Sizes that do not fit uint16_t are passed over, and the output size stays as it was.
    if (w > 0 && w <= 65535 && h > 0 && h <= 65535) {
      t.output.width = static_cast<uint16_t>(w);
      t.output.height = static_cast<uint16_t>(h);
    }
  } else if (context_.fps.num > 0) {
    rate_ = context_.fps;
  } else {
    warnings_.Add("no <profile> with a frame rate: frames counted at 25 fps, MLT's default (give --fps for another)");
  }
  // A rate from the caller wins over the profile's, while the profile's picture size still counts.
  // It has to be settled before the first call of Frames or MsOfFrame.
  if (context_.fps.num > 0) rate_ = context_.fps;
  for (const TiXmlElement* e = mlt->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    if (const char* id = e->Attribute("id")) by_id_[id] = e;
  const TiXmlElement* main = nullptr;
  if (const char* id = mlt->Attribute("producer")) {
    auto m = by_id_.find(id);
    // Editors name a bin playlist without entries here; then the tractor plays.
    if (m != by_id_.end() && (std::string(m->second->Value()) == "tractor" ||
                              (std::string(m->second->Value()) == "playlist" && m->second->FirstChildElement("entry") != nullptr)))
      main = m->second;
  }
  if (main == nullptr) {
    // Runs to the end so that the last tractor is taken: nested ones are defined before the one
    // that uses them.
    for (const TiXmlElement* e = mlt->FirstChildElement("tractor"); e != nullptr; e = e->NextSiblingElement("tractor")) main = e;
  }
  if (main == nullptr) {
    // Likewise the last playlist, but one without entries does not count.
    for (const TiXmlElement* e = mlt->FirstChildElement("playlist"); e != nullptr; e = e->NextSiblingElement("playlist"))
      if (e->FirstChildElement("entry") != nullptr) main = e;
  }
  if (main == nullptr) throw ToolError("no tractor or playlist to play");
  // video, audio and chosen point into this vector, so it must not grow or shrink from here on.
  std::vector<Track> tracks = Tracks(main);
  const Track* video = nullptr;
  const Track* audio = nullptr;
  for (const Track& tr : tracks) {
    if (!tr.audio && video == nullptr) video = &tr;
    else if (tr.audio && audio == nullptr && video == nullptr) audio = &tr;
  }
  // The first picture track in document order; a sound track is used when there is no picture
  // track at all.
  const Track* chosen = video != nullptr ? video : audio;
  if (chosen == nullptr) throw ToolError("no track with clips");
  for (const Track& tr : tracks) {
    if (&tr == chosen) continue;
    int clips = 0;
    for (const TiXmlElement* e = tr.playlist->FirstChildElement("entry"); e != nullptr; e = e->NextSiblingElement("entry")) ++clips;
    warnings_.Add("track '" + tr.name + "' (" + (tr.audio ? "audio" : "video") + ", " + std::to_string(clips) +
                  " clips) not carried over: seix plays one track");
  }
  Output& o = t.output;
  // A sound track gives sound alone (2), a picture track with its sound hidden gives picture alone
  // (1), and any other gives both (0).
  o.mode = chosen->audio ? 2 : (chosen->mute ? 1 : 0);
  const std::string timeline_settings = PropertyOf(chosen->playlist, "seix:timeline");
  int64_t at = 0;  // frames along the track, for the messages
  // Moves on for clips that are carried over, while at also counts blanks and dropped entries.
  // Messages therefore name the place in the document, and the clips themselves close up without
  // gaps.
  MsPlacement positions(rate_);
  for (const TiXmlElement* e = chosen->playlist->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    const std::string kind = e->Value();
    const std::string place = "track '" + chosen->name + "' at " + FormatTimecode(MsOfFrame(at, rate_));
    if (kind == "blank") {
      const int64_t length = Frames(e->Attribute("length") ? e->Attribute("length") : "").value_or(0);
      warnings_.Add(place + ": blank of " + std::to_string(length) + " frames not carried over; what follows plays that much earlier");
      at += length;
      continue;
    }
    if (kind != "entry") continue;
    const char* id = e->Attribute("producer");
    auto p = id != nullptr ? by_id_.find(id) : by_id_.end();
    if (p == by_id_.end()) throw ToolError(place + ": entry of an unknown producer '" + std::string(id ? id : "") + "'");
    const TiXmlElement* producer = p->second;
    const std::string service = Service(producer);
    // The entry's own in, else the producer's, else 0. For out the last resort is the producer's
    // length, whose last frame is length - 1: a length of 100 gives out 99.
    const std::optional<int64_t> in = Frames(e->Attribute("in") ? e->Attribute("in") : (producer->Attribute("in") ? producer->Attribute("in") : "0"));
    std::optional<int64_t> out = Frames(e->Attribute("out") ? e->Attribute("out") : (producer->Attribute("out") ? producer->Attribute("out") : ""));
    if (!out) {
      const std::optional<int64_t> length = Frames(PropertyOf(producer, "length"));
      if (length) out = *length - 1;
    }
    // in equal to out is valid, a clip of one frame.
    if (!in || !out || *out < *in) throw ToolError(place + ": entry of '" + id + "' without a readable in and out");
    const std::string what = place + ": clip '" + id + "'";
    // Both ends count: 25 to 62 adds 38. Added before the checks below can skip the entry, so
    // later messages keep the right position.
    at += *out - *in + 1;
    if (service == "color" || service == "colour" || service == "count" || service == "noise" || service == "tone" ||
        service == "qtext" || service == "kdenlivetitle" || service == "frei0r.test_pat_B") {
      warnings_.Add(what + ": generator (" + service + ") not carried over; what follows plays that much earlier");
      continue;
    }
    if (service == "playlist" || service == "tractor") {
      warnings_.Add(what + ": nested sequence not carried over");
      continue;
    }
    std::string resource = PropertyOf(producer, "resource");
    // The resource of a timewarp producer is "speed:file", so "2:/abs/a.mov" is cut at its first
    // colon to /abs/a.mov. The in and out are used unchanged.
    if (service == "timewarp") {
      warnings_.Add(what + ": speed change not carried over; played at normal speed");
      const size_t colon = resource.find(':');
      if (colon != std::string::npos) resource = resource.substr(colon + 1);
    } else if (service != "avformat" && service != "avformat-novalidate" && service != "qimage" && service != "pixbuf") {
      warnings_.Add(what + ": producer '" + service + "' not carried over");
      continue;
    }
    Clip c;
    c.name = PropertyOf(producer, "shotcut:caption");
    if (c.name.empty()) c.name = PropertyOf(producer, "kdenlive:clipname");
    // A copy, so that the root folder applies to this clip and leaves context_ as it is. With the
    // document in /w and root "shots", a.mov is looked for in /w/shots; absolute paths and URLs
    // ignore the root.
    ReadContext here = context_;
    if (!root_.empty() && resource.find("://") == std::string::npos && !resource.empty() && resource[0] != '/')
      here.document_folder = root_[0] == '/' ? root_ : here.document_folder + "/" + root_;
    bool foreign = false;
    c.source = SourceOfReference(resource, here.document_folder, here.project_folder, &foreign);
    if (foreign) warnings_.Add(what + ": resource '" + resource + "' is not a local file; kept as written");
    // Advances positions, so it has to stay below every continue above: a skipped entry placed
    // here would shift the rounding of the clips after it.
    const MsSpan span = positions.Place(*in, *out - *in + 1);
    c.trim_start = span.trim_start;
    c.trim_end = span.trim_end;
    const std::string video_index = PropertyOf(producer, "video_index"), audio_index = PropertyOf(producer, "audio_index");
    bool own = false;
    const std::string settings = PropertyOf(e, "seix:item");
    if (!settings.empty()) {
      Json j;
      try {
        // When parsing throws, j stays null. It is then no object, and the clip is read from its
        // plain MLT properties and filters.
        j = Json::parse(settings);
      } catch (const Json::exception&) {
        warnings_.Add(what + ": seix:item is not JSON; ignored");
      }
      // Our own settings count while the entry is as we wrote it.
      if (j.is_object() && Int(j, "mlt_in", -1) == *in && Int(j, "mlt_out", -1) == *out) {
        own = true;
        ReadClipSettings(j, here, &c, warnings_, what);
        // The saved times are exact where the frames are rounded: a trim of 1010 ms was written as
        // frame 25 at 25 fps and would come back as 1000 ms. A time missing from the JSON keeps
        // the value from the frames.
        c.trim_start = Int(j, "trim_start", c.trim_start);
        c.trim_end = Int(j, "trim_end", c.trim_end);
      } else if (j.is_object()) {
        warnings_.Add(what + ": trimmed since seix wrote it; its seix settings (effects, watermarks, exact times) not carried over");
      }
    }
    if (!own) {
      std::string query;
      // Turns the producer's indexes back into a seix query: video 0 and audio 2 give
      // "?vstreamid=0&astreamid=2". -1 means no stream, so it is not written as an id.
      if (!video_index.empty() && video_index != "-1") query += "vstreamid=" + video_index;
      if (!audio_index.empty() && audio_index != "-1") query += (query.empty() ? "" : "&") + ("astreamid=" + audio_index);
      if (!query.empty()) c.source += "?" + query;
      // One clip without sound on a track that has sound: volume 0 says so for this clip alone.
      // The filters read afterwards multiply the volume, so it stays 0.
      if (audio_index == "-1" && o.mode == 0) c.volume = 0;
    }
    bool volume_seen = false;
    // Producer and entry filters get the same in and out, as both count frames of the producer.
    Filters(producer, what, *in, *out, &c, own, &volume_seen);
    Filters(e, what, *in, *out, &c, own, &volume_seen);
    if (chosen->mute && o.mode == 0) c.volume = 0;
    t.clips.push_back(std::move(c));
  }
  // Set before the saved settings are read, so that ReadOutputSettings works on an output already
  // filled from the document.
  o.fps = FpsOfRate(rate_);
  if (!timeline_settings.empty()) {
    try {
      ReadOutputSettings(Json::parse(timeline_settings), context_, &o);
    } catch (const Json::exception&) {
      warnings_.Add("seix:timeline is not JSON; ignored");
    }
  }
  // Checked last so that it covers the document's rate and the saved one alike. 0 leaves the rate
  // to the items; t.rate still keeps the rate the frames were counted at.
  if (o.fps > 160) {
    warnings_.Add("frame rate " + Decimal(o.fps) + " above 160; left to the items");
    o.fps = 0;
  }
  t.rate = rate_;
  return t;
}

}  // namespace

// doc has to live until Read returns, since the Reader's id table and tracks point into it.
Timeline ReadMlt(const std::string& text, const ReadContext& context, Warnings& warnings) {
  TiXmlDocument doc;
  ParseXmlDocument(text, &doc);
  return Reader(context, warnings).Read(doc);
}

}  // namespace seix::interchange
