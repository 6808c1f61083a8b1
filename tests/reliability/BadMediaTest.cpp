// Bad media inside a timeline, through the seix tool and the real host: a
// missing file, a truncated file, garbage bytes and a file without the stream
// that the mode needs. Rendered with --keep-going, the render completes
// with the usable items (the truncated one ends where its data ends), and
// `seix check` names every bad item.
#include <gtest/gtest.h>

#include <algorithm>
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

double ProbeNumber(const std::string& command) { return std::atof(seixtest::Shell(command).out.c_str()); }

class BadMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    clips_ = MakeClips(RELIABILITY_MEDIA_DIR);
    ASSERT_FALSE(HasFailure());
    folder_ = MakeWorkFolder();
    const std::string whole = seixtest::ReadFile(cut_from().file);
    ASSERT_GT(whole.size(), 100000u);
    seixtest::WriteFile(truncated(), whole.substr(0, whole.size() * 3 / 10));
    seixtest::WriteFile(folder_ + "/garbage.mkv", Garbage(65536));
    seixtest::Ffmpeg("-f lavfi -i sine=f=440:d=3 " + Q(folder_ + "/sound-only.wav"));
    seixtest::Ffmpeg("-f lavfi -i testsrc=s=64x36:r=25:d=3 -c:v ffv1 " + Q(folder_ + "/picture-only.mkv"));
  }
  void TearDown() override {
    DiscardWorkFolder(folder_);
  }

  const ClipRecipe& good() const { return clips_[0]; }      // 25 fps, 48 kHz
  const ClipRecipe& cut_from() const { return clips_[4]; }  // 25 fps, 44.1 kHz
  std::string truncated() const { return folder_ + "/truncated.mkv"; }

  // Good, missing, truncated, garbage, lacking what `mode` needs, good; trims
  // on whole frames so that every good item lasts exactly its length.
  std::vector<ItemCase> Items(int32_t mode) const {
    return {
        {good().file, 1000, 3000, false},
        {folder_ + "/missing.mkv", 0, 3000, true},
        {truncated(), 1000, -1, true},
        {folder_ + "/garbage.mkv", 0, -1, true},
        {folder_ + (mode == 2 ? "/picture-only.mkv" : "/sound-only.wav"), 0, -1, true},
        {good().file, 4000, 6000, false},
    };
  }

  std::string WriteProject(int32_t mode) const {
    std::string xml = "<seix>\n<timeline mode=\"" + std::to_string(mode) +
                      "\" width=\"64\" height=\"36\" fps=\"25\" samplerate=\"48000\" channels=\"2\" sampleformat=\"3\">\n";
    for (const ItemCase& item : Items(mode)) {
      xml += "<item source=\"" + item.source + "\" trim_start=\"" + std::to_string(item.trim_start) + "\"";
      if (item.trim_end != -1) xml += " trim_end=\"" + std::to_string(item.trim_end) + "\"";
      xml += "/>\n";
    }
    xml += "</timeline>\n</seix>\n";
    const std::string project = folder_ + "/bad" + std::to_string(mode) + ".seix";
    seixtest::WriteFile(project, xml);
    return project;
  }

  void ExpectCheckNamesTheBadItems(const std::string& project, int32_t mode) {
    const seixtest::Result check = seixtest::Seix("check " + Q(project));
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    const std::string report = check.out + check.err;
    const std::vector<ItemCase> items = Items(mode);
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE("item " + std::to_string(i) + ": " + items[i].source);
      const bool named = report.find("item " + std::to_string(i) + ":") != std::string::npos;
      EXPECT_EQ(named, items[i].bad) << report;
    }
  }

  // The tones of the three usable items at their places: the first item at
  // 0, the truncated one at 2000 for `truncated_ms`, the last after it, where
  // the truncated item's end is known to `end_tolerance_ms`.
  void ExpectTones(const MediaScan& scan, double truncated_ms, double end_tolerance_ms) {
    std::vector<std::pair<double, double>> expected;  // place, tolerance
    for (double t : FlashTimes(good(), 1000, 3000)) expected.emplace_back(t - 1000, 2.0);
    for (double t : FlashTimes(cut_from(), 1000, 1000 + truncated_ms)) expected.emplace_back(2000 + t - 1000, 2.0);
    for (double t : FlashTimes(good(), 4000, 6000))
      expected.emplace_back(2000 + truncated_ms + t - 4000, end_tolerance_ms + 2.0);
    ASSERT_EQ(scan.beep_onsets_ms.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(scan.beep_onsets_ms[i], expected[i].first, expected[i].second) << "tone " << i;
  }

  // Where the truncated file's pictures and sound end, as ffprobe reads it.
  double TruncatedEndMs(const char* kind) const {
    const std::string last = seixtest::Shell(std::string("ffprobe -v quiet -select_streams ") + kind +
                                             " -show_entries frame=pts_time,nb_samples -of csv=p=0 " + Q(truncated()) +
                                             " | tail -n 1").out;
    const double pts_ms = std::atof(last.c_str()) * 1000.0;
    if (kind[0] == 'v') return pts_ms + cut_from().FramePeriodMs();
    const size_t comma = last.find(',');
    EXPECT_NE(comma, std::string::npos) << last;
    return comma == std::string::npos ? 0 : pts_ms + std::atof(last.c_str() + comma + 1) * 1000.0 / cut_from().sample_rate;
  }

  std::vector<ClipRecipe> clips_;
  std::string folder_;
};

