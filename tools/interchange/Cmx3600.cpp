// CMX 3600 edit decision lists: one event a line, reel, channels, transition
// and four timecodes (source in/out, record in/out; outs exclusive), with
// the file behind each reel in comments:
//
//   TITLE: cut
//   FCM: NON-DROP FRAME
//
//   001  A_B      B     C        00:00:01:00 00:00:08:00 01:00:00:00 01:00:07:00
//   * FROM CLIP NAME: a b.mov
//   * SOURCE FILE: media/a b.mov
//
// Channels: V picture, A / A2 / AA sound, B (or AA/V, A/V) both. An EDL
// states no frame rate; the reader takes --fps.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <cstring>
#include <sstream>

#include "tools/interchange/ClipFrames.h"
#include "tools/interchange/Format.h"
#include "tools/interchange/FrameTime.h"
#include "tools/interchange/MediaPath.h"
#include "tools/interchange/Timecode.h"
#include "tools/seix/Session.h"

namespace seix::interchange {

namespace {

// Used as it stands for non-drop counting: a nominal rate of 25 gives 1 * 3600 * 25 = 90000
// frames. Drop-frame rates parse the label 01:00:00;00 instead, which at 29.97 fps is frame 107892
// and not 108000.
constexpr int64_t kRecordStartHours = 1;  // record timecode of the first event: 01:00:00:00

// Remembers the reel given to each source, so later events of the same source repeat it. A new
// name is the file name without its extension, cut to eight characters, in capitals, with anything
// but letters and digits turned into an underscore: "a b.mov" gives A_B.
std::string ReelOf(const std::string& source, std::map<std::string, std::string>* reels, std::set<std::string>* used) {
  auto found = reels->find(source);
  if (found != reels->end()) return found->second;
  std::string base = BaseName(source);
  const size_t dot = base.find_last_of('.');
  // A dot in first place starts the name rather than an extension, so it does not cut the name to
  // nothing.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  std::string reel;
  for (char c : base) {
    if (reel.size() == 8) break;
    reel.push_back(std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_');
  }
  if (reel.empty() || reel == "BL" || reel == "BLK" || reel == "AX" || used->count(reel) != 0) {
    // Two folders may each hold a file of the same name, and long names may agree in their first
    // eight characters. The second source then gets a numbered reel: with two reels given out the
    // first try is R3, and the number rises until one is free.
    for (int n = static_cast<int>(reels->size()) + 1;; ++n) {
      reel = "R" + std::to_string(n);
      if (used->count(reel) == 0) break;
    }
  }
  used->insert(reel);
  (*reels)[source] = reel;
  return reel;
}

// Fills up but never cuts, so a longer text only pushes the later columns to the right. ReadEdl
// splits at blanks and does not depend on the columns.
std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

}  // namespace

// Writes one cut event for each clip that PlaceClip accepts, in timeline order, followed by two
// comment lines that let ReadEdl find the media again. Settings checked along the way that an
// event cannot hold become warnings; the event is written all the same.
std::string WriteEdl(const Timeline& t, const WriteContext& context, Warnings& warnings) {
  const FrameRate rate = t.rate;
  // 30000/1001 and 60000/1001 are 29.97 and 59.94 fps, the rates that have drop-frame timecode;
  // the list is written in it for them.
  const bool ntsc = rate.den == 1001 && (rate.num == 30000 || rate.num == 60000);
  const TimecodeRate tc = TimecodeRateOf(rate, ntsc);
  const Output& o = t.output;
  if (o.width != 0 || o.height != 0 || o.samplerate != 0 || o.channels != 0 || o.pix_fmt != -1 || o.sampleformat != 0)
    warnings.Add("timeline: output settings (size, pixel and sample formats) not carried over: an EDL has none");
  if (!o.replace_audio.empty())
    warnings.Add("timeline: replacement sound '" + o.replace_audio.source + "' not carried over");
  std::ostringstream out;
  out << "TITLE: " << (t.name.empty() ? "seix" : t.name) << "\n";
  out << "FCM: " << (tc.drop ? "DROP FRAME" : "NON-DROP FRAME") << "\n\n";
  std::map<std::string, std::string> reels;
  std::set<std::string> used;
  // Labels: a drop-frame hour is fewer frames.
  const int64_t record_start = tc.drop ? *ParseTimecodeFrames("01:00:00;00", tc) : kRecordStartHours * 3600 * tc.nominal;
  FramePlacement place(rate);
  int event = 0;
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const Clip& c = t.clips[i];
    const std::string what = "item " + std::to_string(i);
    FrameSpan span;
    // A clip left out uses up no event number, while "what" counts it. Items count from 0 and
    // events from 1, so the two numbers differ even when nothing is left out.
    if (!PlaceClip(place, c, what, warnings, &span)) continue;
    const int64_t in = span.source_in, out_frame = span.source_out;
    if (c.source.find("://") != std::string::npos) warnings.Add(what + ": source '" + c.source + "' is not a file; written as it is");
    if (!QueryOf(c.source).empty()) warnings.Add(what + ": stream selection '" + QueryOf(c.source) + "' not carried over");
    if (!c.importer.empty()) warnings.Add(what + ": importer '" + c.importer + "' not carried over");
    if (c.fade_in != 0 || c.fade_out != 0) warnings.Add(what + ": audio fades not carried over");
    // Volume 0 in mode 0 needs no warning, because the event below becomes picture-only, and
    // ReadEdl turns such an event back into volume 0 when other events have sound.
    if (c.volume != 1.0 && !(c.volume == 0 && o.mode == 0)) warnings.Add(what + ": volume " + std::to_string(c.volume) + " not carried over");
    if (c.crop[0] || c.crop[1] || c.crop[2] || c.crop[3]) warnings.Add(what + ": crop not carried over");
    if (c.deinterlace != 0) warnings.Add(what + ": deinterlace not carried over");
    for (const Effect& e : c.effects) warnings.Add(what + ": effect '" + e.name + "' not carried over");
    for (size_t k = 0; k < c.watermarks.size(); ++k) warnings.Add(what + ": watermark " + std::to_string(k) + " not carried over");
    if (!c.replace_audio.empty()) warnings.Add(what + ": replacement sound '" + c.replace_audio.source + "' not carried over");
    // Mode 2 is sound alone, mode 1 picture alone and mode 0 both, the same numbers ReadEdl sets.
    const std::string channels = o.mode == 2 ? "AA" : (o.mode == 1 || c.volume == 0 ? "V" : "B");
    const std::string path = PathForDocument(c.source, context.project_folder, context.document_folder);
    const std::string reel = ReelOf(c.source, &reels, &used);
    char number[16];
    std::snprintf(number, sizeof number, "%03d", ++event);
    const int64_t record = record_start + span.record_in;
    // The record side gets the source's length, so the two sides agree, as a cut at normal speed
    // requires. At 25 fps a source from frame 25 to 200 lasts 175 frames, and the first event then
    // runs from record frame 90000 to 90175.
    const int64_t duration = out_frame - in;
    out << number << "  " << Pad(reel, 8) << " " << Pad(channels, 5) << " " << Pad("C", 8) << " "
        << FormatTimecodeFrames(in, tc) << " " << FormatTimecodeFrames(out_frame, tc) << " "
        << FormatTimecodeFrames(record, tc) << " " << FormatTimecodeFrames(record + duration, tc) << "\n";
    out << "* FROM CLIP NAME: " << (c.name.empty() ? BaseName(path) : c.name) << "\n";
    out << "* SOURCE FILE: " << path << "\n";
  }
  return out.str();
}

namespace {

// One event line in frames, together with what the lines after it add: the clip name and the M2
// speed mark. The row in the text is kept for messages, since event numbers may repeat.
struct Event {
  int line = 0;
  int number = 0;
  std::string reel;
  bool video = false, audio = false;
  std::string transition;
  int64_t src_in = 0, src_out = 0, rec_in = 0, rec_out = 0;
  std::string clip_name;
  bool speed = false;
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// For messages: three decimals, then trailing zeros and a bare point are taken off. 30000/1001
// shows as 29.97, and 25.000 as 25; the point stops the zeros of a whole number such as 30 from
// being eaten.
std::string FormatRate(FrameRate r) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", r.value());
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Also removes the carriage return that getline leaves on lines ending in CR LF.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t from = 0;
  while (from < s.size() && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
  return s.substr(from);
}

}  // namespace

// Works in three steps: lines into events, events into edits sorted by record time, edits into
// clips. Collecting first lets comment and M2 lines still change the event before them, and lets
// the channels of all the edits decide the output mode before a clip is made. Timecodes that
// cannot be counted, an out before its in and a list without events throw; lines not understood
// are skipped with a warning.
Timeline ReadEdl(const std::string& text, const ReadContext& context, Warnings& warnings) {
  const FrameRate rate = context.fps;
  Timeline t;
  bool drop = false;
  std::vector<Event> events;
  std::map<std::string, std::string> files;  // reel -> SOURCE FILE
  std::istringstream in(text);
  std::string line;
  int row = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++row;
    line = Trim(raw);
    if (line.empty()) continue;
    const std::string at = "line " + std::to_string(row);
    if (StartsWith(line, "TITLE:")) {
      t.name = Trim(line.substr(6));
      continue;
    }
    if (StartsWith(line, "FCM:")) {
      const std::string mode = Trim(line.substr(4));
      // NON-DROP FRAME contains DROP as well, so NON has to be ruled out. The setting holds for
      // the events that follow, until another FCM line.
      drop = mode.find("NON") == std::string::npos && mode.find("DROP") != std::string::npos;
      continue;
    }
    if (line[0] == '*') {
      const std::string body = Trim(line.substr(1));
      if (events.empty()) continue;
      // The clip name belongs to the last event alone, but the file is stored under that event's
      // reel. One SOURCE FILE line therefore serves all events of the reel, and a later one for
      // the same reel replaces it.
      if (StartsWith(body, "FROM CLIP NAME:")) events.back().clip_name = Trim(body.substr(15));
      else if (StartsWith(body, "SOURCE FILE:")) files[events.back().reel] = Trim(body.substr(12));
      continue;  // other comments are remarks
    }
    if (StartsWith(line, "M2")) {
      if (!events.empty()) events.back().speed = true;
      continue;
    }
    const std::vector<std::string> w = Words(line);
    // The shortest event has eight words: number, reel, channels, transition and four timecodes.
    // The first must be all digits, which keeps other text from being read as an event.
    if (w.size() < 8 || !std::all_of(w[0].begin(), w[0].end(), [](char c) { return c >= '0' && c <= '9'; })) {
      warnings.Add(at + ": not understood, ignored: '" + line + "'");
      continue;
    }
    Event e;
    e.line = row;
    e.number = std::atoi(w[0].c_str());
    e.reel = w[1];
    const std::string ch = w[2];
    // AA/V and A/V count as both, through the "/V" here and the leading A below; A, A2 and AA give
    // sound alone.
    e.video = ch == "V" || ch == "B" || ch.find("/V") != std::string::npos;
    e.audio = ch == "B" || ch[0] == 'A';
    e.transition = w[3];
    if (!e.video && !e.audio) {
      warnings.Add(at + ": channels '" + ch + "' not understood; event ignored");
      continue;
    }
    // Counted from the end, because a dissolve or wipe puts its length between the transition and
    // the timecodes. Eight words put the first timecode at index 4, nine put it at 5.
    const size_t first_tc = w.size() - 4;
    if (first_tc < 4 || first_tc > 5) {
      warnings.Add(at + ": not understood, ignored: '" + line + "'");
      continue;
    }
    // Asking for drop frame shows whether the rate has it: where it has none, drop_rate.drop stays
    // false, and a drop-frame mark or FCM line is then an error.
    const TimecodeRate drop_rate = TimecodeRateOf(rate, true);
    int64_t v[4];
    for (int k = 0; k < 4; ++k) {
      bool marked = false;
      std::optional<int64_t> f = ParseTimecodeFrames(w[first_tc + k], drop_rate, &marked);
      if ((marked || drop) && !drop_rate.drop)
        throw ToolError(at + ": drop-frame timecode, which only 29.97 and 59.94 fps have (--fps is " + FormatRate(rate) + ")");
      // At 29.97 fps a timecode with no drop-frame mark and no drop-frame FCM line is counted
      // again as non-drop, where 01:00:00:00 is frame 108000 instead of 107892.
      if (!marked && !drop && drop_rate.drop) f = ParseTimecodeFrames(w[first_tc + k], TimecodeRateOf(rate, false));
      if (!f) throw ToolError(at + ": '" + w[first_tc + k] + "' is no timecode at " + FormatRate(rate) + " fps");
      v[k] = *f;
    }
    e.src_in = v[0];
    e.src_out = v[1];
    e.rec_in = v[2];
    e.rec_out = v[3];
    if (e.src_out < e.src_in || e.rec_out < e.rec_in) throw ToolError(at + ": an out before its in: '" + line + "'");
    events.push_back(e);
  }
  if (events.empty()) throw ToolError("no events");
  // Events of one edit (the same record stretch, reel and source in) are one item.
  std::vector<Event> edits;
  // A list may give picture and sound of one edit on separate lines. A V line and an AA line with
  // equal reel, source in and record times become one edit with both; the first line's number, row
  // and transition are kept.
  for (const Event& e : events) {
    bool merged = false;
    for (Event& d : edits)
      if (d.rec_in == e.rec_in && d.rec_out == e.rec_out && d.reel == e.reel && d.src_in == e.src_in) {
        d.video = d.video || e.video;
        d.audio = d.audio || e.audio;
        d.speed = d.speed || e.speed;
        if (d.clip_name.empty()) d.clip_name = e.clip_name;
        merged = true;
        break;
      }
    if (!merged) edits.push_back(e);
  }
  // Clips have no position of their own and play in the order they are added, so record order must
  // be set here. The stable sort keeps edits with the same record in as they were listed.
  std::stable_sort(edits.begin(), edits.end(), [](const Event& a, const Event& b) { return a.rec_in < b.rec_in; });
  const bool any_video = std::any_of(edits.begin(), edits.end(), [](const Event& e) { return e.video; });
  const bool any_audio = std::any_of(edits.begin(), edits.end(), [](const Event& e) { return e.audio; });
  t.output.mode = any_video ? (any_audio ? 0 : 1) : 2;
  t.output.fps = rate.value();
  t.rate = rate;
  const TimecodeRate shown = TimecodeRateOf(rate, drop);
  MsPlacement place(rate);
  // The record frame reached so far. Starting at the first edit's record in keeps a list that
  // begins at 01:00:00:00 from reporting an hour's gap.
  int64_t end = edits.front().rec_in;
  for (const Event& e : edits) {
    const std::string what = "event " + std::to_string(e.number) + " (line " + std::to_string(e.line) + ")";
    if (e.src_out == e.src_in) continue;  // the outgoing side of a transition: no frames of its own
    if (any_video && !e.video) {
      warnings.Add(what + ": sound-only event at " + FormatTimecodeFrames(e.rec_in, shown) +
                   " not carried over: seix plays each item's own sound");
      continue;
    }
    if (e.reel == "BL" || e.reel == "BLK" || e.reel == "BLACK") {
      warnings.Add(what + ": black (reel " + e.reel + ") of " + std::to_string(e.rec_out - e.rec_in) +
                   " frames not carried over; what follows plays that much earlier");
      // Counting the black as reached keeps the next edit from being reported as a gap for the
      // same frames.
      end = std::max(end, e.rec_out);
      continue;
    }
    // With end at 90175, a record in of 90200 is a gap of 25 frames and one of 90150 an overlap of
    // 25. Both are only reported; the clip follows the one before it either way.
    if (e.rec_in > end)
      warnings.Add(what + ": gap of " + std::to_string(e.rec_in - end) + " frames before it not carried over; it plays that much earlier");
    else if (e.rec_in < end)
      warnings.Add(what + ": overlaps the edit before by " + std::to_string(end - e.rec_in) + " frames; played after it");
    if (e.transition != "C")
      warnings.Add(what + ": transition '" + e.transition + "' not carried over; played as a cut");
    if (e.speed) warnings.Add(what + ": speed change (M2) not carried over; played at normal speed");
    const int64_t src_length = e.src_out - e.src_in, rec_length = e.rec_out - e.rec_in;
    // A speed change makes the lengths differ by nature and has had its own warning, so it is not
    // reported twice.
    if (src_length != rec_length && !e.speed)
      warnings.Add(what + ": source and record lengths differ (" + std::to_string(src_length) + " and " +
                   std::to_string(rec_length) + " frames); the record's is kept");
    Clip c;
    c.name = e.clip_name;
    auto file = files.find(e.reel);
    // The SOURCE FILE path comes first, then the clip name. The bare reel name is the last resort,
    // and the only one that warns.
    std::string reference;
    if (file != files.end()) {
      reference = file->second;
    } else if (!e.clip_name.empty()) {
      reference = e.clip_name;
    } else {
      reference = e.reel;
      warnings.Add(what + ": reel '" + e.reel + "' names no file (no SOURCE FILE or FROM CLIP NAME); taken as the file '" + e.reel + "'");
    }
    c.source = SourceOfReference(reference, context.document_folder, context.project_folder);
    // Taking the record length gives the item the time it has in the edit, even where the source
    // stretch is longer or shorter.
    const MsSpan span = place.Place(e.src_in, rec_length);
    c.trim_start = span.trim_start;
    c.trim_end = span.trim_end;
    // Without this the clip would play its file's own sound. In mode 1 no event has sound, so the
    // output mode already says it.
    if (t.output.mode == 0 && !e.audio) c.volume = 0;
    t.clips.push_back(std::move(c));
    // An edit lying inside the one before it must not move the end back.
    end = std::max(end, e.rec_out);
  }
  return t;
}

}  // namespace seix::interchange
