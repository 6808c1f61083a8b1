// Media sources over real files: opening, the description, reading in
// order, frame-accurate seeking and frame ownership.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/HostFixture.h"

namespace {

struct ClipCase {
  const char* file;
  int32_t frames;        // video frames, 0 = no video
  uint32_t rate, scale;  // frame rate
  int32_t sample_rate;   // 0 = no sound
  int32_t channels;
  const char* video_codec;
  const char* audio_codec;
  int32_t duration_ms;
};

const ClipCase kClips[] = {
    {"h264_aac.mp4", 50, 25, 1, 48000, 2, "h264", "aac", 2000},
    {"mpeg2.mpg", 60, 30000, 1001, 44100, 1, "mpeg2video", "mp2", 2000},
    {"ffv1.mkv", 50, 25, 1, 48000, 2, "ffv1", "pcm_s16le", 2000},
    {"video.mp4", 60, 30000, 1001, 0, 0, "h264", nullptr, 2000},
    {"tone44m.wav", 0, 0, 0, 44100, 1, nullptr, "pcm_s16le", 1000},
    {"tone48s.flac", 0, 0, 0, 48000, 2, nullptr, "flac", 1000},
};

const AVBased::StreamInfo* FindStream(const AVBased::MovieInfo* info, int32_t index) {
  for (int32_t i = 0; i < info->stream_count; ++i)
    if (info->streams[i].stream_index == index) return &info->streams[i];
  return nullptr;
}

class MediaSourceTest : public ::testing::Test {
 protected:
  HostHandle host_{CreateVorelHost(nullptr)};
};

TEST_F(MediaSourceTest, OpensDescribesAndReadsEveryClip) {
  ASSERT_TRUE(host_);
  for (const ClipCase& c : kClips) {
    SCOPED_TRACE(c.file);
    Opened o = OpenMedia(host_.get(), media::Path(c.file));
    ASSERT_TRUE(o.source) << LastMessage();
    ASSERT_NE(o.info, nullptr);
    EXPECT_EQ(o.video >= 0, c.frames > 0);
    EXPECT_EQ(o.audio >= 0, c.sample_rate > 0);
    int32_t has_video = -1, has_audio = -1;
    o.source->GetStreams(&has_video, &has_audio);
    EXPECT_EQ(has_video, c.frames > 0 ? 1 : 0);
    EXPECT_EQ(has_audio, c.sample_rate > 0 ? 1 : 0);
    EXPECT_NEAR(o.source->GetDuration(), c.duration_ms, 100);
    if (c.frames > 0) {
      const AVBased::StreamInfo* s = FindStream(o.info, o.video);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->kind, AVBased::kStreamVideo);
      EXPECT_STREQ(s->codec_name, c.video_codec);
      EXPECT_EQ(s->width, 160);
      EXPECT_EQ(s->height, 120);
      EXPECT_EQ(AVBased::FrameRateRate(s->frame_rate), c.rate);
      EXPECT_EQ(AVBased::FrameRateScale(s->frame_rate), c.scale);
      EXPECT_EQ(s->aspect, 1333);
      EXPECT_NEAR(s->duration_seconds, c.duration_ms / 1000.0, 0.1);
    }
    if (c.sample_rate > 0) {
      const AVBased::StreamInfo* s = FindStream(o.info, o.audio);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->kind, AVBased::kStreamAudio);
      EXPECT_STREQ(s->codec_name, c.audio_codec);
      EXPECT_EQ(s->sample_rate, c.sample_rate);
      EXPECT_EQ(s->channel_count, c.channels);
    }

    const ClipScan scan = ScanToEnd(o.source.get());
    EXPECT_TRUE(o.source->IsEnd());
    ASSERT_EQ(static_cast<int32_t>(scan.video_indexes.size()), c.frames);
    for (int32_t i = 0; i < c.frames; ++i) {
      EXPECT_EQ(scan.video_indexes[i], i) << "frame " << i;
      const int64_t expected = static_cast<int64_t>(i) * 1000 * c.scale / c.rate;  // from the first frame
      EXPECT_NEAR(scan.video_times[i] - scan.video_times[0], expected, 1) << "frame " << i;
    }
    if (c.sample_rate > 0) {
      EXPECT_EQ(scan.audio_rate, c.sample_rate);
      EXPECT_EQ(scan.audio_channels, c.channels);
      EXPECT_GT(AVBased::SampleFormatBytes(scan.audio_format), 0);
      const double seconds = static_cast<double>(scan.audio_samples) / c.sample_rate;
      EXPECT_NEAR(seconds, c.duration_ms / 1000.0, 0.08);
      for (size_t i = 1; i < scan.audio_timestamps.size(); ++i)
        ASSERT_GT(scan.audio_timestamps[i], scan.audio_timestamps[i - 1]);
    }
  }
}

