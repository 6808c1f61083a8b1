// The replacement-audio feed: 66 ms slices, looping, silence after the end
// and re-basing of the timestamps on a break.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dependency/VorelBased/HeapBlock.h"
#include "playback/AudioFeed.h"
#include "plugin/BaseException.h"
#include "tests/testhost/TestFrames.h"

namespace AVBased {
namespace {

constexpr int64_t kSlice = 660000;

// One frame a track delivers: signed 16-bit stereo whose sample frame i
// holds (i mod 30000, -(i mod 30000)), i counted over the whole track.
struct TrackFrame {
  int64_t timestamp;
  uint32_t first;  // index of its first sample frame
  uint32_t samples;
  uint32_t flags = 0;
};

class TrackSource final : public IAVSource {
 public:
  TrackSource(int32_t rate, std::vector<TrackFrame> frames, int32_t format = kSampleS16, int32_t channels = 2)
      : rate_(rate), format_(format), channels_(channels), frames_(std::move(frames)) {}

  // `count` frames of `samples` from `timestamp` on, evenly spaced.
  static std::vector<TrackFrame> Even(int32_t rate, uint32_t samples, uint32_t count, int64_t timestamp) {
    std::vector<TrackFrame> frames;
    for (uint32_t n = 0; n < count; ++n)
      frames.push_back({timestamp + int64_t{n} * samples * 10000000 / rate, n * samples, samples});
    return frames;
  }

  int32_t Reserved0(int32_t) override { return 0; }
  bool Seek(uint32_t ms) override {
    seeks.push_back(ms);
    next_ = 0;
    return true;
  }
  bool Reserved2() override { return true; }
  bool Reserved3() override { return false; }
  int32_t GetDuration() override { return 0; }
  int32_t GetPosition() override { return 0; }
  bool Read(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags, int32_t hint) override {
    ++reads;
    EXPECT_EQ(hint, 0);
    *audio = nullptr;
    *video = nullptr;
    *flags = 0;
    if (next_ >= frames_.size()) return false;
    const TrackFrame& f = frames_[next_++];
    frame_ = std::make_unique<testhost::TestAudioFrame>(format_, rate_, channels_, f.samples, f.timestamp);
    auto* samples = reinterpret_cast<int16_t*>(frame_->planes()[0].data());
    for (uint32_t i = 0; format_ == kSampleS16 && channels_ == 2 && i < f.samples; ++i) {
      samples[2 * i] = static_cast<int16_t>((f.first + i) % 30000);
      samples[2 * i + 1] = static_cast<int16_t>(-samples[2 * i]);
    }
    *audio = frame_.get();
    *flags = f.flags;
    return true;
  }
  bool IsEnd() override { return next_ >= frames_.size(); }
  void Release() override {}
  void GetStreams(int32_t* has_video, int32_t* has_audio) override {
    *has_video = 0;
    *has_audio = 1;
  }

  std::vector<uint32_t> seeks;
  int reads = 0;

