// The encoder side of seix render, fed with synthetic frames: which output
// slots a picture fills, where sound lands, and how foreign sample formats
// are read. Outputs are read back from libavformat's framecrc and raw muxers.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/testhost/TestFrames.h"
#include "tests/tools/ToolHarness.h"
#include "tools/seix/Encoder.h"
#include "tools/seix/Session.h"

namespace seixtest {
namespace {

using testhost::TestAudioFrame;
using testhost::TestVideoFrame;

struct CrcLine {
  int stream;
  long long dts;
  long long pts;
  long long duration;
};

// Packet lines of a framecrc file.
std::vector<CrcLine> ReadCrc(const std::string& path) {
  std::vector<CrcLine> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    CrcLine l{};
    if (std::sscanf(line.c_str(), "%d, %lld, %lld, %lld", &l.stream, &l.dts, &l.pts, &l.duration) == 4) lines.push_back(l);
  }
  return lines;
}

class Encoder : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempFolder(); }
  void TearDown() override { Shell("rm -rf " + Q(dir_)); }

  seix::EncodeSettings Settings(const char* format, bool video, bool audio) {
    seix::EncodeSettings s;
    s.format = format;
    s.path = dir_ + "/out";
    s.video = video;
    s.audio = audio;
    s.width = 32;
    s.height = 24;
    s.frame_rate = AVRational{25, 1};
    s.sample_rate = 8000;
    s.channels = 1;
    s.queue_frames = 2;  // small pools make the two threads wait on each other
    return s;
  }
  std::vector<long long> VideoPts() {
    std::vector<long long> pts;
    for (const CrcLine& l : ReadCrc(dir_ + "/out"))
      if (l.stream == 0) pts.push_back(l.pts);
    return pts;
  }

  std::string dir_;
};