// Threads of this process, from /proc.
int32_t ThreadCount() {
  int32_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST_F(MediaSourceTest, ADescribedSourceStartsNoThreadsUntilItIsUsed) {
  // closing=inline: no thread of the host's own to count either.
  HostHandle host(CreateVorelHost("threads=4;closing=inline"));
  const int32_t before = ThreadCount();
  Opened o = OpenMedia(host.get(), media::Path("h264_aac.mp4"));
  ASSERT_TRUE(o.source) << LastMessage();
  EXPECT_EQ(ThreadCount(), before);
  ASSERT_TRUE(o.source->Seek(0));
  EXPECT_GE(ThreadCount(), before + 3);  // the picture decoder's frame threads
}

TEST_F(MediaSourceTest, StreamQueryChoosesOrDisablesStreams) {
  const std::string path = media::Path("h264_aac.mp4");
  Opened both = OpenMedia(host_.get(), path);
  ASSERT_TRUE(both.source);
  Opened no_audio = OpenMedia(host_.get(), path + "?astreamid=-1&other=1");
  ASSERT_TRUE(no_audio.source) << LastMessage();
  EXPECT_EQ(no_audio.video, both.video);
  EXPECT_EQ(no_audio.audio, -1);
  Opened no_video = OpenMedia(host_.get(), path + "?vstreamid=-1");
  ASSERT_TRUE(no_video.source);
  EXPECT_EQ(no_video.video, -1);
  EXPECT_EQ(no_video.audio, both.audio);
  const ClipScan scan = ScanToEnd(no_video.source.get());
  EXPECT_TRUE(scan.video_times.empty());
  EXPECT_GT(scan.audio_samples, 0u);

  const std::string chosen = path + "?vstreamid=" + std::to_string(both.video);
  EXPECT_TRUE(OpenMedia(host_.get(), chosen).source);
  Opened wrong = OpenMedia(host_.get(), path + "?vstreamid=" + std::to_string(both.audio));
  EXPECT_FALSE(wrong.source);
  EXPECT_NE(LastMessage().find("not a video stream"), std::string::npos) << LastMessage();
  EXPECT_EQ(GetVorelException()->GetCode(), 10021008);
}

TEST_F(MediaSourceTest, ImporterNameForcesTheInputFormat) {
  EXPECT_TRUE(OpenMedia(host_.get(), media::Path("tone44m.wav"), "wav").source);
  EXPECT_FALSE(OpenMedia(host_.get(), media::Path("tone44m.wav"), "matroska").source);
  EXPECT_FALSE(OpenMedia(host_.get(), media::Path("tone44m.wav"), "no-such-importer").source);
  EXPECT_NE(LastMessage().find("no-such-importer"), std::string::npos);
}

struct SeekClip {
  const char* file;
  std::vector<int32_t> targets;  // frame indexes to seek to
};

// Keyframes: GOP 12 (mp4), 15 (mpg, video.mp4), every frame (ffv1).
const SeekClip kSeekClips[] = {
    {"h264_aac.mp4", {0, 11, 12, 13, 23, 24, 25, 37, 49}},
    {"mpeg2.mpg", {0, 14, 15, 16, 29, 30, 31, 44, 59}},
    {"ffv1.mkv", {0, 1, 24, 49}},
    {"video.mp4", {0, 14, 15, 16, 30, 46, 59}},
};

TEST_F(MediaSourceTest, SeekIsFrameAccurate) {
  for (const SeekClip& c : kSeekClips) {
    SCOPED_TRACE(c.file);
    Opened o = OpenMedia(host_.get(), media::Path(c.file));
    ASSERT_TRUE(o.source) << LastMessage();
    const ClipScan order = ScanToEnd(o.source.get(), 1);
    ASSERT_FALSE(order.video_times.empty());
    // Backwards and forwards, on a frame's time and just after it.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t n = 0; n < c.targets.size(); ++n) {
        const int32_t k = c.targets[pass == 0 ? c.targets.size() - 1 - n : n];
        const int32_t last = static_cast<int32_t>(order.video_times.size()) - 1;
        for (int32_t offset : {0, 1}) {
          const int32_t expected = offset == 0 ? k : k + 1;
          SCOPED_TRACE("frame " + std::to_string(k) + " + " + std::to_string(offset) + " ms");
          ASSERT_TRUE(o.source->Seek(static_cast<uint32_t>(order.video_times[k] + offset)));
          AVBased::IRawAudioFrame* a = nullptr;
          AVBased::IRawVideoFrame* v = nullptr;
          uint32_t flags = 0;
          if (expected > last) {
            EXPECT_FALSE(o.source->Read(&a, &v, &flags, 1) && v);
            continue;
          }
          ASSERT_TRUE(o.source->Read(&a, &v, &flags, 1));
          ASSERT_NE(v, nullptr);
          EXPECT_EQ(media::FrameIndex(v), expected);
          EXPECT_EQ(v->GetTime(), order.video_times[expected]);
          EXPECT_EQ(flags & 0xFFFFu, 0xFFFFu);
        }
      }
    }
    // Past the end: nothing more, and the source says so.
    ASSERT_TRUE(o.source->Seek(static_cast<uint32_t>(o.source->GetDuration() + 5000)));
    AVBased::IRawAudioFrame* a = nullptr;
    AVBased::IRawVideoFrame* v = nullptr;
    uint32_t flags = 0;
    EXPECT_FALSE(o.source->Read(&a, &v, &flags, 0));
    EXPECT_TRUE(o.source->IsEnd());
  }
}