 private:
  int32_t rate_;
  int32_t format_;
  int32_t channels_;
  std::vector<TrackFrame> frames_;
  size_t next_ = 0;
  std::unique_ptr<testhost::TestAudioFrame> frame_;
};

const int16_t* Samples(CRawAudioFrame* frame, int32_t* bytes) { return reinterpret_cast<int16_t*>(frame->GetPlane(0, bytes)); }

// The slice holds track sample frames first, first + 1, ... for `count`
// sample frames from `offset` on.
void ExpectTrack(CRawAudioFrame* frame, uint32_t offset, uint32_t count, uint32_t first) {
  int32_t bytes = 0;
  const int16_t* s = Samples(frame, &bytes);
  ASSERT_GE(static_cast<uint32_t>(bytes), (offset + count) * 4);
  for (uint32_t i = 0; i < count; ++i) {
    const auto expected = static_cast<int16_t>((first + i) % 30000);
    ASSERT_EQ(s[2 * (offset + i)], expected) << "sample frame " << offset + i;
    ASSERT_EQ(s[2 * (offset + i) + 1], -expected) << "sample frame " << offset + i;
  }
}

void ExpectSilence(CRawAudioFrame* frame, uint32_t offset) {
  int32_t bytes = 0;
  const int16_t* s = Samples(frame, &bytes);
  for (uint32_t i = offset * 2; i < static_cast<uint32_t>(bytes) / 2; ++i) ASSERT_EQ(s[i], 0) << "sample " << i;
}

TEST(AudioFeedTest, CutsSixtySixMillisecondSlicesInTheTracksFormat) {
  TrackSource track(48000, TrackSource::Even(48000, 1000, 10, 123456));
  AudioFeed feed;
  EXPECT_EQ(feed.BufferedMs(), 0u);
  feed.Attach(&track, false);
  for (int64_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    CRawAudioFrame* frame = feed.Pull();
    EXPECT_EQ(frame->GetSampleFormat(), kSampleS16);
    EXPECT_EQ(frame->GetSampleRate(), 48000);
    EXPECT_EQ(frame->GetChannels(), 2);
    EXPECT_EQ(frame->GetChannelLayout(), 0x3u);
    EXPECT_TRUE(frame->IsLittleEndian());
    EXPECT_TRUE(frame->IsInterleaved());
    EXPECT_EQ(frame->GetSampleCount(), 3168u);
    EXPECT_EQ(frame->GetTimestamp(), 123456 + k * kSlice);
    ExpectTrack(frame, 0, 3168, static_cast<uint32_t>(k) * 3168);
    if (k == 0) {
      EXPECT_EQ(track.reads, 4);  // reading stops once 66 ms are buffered
      EXPECT_EQ(feed.BufferedMs(), 17u);  // 832 sample frames
    }
  }
  EXPECT_TRUE(track.seeks.empty());
}

TEST(AudioFeedTest, SilenceAfterTheEndWithTimestampsAdvancing) {
  TrackSource track(48000, TrackSource::Even(48000, 1000, 5, 0));
  AudioFeed feed;
  feed.Attach(&track, false);
  ExpectTrack(feed.Pull(), 0, 3168, 0);
  CRawAudioFrame* frame = feed.Pull();
  EXPECT_EQ(frame->GetTimestamp(), kSlice);
  EXPECT_EQ(frame->GetSampleCount(), 3168u);
  ExpectTrack(frame, 0, 1832, 3168);
  ExpectSilence(frame, 1832);
  for (int64_t k = 2; k < 40; ++k) {
    SCOPED_TRACE(k);
    frame = feed.Pull();
    EXPECT_EQ(frame->GetSampleCount(), 3168u);
    EXPECT_EQ(frame->GetTimestamp(), k * kSlice);
    ExpectSilence(frame, 0);
  }
  EXPECT_TRUE(track.seeks.empty());
}

TEST(AudioFeedTest, TrackEndingOnASliceBoundaryKeepsItsTimestampsRunning) {
  // Two frames of exactly one slice each at 48000 Hz: the buffer is empty
  // when the track ends, and the silence after it has no frame to take a
  // time from.
  TrackSource track(48000, {{5000000, 0, 3168}, {5700000, 3168, 3168}});
  AudioFeed feed;
  feed.Attach(&track, false);
  EXPECT_EQ(feed.Pull()->GetTimestamp(), 5000000);
  CRawAudioFrame* frame = feed.Pull();
  EXPECT_EQ(frame->GetTimestamp(), 5700000);  // an empty buffer re-bases on the frame read
  ExpectTrack(frame, 0, 3168, 3168);
  for (int64_t k = 1; k < 30; ++k) {
    SCOPED_TRACE(k);
    frame = feed.Pull();
    EXPECT_EQ(frame->GetTimestamp(), 5700000 + k * kSlice);
    EXPECT_EQ(frame->GetSampleCount(), 3168u);
    ExpectSilence(frame, 0);
  }
}

TEST(AudioFeedTest, LoopRestartsTheTrackAtZero) {
  TrackSource track(48000, TrackSource::Even(48000, 1000, 4, 0));
  AudioFeed feed;
  feed.Attach(&track, true);
  ExpectTrack(feed.Pull(), 0, 3168, 0);
  CRawAudioFrame* frame = feed.Pull();
  EXPECT_EQ(track.seeks, std::vector<uint32_t>{0});
  EXPECT_EQ(frame->GetTimestamp(), kSlice);  // the buffer still held sound: no re-basing
  ExpectTrack(frame, 0, 832, 3168);
  ExpectTrack(frame, 832, 3168 - 832, 0);
}

TEST(AudioFeedTest, BreakFlagDropsTheBufferAndRebasesTheTimestamps) {
  std::vector<TrackFrame> frames = TrackSource::Even(48000, 1000, 8, 0);
  frames[2].flags = 0x0000FFFF;  // lower half only: no break
  frames[4].flags = 0x00010000;
  frames[4].timestamp = 90000000;
  TrackSource track(48000, frames);
  AudioFeed feed;
  feed.Attach(&track, false);
  CRawAudioFrame* frame = feed.Pull();
  EXPECT_EQ(frame->GetTimestamp(), 0);
  ExpectTrack(frame, 0, 3168, 0);
  frame = feed.Pull();  // the 832 buffered sample frames are dropped
  EXPECT_EQ(frame->GetTimestamp(), 90000000);
  ExpectTrack(frame, 0, 3168, 4000);
  EXPECT_EQ(feed.Pull()->GetTimestamp(), 90000000 + kSlice);
}

TEST(AudioFeedTest, TrackWithoutSoundGivesDefaultSilence) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop);
    TrackSource track(48000, {});
    AudioFeed feed;
    feed.Attach(&track, loop);
    for (int64_t k = 0; k < 3; ++k) {
      CRawAudioFrame* frame = feed.Pull();
      EXPECT_EQ(frame->GetSampleFormat(), kSampleS16);
      EXPECT_EQ(frame->GetSampleRate(), 44100);
      EXPECT_EQ(frame->GetChannels(), 2);
      EXPECT_EQ(frame->GetChannelLayout(), 0x3u);
      EXPECT_EQ(frame->GetSampleCount(), 2910u);
      EXPECT_EQ(frame->GetTimestamp(), k * kSlice);
      ExpectSilence(frame, 0);
    }
    EXPECT_EQ(track.seeks.empty(), !loop);
  }
}