TEST_F(Encoder, PicturesFillTheSlotsTheyCover) {
  struct Picture {
    int32_t time, duration, count;
  };
  struct Case {
    const char* name;
    AVRational fps;
    std::vector<Picture> pictures;
    std::vector<long long> pts;
  } cases[] = {
      {"one slot each", {25, 1}, {{0, 40, 1}, {40, 40, 1}, {80, 40, 1}}, {0, 1, 2}},
      {"a repeat fills its periods", {25, 1}, {{0, 40, 1}, {40, 40, 3}, {160, 40, 1}}, {0, 1, 2, 3, 4}},
      {"a gap is filled by the next picture", {25, 1}, {{0, 40, 1}, {200, 40, 1}}, {0, 1, 2, 3, 4, 5}},
      {"an overlap is dropped", {25, 1}, {{0, 40, 2}, {40, 40, 1}, {80, 40, 1}}, {0, 1, 2}},
      {"a finer source is thinned", {10, 1}, {{0, 40, 1}, {40, 40, 1}, {80, 40, 1}, {120, 40, 1}, {160, 40, 1},
                                              {200, 40, 1}, {240, 40, 1}, {280, 40, 1}, {320, 40, 1}, {360, 40, 1}},
       {0, 1, 2, 3}},
      {"truncated times of 29.97 fps stay on their slots", {30000, 1001},
       {{0, 33, 1}, {33, 33, 1}, {66, 33, 1}, {100, 33, 10}, {433, 33, 1}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seix::EncodeSettings s = Settings("framecrc", true, false);
    s.frame_rate = c.fps;
    seix::MovieWriter writer(s);
    for (const Picture& p : c.pictures) {  // grey: the test frames hold one plane
      TestVideoFrame f(AVBased::kPixGray8, 32, 24, p.time, static_cast<uint32_t>(p.duration));
      if (p.count != 1) f.SetRepeat(p.count, p.duration);
      writer.Video(f);
    }
    writer.Finish();
    EXPECT_EQ(VideoPts(), c.pts);
    EXPECT_EQ(writer.video_frames(), static_cast<int64_t>(c.pts.size()));
  }
}

TEST_F(Encoder, APictureMayChangeAsSoonAsItIsHandedOver) {
  // Pictures of the output's size and format go to the encoder through a
  // clone of their own, others through a drawn copy; with clones failing,
  // all are drawn. Either way the caller's frame is the caller's again once
  // Video returns, as the frames a source delivers are.
  for (const char* pixel_format : {"gray", "yuv420p"}) {
    for (const bool clones_fail : {false, true}) {
      SCOPED_TRACE(std::string(pixel_format) + (clones_fail ? ", clones fail" : ""));
      seix::EncodeSettings s = Settings("nut", true, false);
      s.pixel_format = pixel_format;
      {
        seix::MovieWriter writer(s);
        TestVideoFrame f(AVBased::kPixGray8, 32, 24, 0, 40);
        TestVideoFrame::fail_clones = clones_fail;
        for (int32_t i = 0; i < 12; ++i) {
          f.SetTime(i * 40);
          std::memset(f.GetData(0), 16 + 16 * i, 32 * 24);
          writer.Video(f);
          std::memset(f.GetData(0), 0xEE, 32 * 24);  // the next use of the same memory
        }
        TestVideoFrame::fail_clones = false;
        writer.Finish();
      }
      const Result r = Shell("ffmpeg -nostdin -loglevel error -y -i " + Q(dir_ + "/out") +
                             " -f rawvideo -pix_fmt gray " + Q(dir_ + "/out.gray"));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string pictures = ReadFile(dir_ + "/out.gray");
      ASSERT_EQ(pictures.size(), size_t{12} * 32 * 24);
      for (size_t i = 0; i < 12; ++i) {
        // Middle of the picture: gray through YUV stays within a step.
        const int luma = static_cast<uint8_t>(pictures[i * 32 * 24 + 12 * 32 + 16]);
        EXPECT_NEAR(luma, 16 + 16 * static_cast<int>(i), 1) << "picture " << i;
      }
    }
  }
}

TEST_F(Encoder, SoundLandsAtItsTimestampsAndEndsWithThePicture) {
  seix::EncodeSettings s = Settings("framecrc", true, true);
  seix::MovieWriter writer(s);
  // 200 ms of pictures; sound at 8 kHz for 0..80 ms, then (after a gap)
  // from 120 ms at 16 kHz stereo: the resampler follows the change.
  for (int t = 0; t < 200; t += 40) {
    TestVideoFrame f(AVBased::kPixGray8, 32, 24, t, 40);
    writer.Video(f);
  }
  TestAudioFrame a(AVBased::kSampleS16, 8000, 1, 640, 0);
  writer.Audio(a);
  TestAudioFrame b(AVBased::kSampleFloat, 16000, 2, 640, 120 * 10000, true, true);
  writer.Audio(b);
  writer.Finish();
  // 120 ms + 40 ms of sound, padded to the 200 ms of pictures.
  EXPECT_EQ(writer.audio_samples(), 1600);
  long long last_end = 0;
  for (const CrcLine& l : ReadCrc(dir_ + "/out"))
    if (l.stream == 1) {
      EXPECT_EQ(l.pts, last_end);  // contiguous
      last_end = l.pts + l.duration;
    }
  EXPECT_EQ(last_end, 1600);
}

TEST_F(Encoder, StreamsEncodedOnTheirOwnThreadsAreInterleavedByTimeAlike) {
  // Picture and sound are encoded on threads of their own; whichever comes
  // first to the muxer, the file holds every packet in time order, and the
  // same frames make the same bytes.
  std::string first;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    seix::EncodeSettings s = Settings("framecrc", true, true);
    {
      seix::MovieWriter writer(s);
      TestVideoFrame f(AVBased::kPixGray8, 32, 24, 0, 40);
      TestAudioFrame a(AVBased::kSampleS16, 8000, 1, 320, 0);
      for (int32_t i = 0; i < 125; ++i) {
        f.SetTime(i * 40);
        std::memset(f.GetData(0), i, 32 * 24);
        writer.Video(f);
        a.SetTimestamp(int64_t{i} * 40 * 10000);
        a.FillS16(static_cast<int16_t>(i * 100));
        writer.Audio(a);
      }
      writer.Finish();
      EXPECT_EQ(writer.audio_samples(), 40000);
    }
    const std::string out = ReadFile(dir_ + "/out");
    double last = -1;
    int packets[2] = {0, 0};
    for (const CrcLine& l : ReadCrc(dir_ + "/out")) {
      ASSERT_TRUE(l.stream == 0 || l.stream == 1) << l.stream;
      ++packets[l.stream];
      const double seconds = l.stream == 0 ? l.dts / 25.0 : l.dts / 8000.0;
      EXPECT_GE(seconds, last) << "stream " << l.stream << " dts " << l.dts;
      last = seconds;
    }
    EXPECT_EQ(packets[0], 125);
    EXPECT_GT(packets[1], 0);
    if (run == 0) first = out;
    EXPECT_TRUE(out == first) << "the bytes differ from the first run's";
  }
}

TEST_F(Encoder, ForeignSampleFormatsAreRead) {
  struct Case {
    const char* name;
    int32_t format;
    bool little;
    std::vector<uint8_t> bytes;  // one sample as the frame holds it
    int16_t expected;
  } cases[] = {
      {"s16 little", AVBased::kSampleS16, true, {0xE8, 0x03}, 1000},
      {"s16 big", AVBased::kSampleS16, false, {0x03, 0xE8}, 1000},
      {"u16 little", AVBased::kSampleU16, true, {0xE8, 0x83}, 1000},
      {"s8", AVBased::kSampleS8, true, {0xFB}, -1280},
      {"u8", AVBased::kSampleU8, true, {0x90}, 0x10 << 8},
      {"s32 big", AVBased::kSampleS32, false, {0x03, 0xE8, 0x00, 0x00}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seix::EncodeSettings s = Settings("s16le", false, true);
    {
      seix::MovieWriter writer(s);
      TestAudioFrame a(c.format, 8000, 1, 80, 0, c.little);
      std::vector<uint8_t>& plane = a.planes()[0];
      for (size_t i = 0; i + c.bytes.size() <= plane.size(); i += c.bytes.size())
        std::memcpy(plane.data() + i, c.bytes.data(), c.bytes.size());
      writer.Audio(a);
      writer.Finish();
    }
    const std::string raw = ReadFile(dir_ + "/out");
    ASSERT_GE(raw.size(), 160u);
    int16_t first = 0, last = 0;
    std::memcpy(&first, raw.data() + 20, 2);  // past the resampler's first samples
    std::memcpy(&last, raw.data() + 140, 2);
    EXPECT_NEAR(first, c.expected, 2);
    EXPECT_NEAR(last, c.expected, 2);
  }
}

TEST_F(Encoder, OptionsTheEncoderRefusesFailWithTheirReason) {
  seix::EncodeSettings s = Settings("mp4", true, false);
  s.video_codec = "nosuch";
  try {
    seix::MovieWriter writer(s);
    ADD_FAILURE() << "an unknown encoder was accepted";
  } catch (const seix::ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("no encoder named 'nosuch'"), std::string::npos) << e.what();
  }
  s = Settings("wav", true, false);
  EXPECT_THROW(seix::MovieWriter{s}, seix::ToolError);  // wav holds no pictures
}

}  // namespace
}  // namespace seixtest