TEST_F(MediaSourceTest, SoundAfterSeekStartsAtThePositionAndIsMarkedOnce) {
  for (const char* file : {"h264_aac.mp4", "mpeg2.mpg", "tone44m.wav", "tone48s.flac"}) {
    SCOPED_TRACE(file);
    Opened o = OpenMedia(host_.get(), media::Path(file));
    ASSERT_TRUE(o.source);
    for (uint32_t target : {0u, 333u, 700u}) {
      SCOPED_TRACE(target);
      ASSERT_TRUE(o.source->Seek(target));
      EXPECT_EQ(o.source->GetPosition(), static_cast<int32_t>(target));
      AVBased::IRawAudioFrame* a = nullptr;
      AVBased::IRawVideoFrame* v = nullptr;
      uint32_t flags = 0;
      ASSERT_TRUE(o.source->Read(&a, &v, &flags, 2));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(flags & 0xFFFF0000u, 0xFFFF0000u);
      const int64_t lead = a->GetTimestamp() - int64_t{target} * 10000;
      EXPECT_GE(lead, 0);
      EXPECT_LT(lead, 10000);  // within 1 ms
      ASSERT_TRUE(o.source->Read(&a, &v, &flags, 2));
      EXPECT_EQ(flags & 0xFFFF0000u, 0u);
    }
  }
}

TEST_F(MediaSourceTest, HintsDeliverTheAskedKindAndSoundRunsAhead) {
  Opened o = OpenMedia(host_.get(), media::Path("h264_aac.mp4"));
  ASSERT_TRUE(o.source);
  AVBased::IRawAudioFrame* a = nullptr;
  AVBased::IRawVideoFrame* v = nullptr;
  uint32_t flags = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(o.source->Read(&a, &v, &flags, 1));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(a, nullptr);
  }
  const int32_t picture_ms = v->GetTime();
  // Sound already decoded covers at least as far as the picture.
  int64_t last_audio = 0;
  for (int i = 0; i < 200 && o.source->Read(&a, &v, &flags, 2) && a; ++i) last_audio = a->GetTimestamp();
  EXPECT_GE(last_audio / 10000, picture_ms);
}

