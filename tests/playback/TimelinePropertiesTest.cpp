// Whole-timeline properties over items of mixed rates, one without sound,
// one with its own replacement track, fades and volume: contiguous audio,
// video on the output grid, the total, the callback's view, and seeking.
#include <cstdlib>

#include "tests/playback/Harness.h"

namespace playback_test {
namespace {

using namespace AVBased;
using testhost::MediaScript;
using testhost::ScriptedFrame;

// Plays a five-item timeline from scripted media and checks the output against arithmetic on the
// items' lengths. Build fills the fixture's timeline according to the Config, and MakeSource has
// to follow it because a source plays a copy of the project. One test reads to the end and
// compares neighbouring deliveries, the totals and the callback's events. The other reads through
// once, then seeks repeatedly on the same source and checks the first audio and video after each
// seek. Audio times are in 100 ns units and video times in milliseconds; kMs converts between
// them.
constexpr int64_t kMs = 10000;
constexpr int32_t kFrameMs = 40;  // 25 fps output
constexpr int32_t kItems = 5;
// Played lengths in item order; the second is 1000 ms of media trimmed by 200. The items therefore
// start at 0, 1200, 2000, 2800 and 3800, and the sum is 4800.
constexpr int32_t kTotalMs = 1200 + 800 + 800 + 1000 + 1000;

struct Config {
  const char* name;
  bool output_sound_format;  // every frame through the resampler, item 4 at half volume
  int64_t within_item;       // 100 ns a frame may start after the previous one's end
};

class TimelinePropertiesTest : public Harness, public ::testing::WithParamInterface<Config> {
 protected:
  void Build() {
    const Config& config = GetParam();
    ASSERT_TRUE(timeline->SetFrameRate(25));
    if (config.output_sound_format) {
      ASSERT_TRUE(timeline->SetAudioFormat(48000, 2, true, kSampleS16));
    }
    MediaScript loud = MediaScript::Regular(1200, 25, 44100);
    for (ScriptedFrame& f : loud.frames) f.sample_value = 8000;
    const int32_t faded_in = AddItem("v44.mp4", loud);
    ASSERT_TRUE(timeline->SetItemAudioFade(faded_in, 300, 0));
    AddItem("v48_30fps.mp4", MediaScript::Regular(1000, 30, 48000), 200, -1);
    AddItem("mute.mp4", MediaScript::Regular(800, 25, 0));
    const int32_t replaced = AddItem("rep.mp4", MediaScript::Regular(1000, 25, 48000));
    // A frame rate of 0 gives a track without pictures. It runs 3000 ms against the item's 1000,
    // so the total counts the item's length, not the track's.
    host.media["music.wav"] = MediaScript::Regular(3000, 0, 32000, 2, 16, 16, 50);
    ASSERT_TRUE(timeline->SetItemReplaceAudio(replaced, "music.wav", "", true));
    const int32_t last = AddItem("v32.mp4", MediaScript::Regular(1000, 25, 32000));
    ASSERT_TRUE(timeline->SetItemAudioFade(last, 0, 400));
    if (config.output_sound_format) {
      ASSERT_TRUE(timeline->SetItemSoundScale(last, 0.5));
    }
    timeline->SetItemCallback(&callback);
  }
  RecordingCallback callback;
};

TEST_P(TimelinePropertiesTest, PlayingThroughKeepsAudioContiguousAndVideoOnTheGrid) {
  Build();
  SourcePtr source = MakeSource();
  const std::vector<Delivery> all = ReadAll(source.get());
  EXPECT_EQ(testhost::LastError().code, 10021016);

  int64_t audio_total = 0;
  int64_t previous_end = 0;
  int32_t boundaries = 0;
  bool first_audio = true;
  for (const Delivery& d : Audios(all)) {
    if (!first_audio) {
      const int64_t gap = d.timestamp - previous_end;
      // A step beyond the tolerance is counted as an item boundary; five items have four joins,
      // which caps the count after the loop.
      if (std::llabs(gap) > GetParam().within_item) {
        // Item boundaries are whole milliseconds: less than one apart.
        ++boundaries;
        EXPECT_LT(std::llabs(gap), kMs + GetParam().within_item) << d.timestamp;
      } else {
        EXPECT_GE(gap, GetParam().output_sound_format ? 0 : -1) << d.timestamp;
      }
    } else {
      EXPECT_EQ(d.timestamp, 0);
    }
    first_audio = false;
    previous_end = d.timestamp + d.AudioDuration();
    audio_total += d.AudioDuration();
  }
  EXPECT_LE(boundaries, kItems - 1);
  EXPECT_NEAR(static_cast<double>(audio_total), static_cast<double>(kTotalMs) * kMs, kFrameMs * kMs);

  const std::vector<Delivery> videos = Videos(all);
  // 4800 ms hold 120 periods of 40 ms. A delivery with a repeat above 1 covers several of them, so
  // there may be fewer deliveries than periods.
  ASSERT_GT(videos.size(), 100u);
  EXPECT_EQ(videos.front().video_time, 0);
  for (size_t i = 0; i < videos.size(); ++i) {
    EXPECT_EQ(videos[i].video_time % kFrameMs, 0) << i;
    EXPECT_EQ(videos[i].video_duration, static_cast<uint32_t>(kFrameMs));
    if (i > 0) {
      // A picture occupies repeat periods from its own time: one at 80 with repeat 3 reaches 200,
      // and the next may not start before that.
      EXPECT_GE(videos[i].video_time, videos[i - 1].video_time + videos[i - 1].repeat * kFrameMs) << i;
    }
  }
  EXPECT_NEAR(videos.back().video_time + videos.back().repeat * kFrameMs, kTotalMs, 2 * kFrameMs);

  std::vector<RecordingCallback::Event> expected;
  // Each item must be closed before the next one opens: 0 open, 0 closed, 1 open and so on.
  for (int32_t i = 0; i < kItems; ++i) {
    expected.push_back({i, true});
    expected.push_back({i, false});
  }
  ASSERT_EQ(callback.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(callback.events[i].index, expected[i].index) << i;
    EXPECT_EQ(callback.events[i].open, expected[i].open) << i;
  }
  EXPECT_EQ(host.live_sources.size(), 1u);  // the replacement track stays with its item
}

TEST_P(TimelinePropertiesTest, AfterSeekTheNextFramesStartAtThePosition) {
  Build();
  SourcePtr source = MakeSource();
  ReadAll(source.get());  // every item opened once: the copy knows their lengths
  // Among these are positions inside the fade-in (100), 1 ms before a join (1999), in the item
  // without sound (2100, 2500), in the replaced track (3333) and in the fade-out (4700). The
  // soundless item has to deliver audio at the position too.
  for (uint32_t position : {0u, 100u, 1250u, 1999u, 2100u, 2500u, 3333u, 4100u, 4700u}) {
    SCOPED_TRACE(position);
    ASSERT_TRUE(source->Seek(position));
    bool have_audio = false;
    bool have_video = false;
    for (int n = 0; n < 60 && !(have_audio && have_video); ++n) {
      const Delivery d = ReadOne(source.get());
      ASSERT_TRUE(d.ok);
      if (d.audio && !have_audio) {
        EXPECT_EQ(d.timestamp, int64_t{position} * kMs);
        have_audio = true;
      }
      if (d.video && !have_video) {
        // The first output period at or after the position.
        EXPECT_EQ(d.video_time, (static_cast<int32_t>(position) + kFrameMs - 1) / kFrameMs * kFrameMs);
        have_video = true;
      }
    }
    EXPECT_TRUE(have_audio);
    EXPECT_TRUE(have_video);
  }
}

// One sample at 48000 Hz lasts about 208.3 units, so 210 leaves room for a frame to start one
// sample late. The config's name becomes part of the test's name, so it must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Configs, TimelinePropertiesTest,
                         ::testing::Values(Config{"ItemFormats", false, 1}, Config{"Resampled", true, 210}),
                         [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace playback_test
