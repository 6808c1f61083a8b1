// Pictures of uneven spacing on a 25 fps output grid (40 ms periods): which
// picture each output period shows, across gaps, uneven spacing, sparse
// last pictures and item boundaries.
#include <string>
#include <vector>

#include "tests/playback/Harness.h"

namespace playback_test {
namespace {

using testhost::MediaScript;
using testhost::ScriptedFrame;

class VfrGridTest : public Harness {};

MediaScript Pictures(const std::vector<ScriptedFrame>& frames, int32_t duration) {
  MediaScript script;
  script.duration_ms = duration;
  script.video_stream = 0;
  script.audio_stream = -1;
  script.frames = frames;
  return script;
}

// The tag shown in each output period, from the deliveries' times and repeats;
// periods not filled show as -1 and a period filled twice fails the test.
std::vector<int64_t> PeriodsShown(const std::vector<Delivery>& videos) {
  std::vector<int64_t> shown;
  for (const Delivery& d : videos) {
    EXPECT_EQ(d.video_time % 40, 0) << "a picture off the grid at " << d.video_time;
    const size_t first = static_cast<size_t>(d.video_time / 40);
    EXPECT_GE(first, shown.size()) << "period " << first << " filled twice";
    if (first > shown.size()) shown.resize(first, -1);
    for (int32_t r = 0; r < d.repeat; ++r) shown.push_back(d.video_tag);
  }
  return shown;
}

TEST_F(VfrGridTest, EachPeriodShowsThePictureCurrentAtItsMiddle) {
  struct Case {
    const char* name;
    std::vector<ScriptedFrame> frames;  // one item; tags are the frames' times
    int32_t media_ms;
    std::vector<int64_t> shown;  // per output period
  };
  const auto at = [](int32_t ms, uint32_t stated) { return VideoAt(ms, stated, ms); };
  const Case cases[] = {
      // 50 fps with 100..180 dropped: the picture before the gap (80) is
      // repeated over it; the first after it (200) stands at its own time.
      {"dropped run",
       {at(0, 20), at(20, 20), at(40, 20), at(60, 20), at(80, 20), at(200, 20), at(220, 20), at(240, 20)},
       260,
       {0, 40, 80, 80, 80, 200, 240}},
      // Uneven spacing stated as 10 ms each: 30 is dropped because 45 is
      // current by the middle of its period; 105 likewise for 120; 45 holds
      // until 105's time has come.
      {"uneven spacing", {at(0, 10), at(30, 10), at(45, 10), at(105, 10), at(120, 10), at(160, 10)}, 200,
       {0, 45, 45, 120, 160}},
      // A long gap before the last picture, then a sparse last picture (a
      // GIF's long last delay) that stands for its whole stated duration.
      {"sparse last picture", {at(0, 40), at(40, 40), at(200, 200)}, 400,
       {0, 40, 40, 40, 40, 200, 200, 200, 200, 200}},
      // Constant spacing keeps the stated durations.
      {"constant spacing", {at(0, 40), at(40, 40), at(80, 40), at(120, 40)}, 160, {0, 40, 80, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_TRUE(timeline->SetMode(kModeVideoOnly));
    ASSERT_TRUE(timeline->SetFrameRate(25));
    AddItem("vfr.mp4", Pictures(c.frames, c.media_ms));
    SourcePtr source = MakeSource();
    const std::vector<Delivery> videos = Videos(ReadAll(source.get(), 1000));
    EXPECT_EQ(PeriodsShown(videos), c.shown);
  }
}

TEST_F(VfrGridTest, NoPicturePlaysIntoAnotherItem) {
  // The first item's last picture, at 80, is stated to last 120 ms (to its
  // media's end at 200); the second item starts at 200 and its first
  // picture comes 60 ms after its trim start. The first item's last picture
  // stands to 200 and the second item's first picture takes the period its
  // item starts in; every later picture stands at its own time.
  struct Case {
    const char* name;
    int32_t second_trim_start;
    std::vector<int64_t> shown;
  };
  const Case cases[] = {
      {"first picture at the item's start", 0, {0, 40, 80, 80, 80, 1000, 1040, 1080}},
      // Trimmed at 20, the item's output starts with its first picture (at
      // 40): nothing of the first item fills its place.
      {"first picture after the trim start", 20, {0, 40, 80, 80, 80, 1040, 1080, 1120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_TRUE(timeline->SetMode(kModeVideoOnly));
    ASSERT_TRUE(timeline->SetFrameRate(25));
    AddItem("a.mp4", Pictures({VideoAt(0, 40, 0), VideoAt(40, 40, 40), VideoAt(80, 120, 80)}, 200));
    std::vector<ScriptedFrame> second;
    for (int32_t t = 0; t < 400; t += 40)
      if (t >= c.second_trim_start) second.push_back(VideoAt(t, 40, 1000 + t));
    AddItem("b.mp4", Pictures(second, 400), c.second_trim_start, c.second_trim_start + 120);
    SourcePtr source = MakeSource();
    const std::vector<Delivery> videos = Videos(ReadAll(source.get(), 1000));
    EXPECT_EQ(PeriodsShown(videos), c.shown);
  }
}

}  // namespace
}  // namespace playback_test
