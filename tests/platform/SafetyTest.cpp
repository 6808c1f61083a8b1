// What a project from anywhere cannot make the host open, and what damaged
// files do: always a clear failure, never a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/platform/HostFixture.h"

namespace {

// Tries paths and files against a host and checks that each open ends as it should, in a source or
// in an error that names its cause. The tests share a host made with null options, while the
// option test also makes hosts with wider settings. ExpectRefused opens a path that has to fail
// and then looks at the error. That error comes from a free function, not from the opened object,
// so it is checked straight after the open.
class SafetyTest : public ::testing::Test {
 protected:
  HostHandle host_{CreateVorelHost(nullptr)};

  void ExpectRefused(const std::string& path, const std::string& reason) {
    SCOPED_TRACE(path);
    Opened o = OpenMedia(host_.get(), path);
    EXPECT_FALSE(o.source);
    EXPECT_EQ(GetVorelException()->GetCode(), 10021008);
    // The message has to name the path up to its '?'. Without a '?', find gives npos and substr
    // keeps the whole path.
    EXPECT_NE(LastMessage().find(path.substr(0, path.find('?'))), std::string::npos) << LastMessage();
    EXPECT_NE(LastMessage().find(reason), std::string::npos) << LastMessage();
  }
};

TEST_F(SafetyTest, OnlyLocalFilesOpenByDefault) {
  // The reason text matters here: a connection that merely failed would leave the source empty
  // too, but would not say that the protocol is not allowed.
  ExpectRefused("http://127.0.0.1:1/clip.mp4", "protocol 'http' is not allowed");
  ExpectRefused("tcp://127.0.0.1:1", "protocol 'tcp' is not allowed");
  // Looks like a protocol or a list, opens as a (missing) local file.
  ExpectRefused("concat:" + media::Path("tone44m.wav") + "|" + media::Path("tone44m.wav"), "No such file");
  ExpectRefused("subfile,,start,0,end,0,,:" + media::Path("tone44m.wav"), "No such file");
  // A "file://" prefix and an importer prefix reach the file itself.
  EXPECT_TRUE(OpenMedia(host_.get(), "file://" + media::Path("tone44m.wav")).source) << LastMessage();
  EXPECT_TRUE(OpenMedia(host_.get(), "wav://" + media::Path("tone44m.wav")).source) << LastMessage();
}

TEST_F(SafetyTest, PlaylistDemuxersAndPatternsAreRefused) {
  const std::string wav = media::Path("tone44m.wav");
  // The list names a clip that exists, so the refusal cannot come from a missing entry. It has to
  // name the demuxer.
  ExpectRefused(media::WriteFile("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + wav +
                                                  "\n#EXT-X-ENDLIST\n"),
                "'hls' is refused");
  ExpectRefused(media::WriteFile("list.ffconcat", "ffconcat version 1.0\nfile '" + wav + "'\n"), "'concat' is refused");
  ExpectRefused(media::WriteFile("list.mpd", "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">"
                                             "</MPD>"),
                "");
  // A picture name that is a sequence pattern is refused even when a file
  // of that very name exists.
  const std::string pattern = media::WriteFile("img%03d.png", media::ReadFile(media::Path("red.png")));
  // With img001.png present the pattern would find a picture if it were expanded, so a refusal
  // cannot be mistaken for a pattern that matches nothing.
  media::WriteFile("img001.png", media::ReadFile(media::Path("opaque_blue.png")));
  ExpectRefused(pattern, "patterns");
  EXPECT_FALSE(OpenMedia(host_.get(), media::Path("red.png"), "image2").source == nullptr);
  // A picture opens as exactly that one file.
  Opened picture = OpenMedia(host_.get(), media::Path("red.png"));
  ASSERT_TRUE(picture.source) << LastMessage();
  EXPECT_EQ(picture.audio, -1);
  const ClipScan scan = ScanToEnd(picture.source.get());
  EXPECT_EQ(scan.video_times.size(), 1u);
}

TEST_F(SafetyTest, HostOptionsAllowMore) {
  media::Path("tone44m.wav");
  // The concat demuxer resolves a relative name against the directory of the list, so the clip has
  // to lie beside it.
  const std::string list = media::WriteFile("allowed.ffconcat", "ffconcat version 1.0\nfile 'tone44m.wav'\n");
  HostHandle open_host(CreateVorelHost("demuxers=concat"));
  ASSERT_TRUE(open_host);
  EXPECT_TRUE(OpenMedia(open_host.get(), list).source) << LastMessage();
  // Nested opens keep to the allowed protocols.
  const std::string remote = media::WriteFile("remote.ffconcat", "ffconcat version 1.0\nfile 'http://127.0.0.1:1/a.wav'\n");
  EXPECT_FALSE(OpenMedia(open_host.get(), remote).source);

  HostHandle net_host(CreateVorelHost("protocols=file,http;timeout=2000"));
  ASSERT_TRUE(net_host);
  Opened o = OpenMedia(net_host.get(), "http://127.0.0.1:1/clip.mp4");
  EXPECT_FALSE(o.source);
  // This open has to fail as well, so the message alone shows that it got past the protocol check.
  EXPECT_EQ(LastMessage().find("not allowed"), std::string::npos) << LastMessage();

  for (const char* bad : {"protocols=fi le", "timeout=0", "threads=x", "closing=later", "nosuchkey=1"}) {
    SCOPED_TRACE(bad);
    // Cleared for each string, so that a code left by the string before cannot satisfy the check
    // below.
    GetVorelException()->Clear();
    EXPECT_EQ(CreateVorelHost(bad), nullptr);
    EXPECT_NE(GetVorelException()->GetCode(), 0);
  }
}

TEST_F(SafetyTest, DamagedFilesFailClearlyWithoutHanging) {
  const std::string mp4 = media::ReadFile(media::Path("h264_aac.mp4"));
  const std::string mkv = media::ReadFile(media::Path("ffv1.mkv"));
  const std::string mpg = media::ReadFile(media::Path("mpeg2.mpg"));
  ASSERT_GT(mp4.size(), 4000u);
  std::string garbage(20000, '\0');
  // Fixed arithmetic gives the same bytes on each run: i = 0 gives 13 >> 3 = 1, and i = 1 gives
  // 7932 >> 3 = 991, stored as its low byte 223.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919u + 13u) >> 3);
  std::string holed_mpg = mpg;
  // The hole starts a third of the way in, so the beginning stays intact and the file can still be
  // recognised. The second bound stops the loop at the end of a short file.
  for (size_t i = holed_mpg.size() / 3; i < holed_mpg.size() / 3 + 20000 && i < holed_mpg.size(); ++i)
    holed_mpg[i] = static_cast<char>(i * 31u);
  std::string holed_mkv = mkv;
  for (size_t i = holed_mkv.size() / 2; i < holed_mkv.size() / 2 + 5000; ++i) holed_mkv[i] = static_cast<char>(i);

  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  };
  const Case cases[] = {
      {"empty.mp4", "", false},
      {"garbage.bin", garbage, false},
      {"head.mp4", mp4.substr(0, mp4.size() / 2), false},  // index at the end, cut off
      {"head.mkv", mkv.substr(0, mkv.size() / 2), true},
      {"head.mpg", mpg.substr(0, mpg.size() / 2), true},
      {"holed.mpg", holed_mpg, true},
      {"holed.mkv", holed_mkv, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = media::WriteFile(c.name, c.bytes);
    const auto start = std::chrono::steady_clock::now();
    Opened o = OpenMedia(host_.get(), path);
    if (!c.opens) {
      EXPECT_FALSE(o.source);
      EXPECT_EQ(GetVorelException()->GetCode(), 10021008);
      EXPECT_NE(LastMessage().find(path), std::string::npos) << LastMessage();
      continue;
    }
    ASSERT_TRUE(o.source) << LastMessage();
    const ClipScan scan = ScanToEnd(o.source.get());
    EXPECT_TRUE(o.source->IsEnd());
    EXPECT_FALSE(scan.video_times.empty());
    // Seeks forward and back once the end was reached. Their results go unchecked; what counts is
    // that the scans after them return.
    o.source->Seek(1500);
    ScanToEnd(o.source.get());
    o.source->Seek(100);
    ScanToEnd(o.source.get());
    // The clock started before the open, so the ten seconds cover the open, both seeks and all
    // three scans together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

}  // namespace