// After a seek the module reads sound half a second ahead of the first
// picture before it asks for the next: the picture packets demuxed on the
// way wait undecoded until a picture is asked for, and the pictures are the
// same as without the wait, through a seek that throws waiting packets away
// and to the file's end. The host counts the decoded pictures of a planned
// item; sought away from its planned start, the source plays unplanned.
TEST(MediaSourceWaitTest, PicturesWaitUndecodedWhileSoundIsReadAhead) {
  const std::string path = media::Path("h264_bframes.mp4");
  struct Pass {
    std::vector<std::string> pictures;  // index and time of each, "seek" at each seek
    std::vector<int64_t> last_sound;    // timestamps of the sound after the last seek
    std::vector<int32_t> decoded;       // pictures decoded by each seek's first picture
  };
  // `sound_first`: after each seek, sound alone until 600 ms past the
  // target, then reads that ask for neither; else reads that ask for pictures.
  auto play = [&](bool sound_first) {
    Pass pass;
    HostHandle host(CreateVorelHost("threads=1"));
    VorelHostPlanItem(host.get(), path.c_str(), nullptr, 0, -1);
    Opened o = OpenMedia(host.get(), path);
    EXPECT_TRUE(o.source) << LastMessage();
    if (!o.source) return pass;
    AVBased::IRawAudioFrame* a = nullptr;
    AVBased::IRawVideoFrame* v = nullptr;
    uint32_t flags = 0;
    // Pictures 25 and 51 (key frames every 12), then from 200 ms to the end.
    const std::vector<uint32_t> targets = {1000, 2040, 200};
    for (const uint32_t target : targets) {
      const bool to_end = target == targets.back();
      EXPECT_TRUE(o.source->Seek(target)) << LastMessage();
      pass.pictures.push_back("seek");
      const int32_t before = VorelHostPicturesDecoded(host.get());
      if (sound_first) {
        for (int i = 0; i < 200 && o.source->Read(&a, &v, &flags, 2) && a != nullptr; ++i) {
          if (to_end) pass.last_sound.push_back(a->GetTimestamp());
          if (a->GetTimestamp() >= (int64_t{target} + 600) * 10000) break;
        }
      }
      int32_t shown = 0;
      for (int i = 0; i < 1000 && (to_end || shown < 5) && o.source->Read(&a, &v, &flags, sound_first ? 0 : 1); ++i) {
        if (a != nullptr && to_end) pass.last_sound.push_back(a->GetTimestamp());
        if (v == nullptr) continue;
        if (shown++ == 0) pass.decoded.push_back(VorelHostPicturesDecoded(host.get()) - before);
        pass.pictures.push_back(std::to_string(media::FrameIndex(v)) + " at " + std::to_string(v->GetTime()));
      }
    }
    return pass;
  };
  const Pass asked = play(false);
  const Pass waited = play(true);
  ASSERT_EQ(asked.decoded.size(), 3u);
  ASSERT_EQ(asked.pictures[1], "25 at 1000");
  EXPECT_EQ(waited.pictures, asked.pictures);
  // Sound to 600 ms past each target decoded no picture more than asking
  // for the first picture at once.
  EXPECT_EQ(waited.decoded, asked.decoded);
  EXPECT_GT(asked.last_sound.size(), 100u);
  EXPECT_EQ(waited.last_sound, asked.last_sound);
}

TEST_F(MediaSourceTest, ClonesShareThePictureAndOutliveTheirSource) {
  Opened o = OpenMedia(host_.get(), media::Path("ffv1.mkv"));
  ASSERT_TRUE(o.source);
  AVBased::IRawAudioFrame* a = nullptr;
  AVBased::IRawVideoFrame* v = nullptr;
  uint32_t flags = 0;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(o.source->Read(&a, &v, &flags, 1));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetPixelFormat(), AVBased::kPixYUV420P);
  EXPECT_GE(v->GetStride(0), 160);
  EXPECT_EQ(v->GetStride(3), 0);
  EXPECT_EQ(v->GetFrameDuration(), 40u);
  int32_t count = 0, ms = 0;
  v->GetRepeat(&count, &ms);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ms, 40);
  v->SetRepeat(3, 40);
  v->GetRepeat(&count, &ms);
  EXPECT_EQ(count, 3);
  AVBased::IRawVideoFrame* clone = v->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetData(0), v->GetData(0));  // shared, not copied
  EXPECT_FALSE(v->IsWritable());
  EXPECT_FALSE(clone->IsWritable());
  clone->GetRepeat(&count, &ms);
  EXPECT_EQ(count, 3);
  // Audio clones are deep copies.
  ASSERT_TRUE(o.source->Read(&a, &v, &flags, 2));
  ASSERT_NE(a, nullptr);
  AVBased::IRawAudioFrame* sound = a->Clone();
  ASSERT_NE(sound, nullptr);
  int32_t size = 0;
  EXPECT_NE(sound->GetPlane(0, &size), a->GetPlane(0, &size));
  o.source.reset();
  EXPECT_EQ(media::FrameIndex(clone), 3);
  EXPECT_EQ(clone->GetTime(), 120);
  EXPECT_GT(sound->GetSampleCount(), 0u);
  clone->Release();
  sound->Release();
}

}  // namespace
