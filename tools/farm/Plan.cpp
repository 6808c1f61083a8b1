/*
 * Cuts a timeline into segments on the output frame grid, names their files after a hash of what
 * went into them, and carries the result as JSON. MakePlan takes slot numbers from CutPoints,
 * hashes the inputs into the id, then builds the segments, whose names need that id. ToJson and
 * FromJson are a pair: the reader checks that the segments cover the timeline without a gap before
 * it returns a Plan. The command lines in the JSON are for whoever runs them directly; FromJson
 * does not read them back.
 */
#include "tools/farm/Plan.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/seix/Session.h"
#include "tools/seix/TimeText.h"

namespace seix::farm {

namespace {

using Json = nlohmann::ordered_json;

// FromJson accepts exactly this number, so changing it makes plans already written unreadable.
constexpr int kPlanVersion = 1;

// FNV-1a, 64 bits: enough to tell one plan's files from another's.
struct Fnv {
  uint64_t h = 14695981039346656037ull;
  void Add(const std::string& text) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    // Without an end mark the fields "ab", "c" would hash like "a", "bc". The byte 0xFF does not
    // occur in UTF-8 text.
    h = (h ^ 0xFF) * 1099511628211ull;  // ends the field
  }
  std::string Hex() const {
    // Sixteen digits and the closing zero; the format pads with zeros, so an id has the same
    // length for every hash.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pads to at least three digits: 7 gives 007, but 1000 gives 1000, so from there on sorting by
// name no longer follows the index.
std::string NumberName(int32_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", index);
  return text;
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  // Empty text does not count as plain: unquoted it would vanish from the command line and shift
  // the arguments after it, so it becomes ''.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._-+=:,@%").find(c) != std::string_view::npos;
  });
  if (plain) return text;
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
  // added and the string reopened: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ShellLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = ShellQuote(program);
  for (const std::string& a : arguments) line += " " + ShellQuote(a);
  return line;
}

std::vector<std::string> Plan::SegmentArguments(const Segment& segment, const std::string& project_path,
                                                const std::string& output_path) const {
  // ParallelArguments and ParallelJobs spell out the same command with placeholders, so an option
  // changed here has to change there too.
  std::vector<std::string> a = {"render", project_path, "--range=" + FormatTimeRange(segment.range), "--no-audio",
                                "-o", output_path};
  if (!format.empty()) a.insert(a.end(), {"-f", format});
  a.insert(a.end(), render_options.begin(), render_options.end());
  return a;
}

std::vector<std::string> Plan::SoundArguments(const std::string& project_path, const std::string& output_path) const {
  // A range with no pictures written still counts them: the sound ends
  // where the whole render's pictures end, as in the one-pass render.
  std::vector<std::string> a = {"render", project_path, "--range=0:end", "--no-video", "-o", output_path};
  if (!format.empty()) a.insert(a.end(), {"-f", format});
  a.insert(a.end(), render_options.begin(), render_options.end());
  return a;
}

std::vector<int64_t> CutPoints(int64_t frames, int32_t segments, int64_t step) {
  std::vector<int64_t> cuts = {0};
  // The rounding below divides by step.
  if (step < 1) step = 1;
  // With 1000 frames, 3 segments and step 25 the equal shares lie at 333 and 666 and round to 325
  // and 675, giving 0, 325, 675.
  for (int32_t i = 1; i < segments; ++i) {
    // The i-th cut of equal shares, to the nearest multiple of step.
    const int64_t ideal = frames * i / segments;
    const int64_t cut = (ideal + step / 2) / step * step;
    // A cut that rounds onto the one before it or onto the end is dropped, so there may be fewer
    // pieces than asked: 10 frames, 4 segments and step 5 give only 0 and 5.
    if (cut > cuts.back() && cut < frames) cuts.push_back(cut);
  }
  return cuts;
}

Plan MakePlan(const PlanRequest& r) {
  // Checked first, as the rate's numerator divides in the range times below.
  if (r.rate.num <= 0 || r.rate.den <= 0) throw ToolError("the output has no frame rate to cut on");
  Plan plan;
  plan.project = r.project;
  plan.rate = r.rate;
  plan.duration_ms = r.duration_ms;
  plan.frames_estimated = FirstSlotFrom(r.duration_ms, r.rate);
  if (plan.frames_estimated < 1) throw ToolError("the timeline is shorter than one frame; nothing to cut");
  plan.extension = r.extension;
  plan.format = r.format;
  plan.output = r.output;
  plan.work = r.work;
  plan.seix = r.seix;
  plan.render_options = r.render_options;

  int32_t pieces = r.segments;
  // A positive segment count wins over the segment length.
  if (pieces <= 0) {
    // At least one slot a piece, so a length of zero or below one frame does not lead to a
    // division by zero.
    const int64_t per = std::max<int64_t>(1, FirstSlotFrom(r.segment_length_ms, r.rate));
    // Rounds up, so a rest gets its own piece: 1000 slots at 300 a piece make 4. The cap keeps the
    // count within int32_t.
    pieces = static_cast<int32_t>(std::min<int64_t>((plan.frames_estimated + per - 1) / per, 1 << 20));
  }
  const std::vector<int64_t> cuts = CutPoints(plan.frames_estimated, pieces, WholeMsSlotStep(r.rate));

  // The id covers the project's bytes and path, the rate, extension, format, options, cuts and
  // sound. The work folder, the output and the program are left out, so changing only those keeps
  // the file names the same.
  Fnv id;
  id.Add(ReadAll(r.project));
  id.Add(r.project);
  id.Add(std::to_string(r.rate.num) + "/" + std::to_string(r.rate.den));
  id.Add(r.extension);
  id.Add(r.format);
  for (const std::string& o : r.render_options) id.Add(o);
  for (int64_t c : cuts) id.Add(std::to_string(c));
  id.Add(r.sound ? "sound" : "");
  plan.id = id.Hex();

  for (size_t i = 0; i < cuts.size(); ++i) {
    Segment s;
    s.index = static_cast<int32_t>(i);
    s.name = "segment-" + NumberName(s.index) + "-" + plan.id + "." + plan.extension;
    s.first_frame = cuts[i];
    // Slot n's beginning, rounded down, still lies after slot n-1's: the
    // range's slots are exactly the cut's.
    s.range.start_ms = static_cast<int32_t>(cuts[i] * 1000 * r.rate.den / r.rate.num);
    // The last segment gets neither an end slot nor an end time, so it runs to the timeline's real
    // end even if frames_estimated is a little off.
    if (i + 1 < cuts.size()) {
      s.end_frame = cuts[i + 1];
      // Multiplied before dividing, in 64 bits: at 30000/1001, slot 300 begins at 300 * 1000 *
      // 1001 / 30000 = 10010 ms. The next segment's start comes from the same formula, so the two
      // ranges meet exactly.
      s.range.end_ms = static_cast<int32_t>(cuts[i + 1] * 1000 * r.rate.den / r.rate.num);
    }
    plan.segments.push_back(s);
  }
  if (r.sound) plan.sound = "sound-" + plan.id + "." + plan.extension;
  return plan;
}

std::string ToJson(const Plan& p) {
  Json j;
  j["seix_plan"] = kPlanVersion;
  j["id"] = p.id;
  j["project"] = p.project;
  j["frame_rate"] = {{"num", p.rate.num}, {"den", p.rate.den}};
  j["duration_ms"] = p.duration_ms;
  j["frames_estimated"] = p.frames_estimated;
  j["extension"] = p.extension;
  j["format"] = p.format;
  // An unset value is written as null and not left out, because FromJson demands the key.
  j["output"] = p.output ? Json(*p.output) : Json(nullptr);
  j["work"] = p.work;
  j["seix"] = p.seix;
  j["render_options"] = p.render_options;
  Json segments = Json::array();
  for (const Segment& s : p.segments) {
    Json e;
    e["index"] = s.index;
    e["name"] = s.name;
    e["first_frame"] = s.first_frame;
    e["end_frame"] = s.end_frame ? Json(*s.end_frame) : Json(nullptr);
    // The frame count, start, end and command are derived for readers of the plan; FromJson takes
    // only the index, name, slots and range.
    e["frames"] = s.end_frame ? Json(*s.end_frame - s.first_frame) : Json(nullptr);
    e["range"] = FormatTimeRange(s.range);
    e["start"] = FormatTimecode(s.range.start_ms);
    e["end"] = s.range.end_ms ? FormatTimecode(*s.range.end_ms) : std::string("end");
    e["command"] = ShellLine(p.seix, p.SegmentArguments(s, p.project, p.PathOf(s.name)));
    segments.push_back(e);
  }
  j["segments"] = segments;
  if (p.sound) {
    j["sound"] = {{"name", *p.sound}, {"command", ShellLine(p.seix, p.SoundArguments(p.project, p.PathOf(*p.sound)))}};
  } else {
    j["sound"] = nullptr;
  }
  return j.dump(2) + "\n";
}

Plan FromJson(const std::string& text) {
  Json j;
  // Parsed in a try of its own, so text that is not JSON gets another message than JSON with a
  // wrong field.
  try {
    j = Json::parse(text);
  } catch (const Json::exception& e) {
    throw ToolError(std::string("the plan is not JSON: ") + e.what());
  }
  try {
    // contains is false for anything but an object, so a bare array or number is refused here too.
    if (!j.contains("seix_plan") || j["seix_plan"].get<int>() != kPlanVersion)
      throw ToolError("not a seix plan of version " + std::to_string(kPlanVersion));
    Plan p;
    p.id = j.at("id").get<std::string>();
    p.project = j.at("project").get<std::string>();
    p.rate.num = j.at("frame_rate").at("num").get<int32_t>();
    p.rate.den = j.at("frame_rate").at("den").get<int32_t>();
    if (p.rate.num <= 0 || p.rate.den <= 0) throw ToolError("the plan's frame_rate is not positive");
    p.duration_ms = j.at("duration_ms").get<int64_t>();
    p.frames_estimated = j.at("frames_estimated").get<int64_t>();
    p.extension = j.at("extension").get<std::string>();
    p.format = j.at("format").get<std::string>();
    if (!j.at("output").is_null()) p.output = j["output"].get<std::string>();
    p.work = j.at("work").get<std::string>();
    p.seix = j.at("seix").get<std::string>();
    p.render_options = j.at("render_options").get<std::vector<std::string>>();
    // The slot the next segment has to begin at; starting from 0 forces the first segment onto the
    // timeline's beginning.
    int64_t next = 0;
    for (const Json& e : j.at("segments")) {
      Segment s;
      s.index = e.at("index").get<int32_t>();
      s.name = e.at("name").get<std::string>();
      // PathOf appends the name to the work folder, so a slash would point into another folder.
      if (s.name.empty() || s.name.find('/') != std::string::npos) throw ToolError("a segment name is not a file name");
      s.first_frame = e.at("first_frame").get<int64_t>();
      if (!e.at("end_frame").is_null()) s.end_frame = e["end_frame"].get<int64_t>();
      std::string why;
      const std::optional<TimeRange> range = ParseTimeRange(e.at("range").get<std::string>(), &why);
      if (!range) throw ToolError("segment " + s.name + ": range " + why);
      s.range = *range;
      // Segments follow one another without a gap, only the last to the end.
      if (s.first_frame != next || (s.end_frame && *s.end_frame <= s.first_frame))
        throw ToolError("segment " + s.name + " does not follow the one before it");
      // Compares addresses, not contents. This works because `e` refers to the element inside j
      // itself; iterating over a copy would make it refuse the last segment.
      if (!s.end_frame && &e != &j["segments"].back()) throw ToolError("segment " + s.name + " ends the timeline but is not the last");
      // After a segment ending at 292 the next must begin at 292. The -1 follows an open segment,
      // which the check above allows only in last place.
      next = s.end_frame ? *s.end_frame : -1;
      p.segments.push_back(s);
    }
    if (p.segments.empty()) throw ToolError("the plan has no segments");
    // Together with the check in the loop, exactly one segment is open, the last; a fixed end
    // there could cut off pictures beyond the estimate.
    if (p.segments.back().end_frame) throw ToolError("the plan's last segment does not run to the end");
    // Null means a plan without a sound job; a missing key makes at() throw and is reported as a
    // lacking field.
    if (!j.at("sound").is_null()) {
      p.sound = j["sound"].at("name").get<std::string>();
      if (p.sound->empty() || p.sound->find('/') != std::string::npos) throw ToolError("the sound's name is not a file name");
    }
    return p;
  } catch (const Json::exception& e) {
    throw ToolError(std::string("the plan lacks a field or has one of another type: ") + e.what());
  }
}

Plan ReadPlanFile(const std::string& path) {
  try {
    // A path of "-" reads the plan from standard input up to its end.
    return FromJson(path == "-" ? std::string(std::istreambuf_iterator<char>(std::cin), {}) : ReadAll(path));
  } catch (const ToolError& e) {
    throw ToolError(path + ": " + e.what());
  }
}

}  // namespace seix::farm
