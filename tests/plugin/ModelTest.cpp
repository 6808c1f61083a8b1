// The project model: initial values, Reset, the copy a source plays.
#include <gtest/gtest.h>

#include "timeline/SimpleEditTimeLine.h"
#include "tests/testhost/ScriptedHost.h"

namespace AVBased {
namespace {

// Checks the project model directly, through its public fields, without going through the
// importer. The timeline and its items hold settings next to runtime objects obtained from the
// host, and the tests follow what Reset, copying and destruction do to each kind. The scripted
// host counts released objects and lists live ones, which makes ownership visible. Releases change
// those counts, so the host is declared before the timelines and items and outlives them.
struct NoCallback : ItemCallback {
  bool OnItem(ISimpleEditTimeLine*, int32_t, IAVSource*) override { return true; }
};

TEST(Model, NewTimelineHasTheDefaults) {
  testhost::ScriptedHost host;
  CSimpleEditTimeLine timeline(&host);
  EXPECT_EQ(timeline.mode, 0);
  // The pixel format starts at -1, unlike the mode and frame rate, which start at 0.
  EXPECT_EQ(timeline.pix_fmt, -1);
  EXPECT_EQ(timeline.fps, 0.0);
  EXPECT_TRUE(timeline.littlendian);
  EXPECT_TRUE(timeline.items.empty());
  EXPECT_TRUE(timeline.replace_audio_source.empty());
  EXPECT_TRUE(timeline.replace_audio_importer.empty());
  EXPECT_EQ(timeline.host, &host);
}

TEST(Model, ResetKeepsHostAndCallbackAndReleasesRuntimeObjects) {
  testhost::ScriptedHost host;
  host.media["track.wav"] = testhost::MediaScript::Regular(1000, 0, 48000);
  NoCallback callback;
  CSimpleEditTimeLine timeline(&host);
  timeline.item_callback = &callback;
  timeline.mode = 2;
  timeline.samplerate = 65535;
  timeline.replace_audio_source = "track.wav";
  int32_t v = 0, a = 0;
  // The handle takes over the opened source. The item pushed next has no media, so this source
  // accounts for the single release counted after Reset.
  timeline.replace_audio_media.reset(host.OpenMediaSource("track.wav", "", nullptr, &v, &a, nullptr));
  timeline.items.push_back(std::make_unique<TimelineItem>());

  timeline.Reset();
  EXPECT_EQ(timeline.item_callback, &callback);
  EXPECT_EQ(timeline.host, &host);
  EXPECT_EQ(timeline.mode, 0);
  EXPECT_EQ(timeline.samplerate, 0);
  EXPECT_TRUE(timeline.items.empty());
  EXPECT_EQ(timeline.replace_audio_media, nullptr);
  EXPECT_TRUE(timeline.replace_audio_source.empty());
  EXPECT_EQ(host.released_sources, 1);

  // The callback is carried into copies as a plain pointer, so the object behind it must outlive
  // the copy as well.
  CSimpleEditTimeLine copy(timeline);
  EXPECT_EQ(copy.item_callback, &callback);
}

TEST(Model, CopyCarriesSettingsLengthAndFlagsButNoRuntimeObjects) {
  testhost::ScriptedHost host;
  host.media["clip.avi"] = testhost::MediaScript::Regular(1000, 25, 48000);
  CSimpleEditTimeLine original(&host);
  original.fps = 25.0;
  original.samplerate = 65535;
  original.littlendian = false;
  original.replace_audio_loop = true;
  auto item = std::make_unique<TimelineItem>();
  item->source = "clip.avi";
  // Differs from the media's 1000 ms on purpose of the check: the copy must carry the stored
  // length, not measure it again.
  item->length = 1234;
  item->unusable = true;
  item->replace_audio_failed = true;
  item->org.org_width = 320;
  item->org.org_framerate = PackFrameRate(25, 1);
  item->video_effects.push_back(VideoEffect{"blur", 10, -1, {{"radius", "3"}}});
  Watermark mark;
  mark.source = "logo.png";
  mark.video_effects.push_back(WatermarkEffect{"fade", {{"a", "1"}}, 0, -2});
  item->watermarks.push_back(mark);
  int32_t v = 0, a = 0;
  item->media.reset(host.OpenMediaSource("clip.avi", "", nullptr, &v, &a, nullptr));
  // The local pointer is null after the move, so the original's item is reached through
  // original.items[0] from here on.
  original.items.push_back(std::move(item));

  {
    // The inner block destroys the copy before the release count is read; a copy that owned the
    // original's source would show up there.
    CSimpleEditTimeLine copy(original);
    ASSERT_EQ(copy.items.size(), 1u);
    const TimelineItem& c = *copy.items[0];
    EXPECT_EQ(copy.fps, 25.0);
    EXPECT_EQ(copy.samplerate, 65535);
    EXPECT_FALSE(copy.littlendian);
    EXPECT_TRUE(copy.replace_audio_loop);
    EXPECT_EQ(c.length, 1234);
    EXPECT_TRUE(c.unusable);
    EXPECT_TRUE(c.replace_audio_failed);
    EXPECT_EQ(c.org.org_width, 320);
    EXPECT_EQ(c.org.org_framerate, PackFrameRate(25, 1));
    ASSERT_EQ(c.video_effects.size(), 1u);
    EXPECT_EQ(c.video_effects[0].params.at("radius"), "3");
    ASSERT_EQ(c.watermarks.size(), 1u);
    EXPECT_EQ(c.watermarks[0].video_effects[0].params.at("a"), "1");
    // The copy starts without an open source although the original has one, so whoever plays it
    // must open its own.
    EXPECT_EQ(c.media, nullptr);
    // Items are duplicated, not shared: a change to an item of one timeline does not reach the
    // other.
    EXPECT_NE(&c, original.items[0].get());
  }
  // Destroying the copy left the original's runtime objects alone.
  EXPECT_EQ(host.released_sources, 0);
  EXPECT_NE(original.items[0]->media, nullptr);
}

TEST(Model, ItemReleasesItsRuntimeObjectsOnDestruction) {
  testhost::ScriptedHost host;
  host.media["clip.avi"] = testhost::MediaScript::Regular(1000, 25, 48000);
  host.component_kinds["VideoComposite"] = 1;
  host.component_kinds["blur"] = 2;
  {
    TimelineItem item;
    int32_t v = 0, a = 0;
    item.media.reset(host.OpenMediaSource("clip.avi", "", nullptr, &v, &a, nullptr));
    // Opening the same file twice yields two separate sources, each with its own owner, hence two
    // releases below.
    item.replace_audio_media.reset(host.OpenMediaSource("clip.avi", "", nullptr, &v, &a, nullptr));
    item.composite.reset(host.CreateComponent("VideoComposite"));
    // The instance list owns its component through HostPtr. Together with the composite that makes
    // two components released when the item goes out of scope.
    item.effect_instances.push_back({0, -1, HostPtr<IComponent>(host.CreateComponent("blur"))});
  }
  EXPECT_EQ(host.released_sources, 2);
  EXPECT_EQ(host.released_components, 2);
  EXPECT_TRUE(host.live_sources.empty());
  EXPECT_TRUE(host.live_components.empty());
}

// The first value given for a name wins: the second "level" is dropped, so four calls leave three
// entries and the value stays "50". Names sort by byte value, which puts capital Z (0x5A) before
// small a (0x61), so effects see "Zoom", "angle", "level" whatever the order of insertion.
TEST(Model, ParametersAreNeverOverwrittenAndListInByteOrder) {
  EffectParams params;
  AddParam(params, "level", "50");
  AddParam(params, "Zoom", "2");
  AddParam(params, "level", "99");
  AddParam(params, "angle", "7");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params.at("level"), "50");
  std::vector<std::string> names;
  for (const auto& entry : params) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Zoom", "angle", "level"}));
}

}  // namespace
}  // namespace AVBased
