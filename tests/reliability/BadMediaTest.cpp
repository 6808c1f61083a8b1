// Bad media inside a timeline, through the seix tool and the real host: a
// missing file, a truncated file, garbage bytes and a file without pictures
// in a picture-and-sound timeline. The render completes with the usable
// items (the truncated one ends where its data ends), and `seix check` names
// every bad item.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/reliability/AvScan.h"
#include "tests/reliability/ClipSet.h"
#include "tests/tools/ToolHarness.h"

namespace reliability {
namespace {

using seixtest::Q;

struct ItemCase {
  std::string source;
  int32_t trim_start;
  int32_t trim_end;
  bool bad;  // check must name it
};

// A run of consecutive pictures of one clip in the render.
struct PictureRun {
  int32_t clip;
  int32_t first_frame;
  int32_t last_frame;
  double start_ms;
};

std::vector<PictureRun> PictureRunsOf(const MediaScan& scan) {
  std::vector<PictureRun> runs;
  for (const ScannedPicture& p : scan.pictures) {
    const int32_t clip = p.code / kFramesPerClipCode, frame = p.code % kFramesPerClipCode;
    if (runs.empty() || runs.back().clip != clip || frame < runs.back().last_frame)
      runs.push_back({clip, frame, frame, p.time_ms});
    runs.back().last_frame = frame;
  }
  return runs;
}

std::string Garbage(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 0x9e3779b9u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

TEST(BadMedia, RenderKeepsTheUsableItemsAndCheckNamesTheBadOnes) {
  const std::vector<ClipSpec> clips = MakeClips(RELIABILITY_MEDIA_DIR);
  ASSERT_FALSE(HasFailure());
  const ClipSpec& good = clips[0];       // 25 fps, 48 kHz
  const ClipSpec& cut_from = clips[4];   // 25 fps, 44.1 kHz
  const std::string folder = seixtest::MakeTempFolder();
  const std::string truncated = folder + "/truncated.mkv";
  const std::string whole = seixtest::ReadFile(cut_from.file);
  ASSERT_GT(whole.size(), 100000u);
  seixtest::WriteFile(truncated, whole.substr(0, whole.size() * 3 / 10));
  seixtest::WriteFile(folder + "/garbage.mkv", Garbage(65536));
  seixtest::Ffmpeg("-f lavfi -i sine=f=440:d=3 " + Q(folder + "/tone.wav"));

  // Where the truncated file's pictures end, as ffprobe reads them.
  const seixtest::Result last = seixtest::Shell(
      "ffprobe -v quiet -select_streams v -show_entries frame=pts_time -of csv=p=0 " + Q(truncated) + " | tail -n 1");
  const double truncated_end_ms = std::atof(last.out.c_str()) * 1000.0 + good.FramePeriodMs();
  ASSERT_GT(truncated_end_ms, 3000);
  ASSERT_LT(truncated_end_ms, cut_from.seconds * 1000.0 - 1000);

  // Trims on whole frames, so every usable item lasts exactly its length.
  const std::vector<ItemCase> items = {
      {good.file, 1000, 3000, false},
      {folder + "/missing.mkv", 0, 3000, true},
      {truncated, 1000, -1, true},
      {folder + "/garbage.mkv", 0, -1, true},
      {folder + "/tone.wav", 0, -1, true},
      {good.file, 4000, 6000, false},
  };
  std::string xml = "<seix>\n<timeline mode=\"0\" width=\"64\" height=\"36\" fps=\"25\" samplerate=\"48000\" "
                    "channels=\"2\" sampleformat=\"3\">\n";
  for (const ItemCase& item : items) {
    xml += "<item source=\"" + item.source + "\" trim_start=\"" + std::to_string(item.trim_start) + "\"";
    if (item.trim_end != -1) xml += " trim_end=\"" + std::to_string(item.trim_end) + "\"";
    xml += "/>\n";
  }
  xml += "</timeline>\n</seix>\n";
  const std::string project = folder + "/bad.seix";
  seixtest::WriteFile(project, xml);

  const seixtest::Result check = seixtest::Seix("check " + Q(project));
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  const std::string report = check.out + check.err;
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i) + ": " + items[i].source);
    const bool named = report.find("item " + std::to_string(i) + ":") != std::string::npos;
    EXPECT_EQ(named, items[i].bad) << report;
  }

  const std::string out = folder + "/bad.mkv";
  const seixtest::Result render =
      seixtest::Seix("render " + Q(project) + " -o " + Q(out) + " --vcodec ffv1 --acodec flac --no-progress -q");
  ASSERT_EQ(render.status, 0) << render.err;

  // The usable items, one after another: the first, the truncated one up to
  // its last picture, the last. The missing, garbage and picture-less items
  // take no time.
  const double period = good.FramePeriodMs();
  const double truncated_ms = truncated_end_ms - 1000;
  const double expected_ms = 2000 + truncated_ms + 2000;
  const double probed = std::atof(
      seixtest::Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Q(out)).out.c_str()) * 1000.0;
  EXPECT_NEAR(probed, expected_ms, period);
  const MediaScan scan = ScanMedia(out);
  ASSERT_TRUE(scan.ok) << scan.error;
  EXPECT_NEAR(scan.video_end_ms, scan.audio_end_ms, period);
  EXPECT_NEAR(scan.video_end_ms, expected_ms, period);

  const std::vector<PictureRun> runs = PictureRunsOf(scan);
  ASSERT_EQ(runs.size(), 3u) << "pictures of three items expected";
  const PictureRun expected[] = {
      {good.id, 25, 74, 0},
      {cut_from.id, 25, static_cast<int32_t>(std::lround(truncated_end_ms / period)) - 1, 2000},
      {good.id, 100, 149, 2000 + truncated_ms},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(runs[i].clip, expected[i].clip);
    EXPECT_EQ(runs[i].first_frame, expected[i].first_frame);
    EXPECT_EQ(runs[i].last_frame, expected[i].last_frame);
    EXPECT_NEAR(runs[i].start_ms, expected[i].start_ms, period);
  }
  if (!HasFailure()) seixtest::Shell("rm -rf " + Q(folder));
}

}  // namespace
}  // namespace reliability
