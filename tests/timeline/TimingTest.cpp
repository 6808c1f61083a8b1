// Item lengths, their placement end to end, the fallback formats and the
// movie description, on timelines built directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/testhost/ScriptedHost.h"
#include "timeline/TimelineTiming.h"

namespace AVBased {
namespace {

// Owns the stream table that DescribeMovie fills in. The destructor frees it even when a failed
// ASSERT leaves the test early.
struct Movie {
  MovieInfo info{};
  ~Movie() { FreeMovieStreams(&info); }
};

class TimingTest : public ::testing::Test {
 protected:
  // Puts items straight into the list so that a test can choose their length; InsertItem would
  // leave it at 0. The returned reference stays valid after further calls, because the list holds
  // pointers and the items themselves do not move.
  TimelineItem& Add(int32_t length, int32_t trim_start = 0, bool unusable = false) {
    timeline_.items.push_back(std::make_unique<TimelineItem>());
    TimelineItem& item = *timeline_.items.back();
    item.length = length;
    item.trim_start = trim_start;
    item.unusable = unusable;
    return item;
  }
  TimelineItem* Item(size_t i) { return timeline_.items[i].get(); }

  testhost::ScriptedHost host_;
  CSimpleEditTimeLine timeline_{&host_};
};

// The length is trim_end minus trim_start, or the media duration minus trim_start when trim_end is
// -1. A known duration then caps it, compared as unsigned. In the first row 500 - 100 = 400 is cut
// to 300, the whole duration and not the 200 left after trim_start. With trims 500 and 100 the
// -400 reads as 4294966896, so it is cut to 300 as well.
TEST(LengthAfterLoad, FromTrimsAndMediaDuration) {
  struct Case {
    int32_t trim_start, trim_end, org_duration, length;
  };
  const Case cases[] = {
      {100, 500, 300, 300},    // clamped to the media
      {100, 500, 0, 400},      // no duration known: not clamped
      {100, 500, 400, 400},    // exactly the media
      {100, -1, 50, 0},        // starts past the end
      {100, -1, 900, 800},     // to the end of the media
      {100, -1, 100, 0},       // starts at the end
      {500, 100, 300, 300},    // negative length is a huge unsigned one: clamped
      {500, 100, 0, -400},     // and without a duration it stays
      {-5, -1, 900, 0},        // a negative start lies past any duration
      {0, -1, -1, -1},         // a "negative" duration is a huge one
  };
  for (const Case& c : cases) {
    // Names the failing row by its inputs, for example "100..500 of 300".
    SCOPED_TRACE(std::to_string(c.trim_start) + ".." + std::to_string(c.trim_end) + " of " +
                 std::to_string(c.org_duration));
    TimelineItem item;
    item.trim_start = c.trim_start;
    item.trim_end = c.trim_end;
    item.org.org_duration = c.org_duration;
    EXPECT_EQ(LengthAfterLoad(item), c.length);
  }
}

// The sum is 32-bit unsigned: 100 + 250 = 350, and adding 0xFFFFFFFF wraps it to 349. The unusable
// 1000 adds nothing.
TEST_F(TimingTest, TotalDurationSkipsUnusableItemsAndWraps) {
  EXPECT_EQ(TotalDuration(timeline_), 0u);
  Add(100);
  Add(1000, 0, true);
  Add(250);
  timeline_.mode = kModeAudioOnly;  // the total does not depend on the mode
  EXPECT_EQ(TotalDuration(timeline_), 350u);
  Add(-1);  // 0xFFFFFFFF
  EXPECT_EQ(TotalDuration(timeline_), 349u);
}

// The offset is the position minus the item's start, plus its trim_start. Position 101 is 1 into
// the second item, giving 1 + 20 = 21; position 100 still belongs to the first, giving 100 + 10 =
// 110.
TEST_F(TimingTest, FindItemAtGivesTheItemAndMediaOffset) {
  Add(100, 10);
  Add(100, 20);
  struct Case {
    uint32_t position;
    int32_t index;  // -1 = none
    int32_t offset;
  };
  const Case cases[] = {
      {0, 0, 10},      {99, 0, 109},  {100, 0, 110},  // an item's end belongs to it
      {101, 1, 21},    {200, 1, 120}, {201, -1, 0},   {UINT32_MAX, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // Values no case expects, so each output shows whether it was written. A miss sets the offset
    // to 0 but leaves the index alone.
    int32_t index = -99, offset = -99;
    TimelineItem* found = FindItemAt(timeline_, c.position, &index, &offset);
    EXPECT_EQ(offset, c.offset);
    if (c.index < 0) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(index, -99);  // untouched
    } else {
      EXPECT_EQ(found, Item(static_cast<size_t>(c.index)));
      EXPECT_EQ(index, c.index);
    }
  }
  int32_t offset = 0;
  // The index output may be null. The offset is 150 - 100 + 20 = 70.
  EXPECT_EQ(FindItemAt(timeline_, 150, nullptr, &offset), Item(1));
  EXPECT_EQ(offset, 70);
}

TEST_F(TimingTest, FindItemAtTakesZeroLengthItemsAndSkipsUnusableOnes) {
  Add(0, 5);
  Add(50, 7);
  int32_t index = -1, offset = -1;
  // An item's end belongs to it, so an item of length 0 still owns the position where it starts.
  // Position 1 is past that end and falls to the next item at 1 + 7 = 8.
  EXPECT_EQ(FindItemAt(timeline_, 0, &index, &offset), Item(0));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(FindItemAt(timeline_, 1, &index, &offset), Item(1));
  EXPECT_EQ(offset, 8);

  timeline_.items.clear();
  Add(100, 0, true);
  Add(100, 30);
  // An unusable item takes no time, so the second item starts at 0. The index still counts the
  // skipped one and is 1.
  EXPECT_EQ(FindItemAt(timeline_, 0, &index, &offset), Item(1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(offset, 30);
  EXPECT_EQ(FindItemAt(timeline_, 101, &index, &offset), nullptr);

  timeline_.items.clear();
  Add(100, 0, true);
  EXPECT_EQ(FindItemAt(timeline_, 0, &index, &offset), nullptr);
}

TEST_F(TimingTest, FindItemAtComparesUnsigned) {
  Add(-1, 10);  // a length of 0xFFFFFFFF covers every position
  int32_t index = -1, offset = 0;
  // Compared as signed, this position would be negative. The offset 0x80000000 + 10 is 0x8000000A,
  // and for UINT32_MAX the same sum wraps to 9.
  EXPECT_EQ(FindItemAt(timeline_, 0x80000000u, &index, &offset), Item(0));
  EXPECT_EQ(offset, static_cast<int32_t>(0x8000000Au));
  EXPECT_EQ(FindItemAt(timeline_, UINT32_MAX, &index, &offset), Item(0));
  EXPECT_EQ(offset, 9);  // wraps

  timeline_.items.clear();
  Add(0x7FFFFFFF);
  Add(10, 3);
  // The second item starts at 0x7FFFFFFF, so the position is 2 into it and the offset is 2 + 3 =
  // 5.
  EXPECT_EQ(FindItemAt(timeline_, 0x80000001u, &index, &offset), Item(1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(offset, 5);
}

// The search begins after the given item, which may itself be unusable. The index is written only
// when an item is found, so it stays -1 through the misses.
TEST_F(TimingTest, NextItemSkipsUnusableItems) {
  Add(10);
  Add(10, 0, true);
  Add(10);
  Add(10, 0, true);
  int32_t index = -1;
  EXPECT_EQ(NextItem(timeline_, Item(0), &index), Item(2));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(NextItem(timeline_, Item(1), nullptr), Item(2));
  index = -1;
  EXPECT_EQ(NextItem(timeline_, Item(2), &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(NextItem(timeline_, Item(3), &index), nullptr);
  // An item outside the timeline is treated like null: nothing follows it.
  TimelineItem stranger;
  EXPECT_EQ(NextItem(timeline_, &stranger, &index), nullptr);
  EXPECT_EQ(NextItem(timeline_, nullptr, &index), nullptr);
  EXPECT_EQ(index, -1);
}

TEST_F(TimingTest, FallbackPictureFormatPicksTheFirstItemWithASize) {
  // Starting at 1 shows that an empty timeline writes all four defaults.
  PackedFrameRate rate = 1;
  int32_t width = 1, height = 1, aspect = 1;
  FallbackPictureFormat(timeline_, &rate, &width, &height, &aspect);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(rate, PackFrameRate(30, 1));
  EXPECT_EQ(aspect, 0);

  TimelineItem& half = Add(10);
  half.org.org_width = 100;  // no height: not picked
  half.org.org_aspect = 1;
  TimelineItem& sized = Add(10, 0, true);  // unusable, still consulted
  sized.org.org_width = 1920;
  sized.org.org_height = 1080;
  sized.org.org_framerate = PackFrameRate(25, 1);
  sized.org.org_aspect = 2;
  sized.crop_left = 10;
  sized.crop_right = 20;
  sized.crop_top = 4;
  sized.crop_bottom = 6;
  // A third item with another width and no aspect makes the picked item neither the first nor the
  // last, so picking by position would fail.
  Add(10).org.org_width = 7;
  FallbackPictureFormat(timeline_, &rate, &width, &height, &aspect);
  // Crops are taken off the item's size: 1920 - 10 - 20 = 1890 and 1080 - 4 - 6 = 1070.
  EXPECT_EQ(width, 1890);
  EXPECT_EQ(height, 1070);
  EXPECT_EQ(rate, PackFrameRate(25, 1));
  EXPECT_EQ(aspect, 2);

  // Crops wider than the picture give a negative width, kept as it is.
  sized.crop_left = 2000;
  FallbackPictureFormat(timeline_, &rate, &width, &height, &aspect);
  // The result is -100. Only a size of 0 brings in the default, not a negative one.
  EXPECT_EQ(width, 1920 - 20 - 2000);
  // Crops equal to the picture give 0: the default size and rate, the item's aspect.
  sized.crop_left = 1900;
  FallbackPictureFormat(timeline_, &rate, &width, &height, &aspect);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(rate, PackFrameRate(30, 1));
  // The item's rate of 25 is dropped together with its size, but its aspect of 2 stays.
  EXPECT_EQ(aspect, 2);
}

// Neither item has both a width and a height, so the last one is used. Its width of 0 brings in
// the default size and rate, replacing its height of 200 and its 24 fps, while its aspect of 5 is
// kept over the first item's 3.
TEST_F(TimingTest, FallbackPictureFormatFallsToTheLastItem) {
  Add(10).org.org_aspect = 3;
  TimelineItem& last = Add(10);
  last.org.org_width = 0;
  last.org.org_height = 200;
  last.org.org_framerate = PackFrameRate(24, 1);
  last.org.org_aspect = 5;
  PackedFrameRate rate = 0;
  int32_t width = 0, height = 0, aspect = 0;
  FallbackPictureFormat(timeline_, &rate, &width, &height, &aspect);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(rate, PackFrameRate(30, 1));
  EXPECT_EQ(aspect, 5);
}

TEST_F(TimingTest, FallbackSoundFormat) {
  int32_t rate = 1, channels = 1;
  FallbackSoundFormat(timeline_, &rate, &channels);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);

  // A rate without channels does not count, so the 8000 must not appear in any result.
  Add(10).org.org_samplerate = 8000;  // no channels: not picked
  TimelineItem& full = Add(10, 0, true);
  full.org.org_samplerate = 22050;
  full.org.org_channels = 1;
  FallbackSoundFormat(timeline_, &rate, &channels);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(channels, 1);

  // The 22050 of the last item is not kept on its own: a missing channel count replaces both
  // values with the default pair.
  full.org.org_channels = 0;  // none complete: the last item, then the default
  FallbackSoundFormat(timeline_, &rate, &channels);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
}

TEST(PackedRateOfFps, TruncatesAndKeepsTheLowBits) {
  EXPECT_EQ(PackedRateOfFps(25.0), 25025u);
  EXPECT_EQ(PackedRateOfFps(29.97), 29999u);
  EXPECT_EQ(PackedRateOfFps(0.0009), 0u);
  EXPECT_EQ(PackedRateOfFps(-25.0), static_cast<uint32_t>(-25025));
  // The product is 2^33 + 500.5, whose low 32 bits are 500.
  EXPECT_EQ(PackedRateOfFps(4294967296.0 / 1001.0 * 2.0 + 0.5), 500u);  // past 32 bits
  // NaN and infinity have no integer value, so they need a result of their own, 0.
  EXPECT_EQ(PackedRateOfFps(std::nan("")), 0u);
  EXPECT_EQ(PackedRateOfFps(std::numeric_limits<double>::infinity()), 0u);
}

TEST_F(TimingTest, DescriptionDurationIsTheUnsignedTotalInSeconds) {
  Add(1500);
  Add(1000, 0, true);
  Add(2500);
  {
    Movie movie;
    DescribeMovie(timeline_, &movie.info);
    ASSERT_EQ(movie.info.stream_count, 2);
    // 1500 + 2500 = 4000 milliseconds; the unusable item is left out. Both streams carry the same
    // duration.
    EXPECT_EQ(movie.info.streams[0].duration_seconds, 4.0);
    EXPECT_EQ(movie.info.streams[1].duration_seconds, 4.0);
  }
  timeline_.items.clear();
  // A length of -1 counts as 4294967295 milliseconds, so the duration is large and positive.
  Add(-1);
  timeline_.mode = kModeVideoOnly;
  Movie movie;
  DescribeMovie(timeline_, &movie.info);
  ASSERT_EQ(movie.info.stream_count, 1);
  EXPECT_DOUBLE_EQ(movie.info.streams[0].duration_seconds, 4294967.295);
}

TEST_F(TimingTest, DescriptionRateFromAFileFpsOutOfTheSetterRange) {
  // Written to the field directly, which bypasses SetFrameRate. The description does not limit the
  // value: 1000 * 1001 = 1001000.
  timeline_.fps = 1000.0;  // the reader keeps what the file holds
  Movie movie;
  DescribeMovie(timeline_, &movie.info);
  EXPECT_EQ(movie.info.streams[0].frame_rate, PackFrameRate(1001000, 1001));
}

TEST_F(TimingTest, DescriptionOfAModeOutsideTheSetterRangeHasOneVideoStream) {
  // Also set without SetMode. The description falls back to a single picture stream, and its
  // sample rate of 0 shows that no sound settings got into it.
  timeline_.mode = 5;
  Movie movie;
  DescribeMovie(timeline_, &movie.info);
  ASSERT_EQ(movie.info.stream_count, 1);
  EXPECT_EQ(movie.info.streams[0].kind, kStreamVideo);
  EXPECT_EQ(movie.info.streams[0].sample_rate, 0);
}

TEST_F(TimingTest, FreeMovieStreamsNullsTheTable) {
  Movie movie;
  DescribeMovie(timeline_, &movie.info);
  ASSERT_NE(movie.info.streams, nullptr);
  // The null pointer left behind is what makes the second call, and the one in Movie's destructor,
  // harmless.
  FreeMovieStreams(&movie.info);
  EXPECT_EQ(movie.info.streams, nullptr);
  FreeMovieStreams(&movie.info);  // nothing left to free
}

}  // namespace
}  // namespace AVBased
