// The movie description the importer answers, built from what the editing
// interface set.
#include <cstring>
#include <string>

#include "tests/timeline/ModuleTimeline.h"

namespace timelinetest {
namespace {

using namespace AVBased;

using DescriptionTest = ModuleTimeline;

// Reads exactly stream_count stream records and no more, so the caller must have checked the movie
// pointer for null first. SCOPED_TRACE puts the stream's position into a failure message, since
// the same checks run for each stream.
void ExpectReservedWordsZero(const MovieInfo& movie) {
  EXPECT_EQ(movie.reserved0, 0);
  EXPECT_EQ(movie.reserved1, 0);
  EXPECT_EQ(movie.reserved4, 0);
  EXPECT_EQ(movie.reserved5, 0);
  for (int32_t i = 0; i < movie.stream_count; ++i) {
    SCOPED_TRACE(i);
    const StreamInfo& s = movie.streams[i];
    EXPECT_EQ(s.reserved0, 0);
    EXPECT_EQ(s.reserved4, 0);
    EXPECT_EQ(s.reserved5, 0);
    for (int32_t word : s.reserved13) EXPECT_EQ(word, 0);
  }
}

// Value-initialised first, so members not set below are zero. Callers pass 0 for what an item
// lacks: a width, height and rate of 0 make a sound-only record, a samplerate and channels of 0 a
// picture without sound.
OrgInfo Org(int32_t width, int32_t height, PackedFrameRate rate, int32_t samplerate, int32_t channels,
            int32_t aspect) {
  OrgInfo org{};
  org.org_duration = 1000;
  org.org_width = width;
  org.org_height = height;
  org.org_framerate = rate;
  org.org_samplerate = samplerate;
  org.org_channels = channels;
  org.org_aspect = aspect;
  return org;
}

// With no items and nothing set, the description still has a picture and a sound stream. The
// default rate is stored as 30/1, not in the 1001 scale that SetFrameRate produces.
TEST_F(DescriptionTest, EmptyTimelineFallsBackToDefaultFormats) {
  const MovieInfo* movie = importer_->GetMovieInfo(0);
  ASSERT_NE(movie, nullptr);
  ExpectReservedWordsZero(*movie);
  EXPECT_STREQ(movie->format_name, "seix");
  ASSERT_EQ(movie->stream_count, 2);
  const StreamInfo& video = movie->streams[0];
  EXPECT_EQ(video.kind, 1);
  EXPECT_EQ(video.stream_index, 0);
  EXPECT_STREQ(video.codec_name, "rawvideo");
  EXPECT_EQ(video.width, 640);
  EXPECT_EQ(video.height, 480);
  EXPECT_EQ(FrameRateRate(video.frame_rate), 30u);
  EXPECT_EQ(FrameRateScale(video.frame_rate), 1u);
  EXPECT_EQ(video.aspect, 0);
  EXPECT_EQ(video.sample_rate, 0);
  EXPECT_EQ(video.channel_count, 0);
  EXPECT_EQ(video.duration_seconds, 0.0);
  const StreamInfo& audio = movie->streams[1];
  EXPECT_EQ(audio.kind, 2);
  EXPECT_EQ(audio.stream_index, 1);
  // A sound stream has no codec name at all: the pointer is null, not an empty string.
  EXPECT_EQ(audio.codec_name, nullptr);
  EXPECT_EQ(audio.sample_rate, 44100);
  EXPECT_EQ(audio.channel_count, 2);
  EXPECT_EQ(audio.width, 0);
  EXPECT_EQ(audio.height, 0);
  EXPECT_EQ(audio.frame_rate, 0u);
  EXPECT_EQ(audio.aspect, 0);
  EXPECT_EQ(audio.duration_seconds, 0.0);
}

// Mode 1 answers the picture alone and mode 2 the sound alone. stream_index is the position in the
// answered list, not a fixed number for each kind: sound is 1 beside a picture but 0 on its own.
TEST_F(DescriptionTest, ModeChoosesTheStreams) {
  ASSERT_TRUE(timeline_->SetMode(1));
  const MovieInfo* movie = importer_->GetMovieInfo(0);
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(movie->stream_count, 1);
  EXPECT_EQ(movie->streams[0].kind, 1);
  EXPECT_EQ(movie->streams[0].stream_index, 0);
  EXPECT_STREQ(movie->streams[0].codec_name, "rawvideo");
  EXPECT_EQ(movie->streams[0].width, 640);
  EXPECT_EQ(movie->streams[0].sample_rate, 0);
  ExpectReservedWordsZero(*movie);

  ASSERT_TRUE(timeline_->SetMode(2));
  movie = importer_->GetMovieInfo(0);  // a later request follows the edit
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(movie->stream_count, 1);
  const StreamInfo& audio = movie->streams[0];
  EXPECT_EQ(audio.kind, 2);
  EXPECT_EQ(audio.stream_index, 0);
  EXPECT_EQ(audio.codec_name, nullptr);
  EXPECT_EQ(audio.width, 0);
  EXPECT_EQ(audio.height, 0);
  EXPECT_EQ(audio.frame_rate, 0u);
  EXPECT_EQ(audio.sample_rate, 44100);
  EXPECT_EQ(audio.channel_count, 2);
  ExpectReservedWordsZero(*movie);
}

TEST_F(DescriptionTest, FrameRateIsFpsTimes1001Truncated) {
  struct Case {
    double fps;
    uint32_t rate;
  };
  // 29.97 * 1001 is 29999.97, so truncation gives 29999 where rounding would give 30000. 160.0 is
  // the highest rate accepted, and 0.001 * 1001 = 1.001 still leaves a rate of 1, not 0.
  for (const Case& c : {Case{25.0, 25025}, Case{29.97, 29999}, Case{160.0, 160160}, Case{0.001, 1}}) {
    SCOPED_TRACE(c.fps);
    ASSERT_TRUE(timeline_->SetFrameRate(c.fps));
    const MovieInfo* movie = importer_->GetMovieInfo(0);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(FrameRateRate(movie->streams[0].frame_rate), c.rate);
    EXPECT_EQ(FrameRateScale(movie->streams[0].frame_rate), 1001u);
  }
}

// Size, rate and sound are settled separately. The timeline gives 320x240, while the unset rate is
// taken from an item together with that item's aspect.
TEST_F(DescriptionTest, SizeFromTheTimelineRateAndAspectFromTheItems) {
  AddItems(2);
  // Aspect 9 sits on an item without a picture, so the 7 expected below shows that such an item is
  // passed over for the aspect too.
  OrgInfo sound_only = Org(0, 0, 0, 22050, 1, 9);
  // Its 48000 and 6 channels must lose to item 0, which comes first and has both sound values.
  OrgInfo picture = Org(1920, 1080, PackFrameRate(24000, 1001), 48000, 6, 7);
  ASSERT_TRUE(timeline_->SetItemOrgInfo(0, &sound_only));
  ASSERT_TRUE(timeline_->SetItemOrgInfo(1, &picture));
  ASSERT_TRUE(timeline_->SetVideoFormat(320, 240, 0));

  const MovieInfo* movie = importer_->GetMovieInfo(0);
  ASSERT_NE(movie, nullptr);
  const StreamInfo& video = movie->streams[0];
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 240);
  EXPECT_EQ(video.frame_rate, PackFrameRate(24000, 1001));
  EXPECT_EQ(video.aspect, 7);
  // The first item with both sound values.
  EXPECT_EQ(movie->streams[1].sample_rate, 22050);
  EXPECT_EQ(movie->streams[1].channel_count, 1);