TEST_F(BadMedia, PictureAndSoundTimelineKeepsTheUsableItems) {
  const std::string project = WriteProject(0);
  ExpectCheckNamesTheBadItems(project, 0);

  const std::string out = folder_ + "/bad.mkv";
  const seixtest::Result render =
      seixtest::Seix("render " + Q(project) + " -o " + Q(out) + " --vcodec ffv1 --acodec flac --no-progress -q --keep-going");
  ASSERT_EQ(render.status, 0) << render.err;

  // The truncated item plays to the end of its last picture; its sound may
  // reach a little further, by less than a frame.
  const double period = good().FramePeriodMs();
  const double truncated_end_ms = TruncatedEndMs("v");
  ASSERT_GT(truncated_end_ms, 3000);
  ASSERT_LT(truncated_end_ms, cut_from().seconds * 1000.0 - 1000);
  const double truncated_ms = truncated_end_ms - 1000;
  const double expected_ms = 2000 + truncated_ms + 2000;

  EXPECT_NEAR(ProbeNumber("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Q(out)) * 1000.0,
              expected_ms, period);
  const MediaScan scan = ScanMedia(out);
  ASSERT_TRUE(scan.ok) << scan.error;
  EXPECT_NEAR(scan.video_end_ms, scan.audio_end_ms, period);
  EXPECT_NEAR(scan.video_end_ms, expected_ms, period);
  ExpectTones(scan, truncated_ms, period);

  const std::vector<PictureRun> runs = PictureRunsOf(scan);
  ASSERT_EQ(runs.size(), 3u) << "pictures of three items expected";
  const PictureRun expected[] = {
      {good().id, 25, 74, 0},
      {cut_from().id, 25, static_cast<int32_t>(std::lround(truncated_end_ms / period)) - 1, 2000},
      {good().id, 100, 149, 2000 + truncated_ms},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(runs[i].clip, expected[i].clip);
    EXPECT_EQ(runs[i].first_frame, expected[i].first_frame);
    EXPECT_EQ(runs[i].last_frame, expected[i].last_frame);
    EXPECT_NEAR(runs[i].start_ms, expected[i].start_ms, period);
  }
}

TEST_F(BadMedia, SoundOnlyTimelineKeepsTheUsableItems) {
  const std::string project = WriteProject(2);
  ExpectCheckNamesTheBadItems(project, 2);

  const std::string out = folder_ + "/bad.wav";
  const seixtest::Result render = seixtest::Seix("render " + Q(project) + " -o " + Q(out) + " --no-progress -q --keep-going");
  ASSERT_EQ(render.status, 0) << render.err;

  // The truncated item plays to the end of its last sound frame.
  const double truncated_end_ms = TruncatedEndMs("a");
  ASSERT_GT(truncated_end_ms, 3000);
  const double truncated_ms = truncated_end_ms - 1000;

  const MediaScan scan = ScanMedia(out);
  ASSERT_TRUE(scan.ok) << scan.error;
  EXPECT_TRUE(scan.pictures.empty());
  EXPECT_NEAR(scan.audio_end_ms, 2000 + truncated_ms + 2000, 2.0);
  ExpectTones(scan, truncated_ms, 0);
}

}  // namespace
}  // namespace reliability
