// The full long run: one hour of timeline, 200 items of constant and uneven
// frame rates, against a five-minute render of its first items. Run by
// longrun.sh, not by CTest.
#include <gtest/gtest.h>

#include "tests/reliability/LongRun.h"

namespace reliability {
namespace {

TEST(Soak, HourOfTwoHundredItemsStaysInStep) {
  LongRunPlan plan;
  plan.items = 200;
  plan.total_ms = 3600000;
  plan.prefix_ms = 300000;
  const LongRunResult result = RunLongTimeline(plan, RELIABILITY_MEDIA_DIR);
  ExpectInStep(result);
  const TimelineFigures& f = result.figures;
  RecordProperty("hours_played", std::to_string(f.video_end_ms / 3600000.0));
  RecordProperty("rss_ratio", std::to_string(result.rss_ratio));
  RecordProperty("drift_flash_tone_ms", std::to_string(f.drift_flash_beep_ms));
  RecordProperty("uneven_pictures", std::to_string(f.uneven_pictures));
  RecordProperty("uneven_flash_tone_ms",
                 std::to_string(f.uneven_flash_beep_min_ms) + " .. " + std::to_string(f.uneven_flash_beep_max_ms));
}

}  // namespace
}  // namespace reliability