  // With the timeline's own size and rate nothing comes from the items.
  ASSERT_TRUE(timeline_->SetFrameRate(50.0));
  // The timeline's sound format now wins over the items' 22050 and 1. The aspect drops back to 0,
  // as it comes only with a size or rate taken from an item, and 50.0 becomes 50050/1001.
  ASSERT_TRUE(timeline_->SetAudioFormat(8000, 3, true, 1));
  movie = importer_->GetMovieInfo(0);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->streams[0].width, 320);
  EXPECT_EQ(movie->streams[0].frame_rate, PackFrameRate(50050, 1001));
  EXPECT_EQ(movie->streams[0].aspect, 0);
  EXPECT_EQ(movie->streams[1].sample_rate, 8000);
  EXPECT_EQ(movie->streams[1].channel_count, 3);
}

// The crops are left 8, top 2, right 12, bottom 4, so the width is 720 - 8 - 12 = 700 and the
// height 576 - 2 - 4 = 570. The timeline's rate, 30030/1001, beats the item's 25/1, yet the aspect
// still follows the item that gave the size. The item has no sound values, so the sound defaults
// stay.
TEST_F(DescriptionTest, SizeFromTheItemsLessTheirCropsKeepsTheTimelineRate) {
  AddItems(1);
  OrgInfo picture = Org(720, 576, PackFrameRate(25, 1), 0, 0, 3);
  ASSERT_TRUE(timeline_->SetItemOrgInfo(0, &picture));
  ASSERT_TRUE(timeline_->SetItemCrop(0, 8, 2, 12, 4));
  ASSERT_TRUE(timeline_->SetFrameRate(30.0));
  ASSERT_TRUE(timeline_->SetVideoFormat(800, 0, 0));  // a size needs both values

  const MovieInfo* movie = importer_->GetMovieInfo(0);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->streams[0].width, 700);
  EXPECT_EQ(movie->streams[0].height, 570);
  EXPECT_EQ(movie->streams[0].frame_rate, PackFrameRate(30030, 1001));
  EXPECT_EQ(movie->streams[0].aspect, 3);
  EXPECT_EQ(movie->streams[1].sample_rate, 44100);
  EXPECT_EQ(movie->streams[1].channel_count, 2);
}

// Refusals on both sides of 0 answer null with the same error, and a refused request does not stop
// the next valid one from succeeding.
TEST_F(DescriptionTest, OnlyMovieZeroExists) {
  testhost::ClearError();
  EXPECT_EQ(importer_->GetMovieInfo(1), nullptr);
  ExpectError(10021000, "Bad movie index");
  EXPECT_EQ(importer_->GetMovieInfo(-1), nullptr);
  ExpectError(10021000, "Bad movie index");
  EXPECT_NE(importer_->GetMovieInfo(0), nullptr);
}

}  // namespace
}  // namespace timelinetest
