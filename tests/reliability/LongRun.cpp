#include "tests/reliability/LongRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/reliability/AvScan.h"
#include "tests/reliability/ClipSet.h"
#include "tests/reliability/Json.h"
#include "tests/tools/ToolHarness.h"

namespace reliability {

namespace {

// Renders `project` to a lossless file, so the scan sees exactly what was played.
// In a sanitized build the quarantine of freed memory is kept small: at its
// default it grows with everything ever freed and hides what the render holds.
ChildRun Render(const std::string& project, const std::string& out) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") +
      "quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
  return RunChild({SEIX_TOOL_PATH, "render", project, "-o", out, "--vcodec", "ffv1", "--acodec", "flac",
                   "--no-progress", "-q"},
                  {asan_options});
}

}  // namespace

LongRunResult RunLongTimeline(const LongRunPlan& plan, const std::string& media_folder) {
  LongRunResult result;
  const std::vector<ClipRecipe> clips = MakeClips(media_folder);
  if (::testing::Test::HasFailure()) return result;
  const std::vector<PlannedItem> items = PlanTimeline(clips, plan.items, plan.total_ms, plan.seed);
  const std::string work = MakeWorkFolder();
  const std::string project = work + "/long.seix";
  seixtest::WriteFile(project, ProjectXml(clips, items, plan.fps));

  // The baseline: the first items, about prefix_ms long, from the same clips.
  std::vector<PlannedItem> prefix;
  int32_t prefix_ms = 0;
  for (const PlannedItem& item : items) {
    if (prefix_ms >= plan.prefix_ms) break;
    prefix.push_back(item);
    prefix_ms += (item.trim_end == -1 ? clips[static_cast<size_t>(item.clip)].seconds * 1000 : item.trim_end) -
                 item.trim_start;
  }
  result.prefix_items = static_cast<int32_t>(prefix.size());
  const std::string prefix_project = work + "/prefix.seix";
  seixtest::WriteFile(prefix_project, ProjectXml(clips, prefix, plan.fps));

  const ChildRun info_run = RunChild({SEIX_TOOL_PATH, "info", project, "--json"});
  EXPECT_EQ(info_run.status, 0) << info_run.err;
  std::string json_error;
  const Json info = Json::Parse(info_run.out, &json_error);
  EXPECT_TRUE(json_error.empty()) << json_error;

  result.prefix_render = Render(prefix_project, work + "/prefix.mkv");
  EXPECT_EQ(result.prefix_render.status, 0) << result.prefix_render.err;
  result.render = Render(project, work + "/long.mkv");
  EXPECT_EQ(result.render.status, 0) << result.render.err;
  if (result.prefix_render.max_rss_kb > 0)
    result.rss_ratio = static_cast<double>(result.render.max_rss_kb) / static_cast<double>(result.prefix_render.max_rss_kb);

  const MediaScan scan = ScanMedia(work + "/long.mkv");
  EXPECT_TRUE(scan.ok) << scan.error;
  result.figures = CheckTimeline(clips, info, scan);
  std::printf("%s\nrender %.1f s, peak %lld kB; first %d items: %.1f s, peak %lld kB; ratio %.3f\n",
              Describe(result.figures).c_str(), result.render.seconds,
              static_cast<long long>(result.render.max_rss_kb), result.prefix_items, result.prefix_render.seconds,
              static_cast<long long>(result.prefix_render.max_rss_kb), result.rss_ratio);
  if (::testing::Test::HasFailure() || result.figures.max_item_start_error_ms > result.figures.frame_period_ms) {
    std::printf("item starts (index: info, first slot, shift):");
    for (const TimelineFigures::ItemStart& s : result.figures.item_starts)
      std::printf(" %d: %.0f %.0f %+.2f;", s.index, s.start, s.first_slot, s.shift);
    std::printf("\n");
  }
  DiscardWorkFolder(work);
  return result;
}

void ExpectInStep(const LongRunResult& result) {
  const TimelineFigures& f = result.figures;
  const double period = f.frame_period_ms;
  ASSERT_GT(period, 0);
  // Pictures keep within a period of their own time; frame times are whole
  // milliseconds, hence the one of slack. Sound is placed to the sample.
  const double picture_tolerance = period + 1;
  EXPECT_GT(f.pictures, 0);
  EXPECT_GT(f.events, 0);
  EXPECT_NEAR(f.video_end_ms, f.audio_end_ms, period) << "picture and sound end apart";
  // The items lie where info says.
  EXPECT_NEAR(f.video_end_ms, f.duration_ms, period) << Describe(f);
  EXPECT_LE(f.max_item_start_error_ms, picture_tolerance) << Describe(f);
  EXPECT_LE(f.max_item_shift_ms, period) << Describe(f);
  // Inside each item, picture and sound stay in step.
  EXPECT_EQ(f.foreign_pictures, 0) << Describe(f);
  EXPECT_LE(f.max_early_ms, picture_tolerance) << Describe(f);
  EXPECT_LE(f.max_late_ms, picture_tolerance) << Describe(f);
  EXPECT_EQ(f.missing_flashes, 0) << Describe(f);
  EXPECT_EQ(f.missing_beeps, 0) << Describe(f);
  EXPECT_EQ(f.stray_flashes, 0) << Describe(f);
  EXPECT_EQ(f.stray_beeps, 0) << Describe(f);
  EXPECT_LE(f.max_beep_error_ms, period) << Describe(f);
  EXPECT_LE(f.max_flash_beep_ms, picture_tolerance) << Describe(f);
  EXPECT_LE(f.max_flash_error_ms, picture_tolerance) << Describe(f);
  EXPECT_LE(std::fabs(f.drift_flash_beep_ms), period / 2) << Describe(f);
  // The uneven clip is played, and judged by its frames' times: each slot
  // shows a picture current within it, the latest whose time has come, with
  // no period of slack. Frame times are whole milliseconds and item shifts
  // are measured to a fraction of one, hence the two of slack.
  constexpr double kUnevenSlackMs = 2;
  EXPECT_GT(f.uneven_pictures, 0) << "no item plays the uneven clip";
  EXPECT_GT(f.uneven_events, 0) << "no flash of the uneven clip is judged";
  EXPECT_LE(f.max_uneven_early_ms, kUnevenSlackMs) << Describe(f);
  EXPECT_LE(f.max_uneven_late_ms, kUnevenSlackMs) << Describe(f);
  EXPECT_LE(result.rss_ratio, 1.2) << "peak memory grows with the timeline";
}

}  // namespace reliability