TEST(AudioFeedTest, AttachStartsOverWithTheNewTracksFormat) {
  TrackSource first(48000, TrackSource::Even(48000, 1000, 10, 0));
  TrackSource second(22050, TrackSource::Even(22050, 500, 10, 7000));
  AudioFeed feed;
  feed.Attach(&first, false);
  EXPECT_EQ(feed.Pull()->GetSampleRate(), 48000);
  feed.Attach(&second, false);
  EXPECT_EQ(feed.BufferedMs(), 0u);
  CRawAudioFrame* frame = feed.Pull();
  EXPECT_EQ(frame->GetSampleRate(), 22050);
  EXPECT_EQ(frame->GetSampleCount(), 1455u);
  EXPECT_EQ(frame->GetTimestamp(), 7000);
  ExpectTrack(frame, 0, 1455, 0);

  // A track without sound after one with it starts its silence at 0.
  TrackSource empty(48000, {});
  feed.Attach(&empty, false);
  EXPECT_EQ(feed.Pull()->GetTimestamp(), 0);
}

TEST(AudioFeedTest, TrackWhoseFormatHasNoSampleSizeGivesEmptySlices) {
  TrackSource track(48000, TrackSource::Even(48000, 1000, 3, 0), kSampleNone);
  AudioFeed feed;
  feed.Attach(&track, true);
  for (int64_t k = 0; k < 3; ++k) {
    CRawAudioFrame* frame = feed.Pull();  // returns instead of reading forever
    EXPECT_EQ(frame->GetSampleCount(), 0u);
    EXPECT_EQ(frame->GetTimestamp(), k * kSlice);
  }
}

TEST(AudioFeedTest, LostScratchBlockIsTakenAgain) {
  // 66 ms of 8-channel 32-bit sound at 192000 Hz outgrow the scratch block;
  // its replacement fails (the track's frame was the first allocation).
  TrackSource big(192000, {{0, 0, 12672}}, kSampleS32, 8);
  AudioFeed feed;
  feed.Attach(&big, false);
  heap_test::FailNthAllocation(2);
  try {
    feed.Pull();
    ADD_FAILURE() << "no error raised";
  } catch (CBaseException& error) {
    EXPECT_EQ(error.GetCode(), kErrNoMemory);
    int32_t line = 0;
    EXPECT_STREQ(error.GetSource(&line), kUnitResKeeper);
  }
  heap_test::FailNthAllocation(0);
  // The next track has no sound: its silence needs a scratch block again.
  TrackSource empty(44100, {});
  feed.Attach(&empty, false);
  CRawAudioFrame* frame = feed.Pull();
  EXPECT_EQ(frame->GetSampleCount(), 2910u);
  ExpectSilence(frame, 0);
}

}  // namespace
}  // namespace AVBased
