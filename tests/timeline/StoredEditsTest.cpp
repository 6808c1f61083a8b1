// What the editing operations store that the interface cannot read back:
// effect parameters, element order, watermark fields, the org block, the
// replacement track and the callback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {
namespace {

// Works on a CSimpleEditTimeLine directly, without the module, so that a test can make an edit
// through the interface methods and then look at the public fields it changed. Every test starts
// with one item, "clip.avi", at index 0.
class StoredEditsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(timeline_.InsertItem(-1, "clip.avi", nullptr, 0, -1), 0); }
  // Looks up index 0 on each call, so after an insert at 0 it gives the new item and not the clip.
  TimelineItem& Item() { return *timeline_.items[0]; }

  // Declared before the timeline, which is given its address: the host is built first and
  // destroyed last, after the timeline has let go of its items.
  testhost::ScriptedHost host_;
  CSimpleEditTimeLine timeline_{&host_};
};

// Walks the parameters in the container's own order, so one string comparison checks names, values
// and ordering together, as in "Alpha=a;beta=b;".
std::string Listed(const EffectParams& params) {
  std::string out;
  for (const auto& [name, value] : params) out += name + "=" + value + ";";
  return out;
}

TEST_F(StoredEditsTest, DuplicateParameterNamesKeepTheFirstValueAndListInByteOrder) {
  // The null in fifth place ends the list, so "ignored" is not stored. "speed" appears twice with
  // different values to show which one is kept.
  const char* names[] = {"speed", "Alpha", "speed", "beta", nullptr, "ignored"};
  const char* values[] = {"1", "a", "2", "b", nullptr, "x"};
  ASSERT_EQ(timeline_.InsertItemVideoEffectEx(0, 0, 5, 10, "fx", names, values), 0);
  // Byte order puts upper case before lower case, hence "Alpha" before "beta". The second "speed"
  // does not overwrite the 1.
  EXPECT_EQ(Listed(Item().video_effects[0].params), "Alpha=a;beta=b;speed=1;");

  WatermarkInfo mark{};
  ASSERT_EQ(timeline_.InsertItemWatermark(0, 0, "logo.png", nullptr, &mark), 0);
  // Watermark effects must follow the same parameter rules as item effects, so the same arrays are
  // used again.
  ASSERT_EQ(timeline_.InsertItemWatermarkEffect(0, 0, 0, 0, 10, "wfx", names, values), 0);
  EXPECT_EQ(Listed(Item().watermarks[0].video_effects[0].params), "Alpha=a;beta=b;speed=1;");
}

TEST_F(StoredEditsTest, MissingParameterArraysGiveNoParameters) {
  const char* names[] = {"k", nullptr};
  const char* values[] = {"v", nullptr};
  const char* null_value[] = {nullptr, nullptr};
  // With either array missing, the effect is still inserted, just without parameters. Position 9
  // is past the end each time, so the three effects land at 0, 1 and 2.
  ASSERT_EQ(timeline_.InsertItemVideoEffectEx(0, 9, 0, 1, "a", nullptr, values), 0);
  ASSERT_EQ(timeline_.InsertItemVideoEffectEx(0, 9, 0, 1, "b", names, nullptr), 1);
  // A null value text is the empty string.
  ASSERT_EQ(timeline_.InsertItemVideoEffectEx(0, 9, 0, 1, "c", names, null_value), 2);
  EXPECT_TRUE(Item().video_effects[0].params.empty());
  EXPECT_TRUE(Item().video_effects[1].params.empty());
  EXPECT_EQ(Listed(Item().video_effects[2].params), "k=;");
}

// The list grows as b, ab, abd, abcd. UINT32_MAX is past the end and appends at 2; the last
// insert, also at 2, goes before "d" and pushes it to 3.
TEST_F(StoredEditsTest, EffectsAreInsertedBeforeTheirPosition) {
  ASSERT_EQ(timeline_.InsertItemVideoEffect(0, 0, "b", nullptr, nullptr), 0);
  ASSERT_EQ(timeline_.InsertItemVideoEffectEx(0, 0, 100, 200, "a", nullptr, nullptr), 0);
  ASSERT_EQ(timeline_.InsertItemVideoEffectEx(0, UINT32_MAX, 300, 400, "d", nullptr, nullptr), 2);
  ASSERT_EQ(timeline_.InsertItemVideoEffectEx(0, 2, 500, 600, "c", nullptr, nullptr), 2);
  // Refers to the list itself and not to an element, so it still shows the current content after
  // the removal below.
  const auto& effects = Item().video_effects;
  ASSERT_EQ(effects.size(), 4u);
  std::string order;
  for (const VideoEffect& e : effects) order += e.name;
  EXPECT_EQ(order, "abcd");
  // InsertItemVideoEffect: from the item's start to its end.
  EXPECT_EQ(effects[1].start, 0);
  EXPECT_EQ(effects[1].duration, -1);
  EXPECT_EQ(effects[0].start, 100);
  EXPECT_EQ(effects[0].duration, 200);

  ASSERT_TRUE(timeline_.RemoveItemVideoEffect(0, 1));
  order.clear();
  for (const VideoEffect& e : effects) order += e.name;
  EXPECT_EQ(order, "acd");
}

