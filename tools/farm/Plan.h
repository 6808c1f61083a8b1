// A render cut into segments that workers encode apart, and a join that
// puts them together again. The cuts lie on the output frame grid; each
// segment is a `seix render --range` of its slots, pictures only, each
// starting on a key frame with nothing referring outside it, so the join
// copies them one after another. The sound is rendered once for the whole
// timeline (a job of its own beside the segments): encoded in pieces, every
// piece would add the encoder's priming delay at its join.
//
//   slots   0 ............ 292 ............ 584 ........ end
//           | segment 0    | segment 1      | segment 2  |
//   sound   |<------------ one pass, the whole timeline --->|
//
// The plan is JSON (ToJson); workers need only the commands in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/seix/FrameRange.h"

namespace seix::farm {

struct Segment {
  int32_t index = 0;
  std::string name;          // file name in the plan's work folder
  int64_t first_frame = 0;   // first output frame slot
  std::optional<int64_t> end_frame;  // one past the last; nullopt = to the timeline's end
  TimeRange range;           // what `--range` is given: the slots above, in ms
};

struct Plan {
  std::string project;      // absolute path
  std::string id;           // 16 hex digits: the project's bytes, the options and the cuts
  SlotRate rate;            // output frame rate
  int64_t duration_ms = 0;  // of the timeline
  int64_t frames_estimated = 0;  // slots beginning before the end
  std::string extension;    // of every file the workers write (the output's)
  std::string format;       // -f given for them, empty = from the extension
  std::optional<std::string> output;  // where the join writes, when known at plan time
  std::string work;         // absolute folder the segments and the sound go to
  std::string seix;         // the program workers run
  std::vector<std::string> render_options;  // given to every worker's render, in order
  std::vector<Segment> segments;
  std::optional<std::string> sound;  // file name of the sound job's output; none without sound

  std::string PathOf(const std::string& name) const { return work + "/" + name; }
  // The worker's arguments after the program for `segment`, and for the sound.
  std::vector<std::string> SegmentArguments(const Segment& segment, const std::string& project_path,
                                            const std::string& output_path) const;
  std::vector<std::string> SoundArguments(const std::string& project_path, const std::string& output_path) const;
};

// What a plan is made from.
struct PlanRequest {
  std::string project;  // absolute
  SlotRate rate;
  int64_t duration_ms = 0;
  bool sound = false;  // the output gets sound
  int32_t segments = 0;            // this many segments, or
  int64_t segment_length_ms = 0;   // segments of about this length (one of the two is set)
  std::string extension = "mp4";
  std::string format;
  std::optional<std::string> output;
  std::string work;
  std::string seix;
  std::vector<std::string> render_options;
};

// Cuts the timeline. Each cut is on a slot whose beginning is a whole
// millisecond when such slots lie near (WholeMsSlotStep), so every seek
// lands where the time says; segments are never empty. ToolError for a
// timeline shorter than one frame.
Plan MakePlan(const PlanRequest& request);

// The slot numbers where segments begin, for `frames` slots cut into
// `segments` pieces on multiples of `step` (at least one piece, none empty).
std::vector<int64_t> CutPoints(int64_t frames, int32_t segments, int64_t step);

std::string ToJson(const Plan& plan);
// ToolError naming what is wrong with a plan that does not read back.
Plan FromJson(const std::string& text);
Plan ReadPlanFile(const std::string& path);

// Single-quoted for a POSIX shell when the text needs it.
std::string ShellQuote(const std::string& text);
std::string ShellLine(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace seix::farm
