// A long timeline of marked clips played through the real host by the seix
// tool, read back independently, and held against the item placement that
// `seix info --json` reports; the pictures of the uneven clip by the times of
// the frames its file holds. The peak memory of the render is compared with
// that of a render of the timeline's first minutes.
#pragma once

#include <cstdint>
#include <string>

#include "tests/reliability/ChildProcess.h"
#include "tests/reliability/TimelineCheck.h"

namespace reliability {

struct LongRunPlan {
  int32_t items = 20;
  int32_t total_ms = 180000;
  int32_t prefix_ms = 60000;  // length of the shorter render whose memory is the baseline
  double fps = 50;            // the output grid: the highest constant clip rate, so none of those loses frames
  uint32_t seed = 20261222;
};

struct LongRunResult {
  TimelineFigures figures;
  ChildRun render;         // the whole timeline
  ChildRun prefix_render;  // its first items
  int32_t prefix_items = 0;
  double rss_ratio = 0;    // render / prefix_render peak memory
};

// Makes the clips (kept in `media_folder` for later runs), plans, renders and checks.
LongRunResult RunLongTimeline(const LongRunPlan& plan, const std::string& media_folder);

// The figures as test expectations: everything within one output frame
// period; the uneven clip's pictures within their frames' spans.
void ExpectInStep(const LongRunResult& result);

}  // namespace reliability