// Offsets x and y keep their sign, while width and height are read as unsigned: 40000 must not
// turn into -25536, nor 65535 into -1.
TEST_F(StoredEditsTest, WatermarkFieldsAreWidenedByTheirSignedness) {
  WatermarkInfo info{};
  info.watermark_item_offset = 11;
  info.duration = -2;
  info.start = 33;
  info.zIndex = -1;
  // Any nonzero loop value is stored as true; 5 shows that it need not be 1.
  info.loop = 5;
  info.x = -5;
  info.y = INT16_MIN;
  info.xAlign = 2;
  info.yAlign = 1;
  info.width = 65535;
  info.height = 40000;
  ASSERT_EQ(timeline_.InsertItemWatermark(0, 0, "logo.png", nullptr, &info), 0);
  info.loop = 0;
  // Inserted at 0, this watermark pushes the logo to index 1. The logo must still loop afterwards,
  // which shows that the change to `info` did not reach the stored copy.
  ASSERT_EQ(timeline_.InsertItemWatermark(0, 0, "", "Title", &info), 0);

  const Watermark& text = Item().watermarks[0];
  EXPECT_EQ(text.source, "");
  EXPECT_EQ(text.text, "Title");
  EXPECT_FALSE(text.loop);
  // No watermark is inserted or removed while these two references are in use; only the logo's
  // effect list changes below.
  const Watermark& logo = Item().watermarks[1];
  EXPECT_EQ(logo.source, "logo.png");
  EXPECT_EQ(logo.text, "");
  EXPECT_EQ(logo.watermark_item_offset, 11);
  EXPECT_EQ(logo.duration, -2);
  EXPECT_EQ(logo.start, 33);
  EXPECT_EQ(logo.zIndex, -1);
  EXPECT_TRUE(logo.loop);
  EXPECT_EQ(logo.x, -5);
  EXPECT_EQ(logo.y, -32768);
  EXPECT_EQ(logo.xAlign, 2);
  EXPECT_EQ(logo.yAlign, 1);
  EXPECT_EQ(logo.width, 65535);
  EXPECT_EQ(logo.height, 40000);
  EXPECT_TRUE(logo.video_effects.empty());

  // Added in reverse: "first" goes in at 0 and moves "second" to 1. Removing index 0 then leaves
  // "second".
  ASSERT_EQ(timeline_.InsertItemWatermarkEffect(0, 1, 0, 7, -2, "second", nullptr, nullptr), 0);
  ASSERT_EQ(timeline_.InsertItemWatermarkEffect(0, 1, 0, 3, 9, "first", nullptr, nullptr), 0);
  ASSERT_EQ(logo.video_effects.size(), 2u);
  EXPECT_EQ(logo.video_effects[0].name, "first");
  EXPECT_EQ(logo.video_effects[0].start, 3);
  EXPECT_EQ(logo.video_effects[0].duration, 9);
  EXPECT_EQ(logo.video_effects[1].name, "second");
  EXPECT_EQ(logo.video_effects[1].duration, -2);
  ASSERT_TRUE(timeline_.RemoveItemWatermarkEffect(0, 1, 0));
  ASSERT_EQ(logo.video_effects.size(), 1u);
  EXPECT_EQ(logo.video_effects[0].name, "second");
}

