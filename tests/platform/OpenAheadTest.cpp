// Opening media ahead of the host's OpenMediaSource: a prepared source is
// handed over only for exactly the strings it was asked with, passed-over
// ones are dropped, and a handed-over source plays as one opened at the
// call, whatever its owner does first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/platform/HostFixture.h"

namespace {

struct FirstFrames {
  int32_t video_ms = -1;
  uint32_t video_flags = 0;
  int64_t audio_100ns = -1;
  uint32_t audio_flags = 0;
};

// The first picture and the first sound frame from where the source stands.
FirstFrames ReadFirst(AVBased::IAVSource* source) {
  FirstFrames first;
  AVBased::IRawAudioFrame* a = nullptr;
  AVBased::IRawVideoFrame* v = nullptr;
  uint32_t flags = 0;
  if (source->Read(&a, &v, &flags, 1) && v) {
    first.video_ms = v->GetTime();
    first.video_flags = flags;
  }
  if (source->Read(&a, &v, &flags, 2) && a) {
    first.audio_100ns = a->GetTimestamp();
    first.audio_flags = flags;
  }
  return first;
}

class OpenAheadTest : public ::testing::Test {
 protected:
  HostHandle host_{CreateVorelHost(nullptr)};
};

TEST_F(OpenAheadTest, HandsOverOnlyForTheSameSourceAndImporter) {
  const std::string path = CopyOf("h264_aac.mp4", "ahead_match.mp4");
  VorelHostOpenAhead(host_.get(), path.c_str(), nullptr, -1);
  ASSERT_TRUE(WaitHeld(path));
  ASSERT_EQ(std::remove(path.c_str()), 0);
  // The file is gone: only the prepared source can answer.
  for (const auto& [source, importer] : {std::pair<std::string, const char*>{path + "?vstreamid=-1", nullptr},
                                         {path, "mov"}, {path + " ", nullptr}}) {
    SCOPED_TRACE(source + " / " + (importer ? importer : ""));
    EXPECT_FALSE(OpenMedia(host_.get(), source, importer).source);
  }
  Opened o = OpenMedia(host_.get(), path);
  ASSERT_TRUE(o.source) << LastMessage();
  EXPECT_GE(o.video, 0);
  EXPECT_GE(o.audio, 0);
  ASSERT_NE(o.info, nullptr);
  EXPECT_EQ(o.info->stream_count, 2);
  EXPECT_EQ(ScanToEnd(o.source.get()).video_times.size(), 50u);
  // Handed over once: a second open is a fresh one.
  EXPECT_FALSE(OpenMedia(host_.get(), path).source);
}

TEST_F(OpenAheadTest, SourcesAskedBeforeTheOneTakenAreDropped) {
  const std::string first = CopyOf("h264_aac.mp4", "ahead_first.mp4");
  const std::string second = CopyOf("ffv1.mkv", "ahead_second.mkv");
  VorelHostOpenAhead(host_.get(), first.c_str(), "", -1);
  VorelHostOpenAhead(host_.get(), second.c_str(), "", -1);
  ASSERT_TRUE(WaitHeld(first));
  ASSERT_TRUE(WaitHeld(second));
  ASSERT_EQ(std::remove(first.c_str()), 0);
  ASSERT_EQ(std::remove(second.c_str()), 0);
  Opened o = OpenMedia(host_.get(), second);
  ASSERT_TRUE(o.source) << LastMessage();
  EXPECT_FALSE(HeldOpen(first));
  EXPECT_FALSE(OpenMedia(host_.get(), first).source);
}

TEST_F(OpenAheadTest, HandedOverSourcePlaysAsOneOpenedAtTheCall) {
  // What the owner does first: seek where the source was sought ahead,
  // seek elsewhere, or read without seeking.
  const struct {
    const char* name;
    int32_t ahead_ms;
    int32_t seek_ms;  // -1: read without seeking
  } cases[] = {{"seek to the same place", 1000, 1000},
               {"seek elsewhere", 1000, 440},
               {"read first", 1000, -1},
               {"seek at the start", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before closes its sources on the host's own thread.
    ASSERT_TRUE(WaitReleased(media::Scratch("ahead_play.mp4")));
    const std::string path = CopyOf("h264_aac.mp4", "ahead_play.mp4");
    Opened fresh = OpenMedia(host_.get(), path);
    ASSERT_TRUE(fresh.source);
    VorelHostOpenAhead(host_.get(), path.c_str(), "", c.ahead_ms);
    ASSERT_TRUE(WaitHeld(path, 2));
    Opened ahead = OpenMedia(host_.get(), path);
    ASSERT_TRUE(ahead.source) << LastMessage();
    // No third open: the source that answered is the prepared one.
    EXPECT_EQ(TimesHeld(path), 2);
    EXPECT_EQ(ahead.source->GetPosition(), fresh.source->GetPosition());
    EXPECT_FALSE(ahead.source->IsEnd());
    EXPECT_EQ(ahead.source->GetDuration(), fresh.source->GetDuration());
    if (c.seek_ms >= 0) {
      ASSERT_TRUE(fresh.source->Seek(static_cast<uint32_t>(c.seek_ms)));
      ASSERT_TRUE(ahead.source->Seek(static_cast<uint32_t>(c.seek_ms)));
      EXPECT_EQ(ahead.source->GetPosition(), c.seek_ms);
    }
    const FirstFrames want = ReadFirst(fresh.source.get());
    const FirstFrames got = ReadFirst(ahead.source.get());
    ASSERT_GE(want.video_ms, 0);
    EXPECT_EQ(got.video_ms, want.video_ms);
    EXPECT_EQ(got.video_flags, want.video_flags);
    EXPECT_EQ(got.audio_100ns, want.audio_100ns);
    EXPECT_EQ(got.audio_flags, want.audio_flags);
    // And on to the end alike.
    const ClipScan rest_want = ScanToEnd(fresh.source.get());
    const ClipScan rest_got = ScanToEnd(ahead.source.get());
    EXPECT_EQ(rest_got.video_indexes, rest_want.video_indexes);
    EXPECT_EQ(rest_got.audio_timestamps, rest_want.audio_timestamps);
  }
}

TEST_F(OpenAheadTest, SourcesNeverTakenGoWithTheHost) {
  // Under the sanitizers a prepared source left behind would leak or
  // outlive the host's threads.
  HostHandle host(CreateVorelHost(nullptr));
  const std::string path = media::Path("ffv1.mkv");
  for (int32_t position : {-1, 500, 700, 900}) VorelHostOpenAhead(host.get(), path.c_str(), "", position);
  ASSERT_TRUE(WaitHeld(path));
  host.reset();
  VorelHostOpenAhead(nullptr, path.c_str(), "", -1);  // does nothing
  EXPECT_FALSE(HeldOpen(path));
}

}  // namespace