TEST_F(StoredEditsTest, OrgInfoIsReplacedWholeAndLengthsAreNotRecomputed) {
  // An arbitrary length that no trim here would produce, so a recomputation would show.
  Item().length = 1234;
  const OrgInfo org{5000, 640, 360, PackFrameRate(30000, 1001), 48000, 2, 4};
  ASSERT_TRUE(timeline_.SetItemOrgInfo(0, &org));
  EXPECT_EQ(Item().org.org_duration, 5000);
  EXPECT_EQ(Item().org.org_width, 640);
  EXPECT_EQ(Item().org.org_height, 360);
  EXPECT_EQ(Item().org.org_framerate, PackFrameRate(30000, 1001));
  EXPECT_EQ(Item().org.org_samplerate, 48000);
  EXPECT_EQ(Item().org.org_channels, 2);
  EXPECT_EQ(Item().org.org_aspect, 4);
  // An all-zero block is accepted and overwrites each earlier value; zeros are not taken as "leave
  // unchanged".
  const OrgInfo zero{};
  ASSERT_TRUE(timeline_.SetItemOrgInfo(0, &zero));
  EXPECT_EQ(Item().org.org_width, 0);
  EXPECT_EQ(Item().org.org_framerate, 0u);

  // The range 100 to 200 spans 100, yet the length stays 1234. A new item likewise keeps length 0
  // although its trims span 500.
  ASSERT_TRUE(timeline_.SetItemTrim(0, 100, 200));
  EXPECT_EQ(Item().length, 1234);
  ASSERT_EQ(timeline_.InsertItem(-1, "new.avi", nullptr, 0, 500), 1);
  EXPECT_EQ(timeline_.items[1]->length, 0);
}

TEST_F(StoredEditsTest, InsertedItemsStartFromTheInitialValues) {
  // Goes in before the clip from SetUp, so items[0] below is the new item.
  ASSERT_EQ(timeline_.InsertItem(0, "a", "imp", 3, 4), 0);
  const TimelineItem& item = *timeline_.items[0];
  EXPECT_EQ(item.source, "a");
  EXPECT_EQ(item.source_importer, "imp");
  EXPECT_EQ(item.sound_scale, 1.0);
  EXPECT_EQ(item.deinterlace, 0);
  EXPECT_EQ(item.audio_fadein, 0);
  EXPECT_FALSE(item.unusable);
  EXPECT_FALSE(item.replace_audio_loop);
  EXPECT_EQ(item.trim_start, 3);
  EXPECT_EQ(item.trim_end, 4);
}

TEST_F(StoredEditsTest, ReplacementTrackAndCallbackAreStored) {
  timeline_.SetReplaceAudio("music.wav", "wavimp", true);
  EXPECT_EQ(timeline_.replace_audio_source, "music.wav");
  EXPECT_EQ(timeline_.replace_audio_importer, "wavimp");
  EXPECT_TRUE(timeline_.replace_audio_loop);
  // Null texts are stored as empty strings, which clears the earlier track.
  timeline_.SetReplaceAudio(nullptr, nullptr, false);
  EXPECT_EQ(timeline_.replace_audio_source, "");
  EXPECT_EQ(timeline_.replace_audio_importer, "");
  EXPECT_FALSE(timeline_.replace_audio_loop);

  // Only the address matters here. The object is local, and the timeline's pointer to it is
  // cleared before it goes out of scope.
  struct Callback : ItemCallback {
    bool OnItem(ISimpleEditTimeLine*, int32_t, IAVSource*) override { return true; }
  } callback;
  timeline_.SetItemCallback(&callback);
  EXPECT_EQ(timeline_.item_callback, &callback);
  timeline_.SetItemCallback(nullptr);
  EXPECT_EQ(timeline_.item_callback, nullptr);
}

TEST_F(StoredEditsTest, RemovingItemsReleasesWhatTheyOwn) {
  host_.media["clip.avi"] = testhost::MediaScript::Regular(1000, 25, 48000);
  ASSERT_EQ(timeline_.InsertItem(-1, "clip.avi", nullptr, 0, -1), 1);
  int32_t video = 0, audio = 1;
  // Each item gets a source of its own although both name the same clip, so releases can be
  // counted per item.
  for (auto& item : timeline_.items)
    item->media.reset(host_.OpenMediaSource("clip.avi", "", nullptr, &video, &audio, nullptr));
  ASSERT_TRUE(timeline_.RemoveItem(0));
  // Removing one item releases exactly its source; RemoveAllItems then releases the other, giving
  // 2.
  EXPECT_EQ(host_.released_sources, 1);
  timeline_.RemoveAllItems();
  EXPECT_EQ(host_.released_sources, 2);
  EXPECT_TRUE(timeline_.items.empty());
}

TEST_F(StoredEditsTest, FailuresAreReportedFromTheModulesUnit) {
  // Clears the thread's error first, so the code read below can only come from the failing insert.
  testhost::ClearError();
  // A null effect name is refused: the result is -1 and the list stays empty.
  EXPECT_EQ(timeline_.InsertItemVideoEffectEx(0, 0, 0, 0, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(testhost::LastError().code, 10021003);
  EXPECT_EQ(testhost::LastError().file, "SimpleEditImporter");
  EXPECT_TRUE(Item().video_effects.empty());
}

}  // namespace
}  // namespace AVBased
