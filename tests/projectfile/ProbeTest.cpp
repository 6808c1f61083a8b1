// The media probe after a load: which media are opened and with which
// source strings, what the description fills in, and the lengths.
#include "projectfile/ProjectReader.h"
#include "tests/projectfile/ProjectFileFixture.h"

namespace projectfiletest {
namespace {

using namespace AVBased;
using testhost::MediaScript;

// Loads small project texts against scripted media and checks what the probe asked the host to
// open and what it wrote into the items. Helper functions build stream records and media scripts,
// SetUp registers them by path, and LoadText then runs a whole load. The host's list of opens
// shows the order, the composed path and the importer of each request, while the items show the
// picture size, sound format and length that came out. The list grows over several loads, so tests
// that loop clear it each round.
StreamInfo Video(int32_t index, int32_t width, int32_t height, PackedFrameRate rate, int32_t aspect,
                 double seconds) {
  // Zero-initialised, so that the sound fields of a video record read as zero and a mixed-up
  // stream shows.
  StreamInfo s{};
  s.kind = kStreamVideo;
  s.stream_index = index;
  s.width = width;
  s.height = height;
  s.frame_rate = rate;
  s.aspect = aspect;
  s.duration_seconds = seconds;
  return s;
}

StreamInfo Audio(int32_t index, int32_t rate, int32_t channels, double seconds) {
  StreamInfo s{};
  s.kind = kStreamAudio;
  s.stream_index = index;
  s.sample_rate = rate;
  s.channel_count = channels;
  s.duration_seconds = seconds;
  return s;
}

// The two indexes name the streams the media offers, with -1 for none; they need not match any
// record in the list.
MediaScript Media(int32_t video_stream, int32_t audio_stream, std::vector<StreamInfo> streams) {
  MediaScript script;
  script.video_stream = video_stream;
  script.audio_stream = audio_stream;
  script.streams = std::move(streams);
  return script;
}

class ProbeTest : public ProjectFileTest {
 protected:
  void SetUp() override {
    ProjectFileTest::SetUp();
    // Streams listed out of order: records are found by their index.
    host_.media["clip.avi"] =
        Media(0, 1, {Audio(1, 48000, 2, 2.5), Video(0, 720, 576, PackFrameRate(25, 1), 3, 1.9999)});
    // No video stream, so both the sound format and the duration have to come from audio.
    host_.media["sound.wav"] = Media(-1, 0, {Audio(0, 22050, 1, 4.0)});
    // Rate and channels differ from those of clip.avi, so a test can tell whose sound format an
    // item ended up with.
    host_.media["track.mp3"] = Media(-1, 0, {Audio(0, 32000, 6, 60.0)});
    // Offers streams 2 and 5 but describes only stream 0, whose size of 1 by 1 would show up if
    // the probe took the first record it found.
    host_.media["strange.avi"] = Media(2, 5, {Video(0, 1, 1, 1, 1, 1.0)});
  }

  const std::vector<testhost::ScriptedHost::OpenCall>& Opens() const { return host_.opens; }
};

TEST_F(ProbeTest, ItemsWithoutMediaInformationAreOpenedAndDescribed) {
  ASSERT_EQ(LoadText("<seix><timeline><item source='clip.avi' source_importer='imp' trim_start='500'/>"
                     "<item source='sound.wav' trim_end='1000'/>"
                     "<item source='strange.avi'/></timeline></seix>"),
            0);
  // One open for each item, in document order.
  ASSERT_EQ(Opens().size(), 3u);
  EXPECT_EQ(Opens()[0].path, "clip.avi");
  EXPECT_EQ(Opens()[0].importer, "imp");
  EXPECT_TRUE(Opens()[0].wanted_description);
  // An item without source_importer is opened with an empty importer name.
  EXPECT_EQ(Opens()[1].importer, "");
  const OrgInfo& clip = timeline_.items[0]->org;
  EXPECT_EQ(clip.org_width, 720);
  EXPECT_EQ(clip.org_height, 576);
  EXPECT_EQ(clip.org_framerate, PackFrameRate(25, 1));
  EXPECT_EQ(clip.org_aspect, 3);
  EXPECT_EQ(clip.org_duration, 1999);  // from the video stream, truncated
  EXPECT_EQ(clip.org_samplerate, 48000);
  EXPECT_EQ(clip.org_channels, 2);
  // With no trim_end the item runs to the end of the media: 1999 - 500 = 1499 ms.
  EXPECT_EQ(timeline_.items[0]->length, 1499);
  const OrgInfo& sound = timeline_.items[1]->org;
  EXPECT_EQ(sound.org_width, 0);
  EXPECT_EQ(sound.org_duration, 4000);  // no video: from the audio stream
  EXPECT_EQ(sound.org_samplerate, 22050);
  // Here trim_end cuts first: 1000 ms out of the 4000 there are.
  EXPECT_EQ(timeline_.items[1]->length, 1000);
  // Stream indexes without a record leave everything zero.
  EXPECT_EQ(timeline_.items[2]->org.org_width, 0);
  EXPECT_EQ(timeline_.items[2]->org.org_samplerate, 0);
  EXPECT_FALSE(timeline_.items[2]->unusable);
  EXPECT_TRUE(host_.live_sources.empty());
  // Each source opened for a description has been given back by the time the load returns.
  EXPECT_EQ(host_.released_sources, 3);
}

// An item counts as described when it has both picture dimensions or a sample rate. A width alone
// is not enough, so that item is probed and its 10 is replaced by 720.
TEST_F(ProbeTest, WhichItemsAreProbed) {
  const struct {
    std::string org;
    bool probed;
  } cases[] = {
      {"", true},
      {"org_width='10' org_height='10'", false},
      {"org_width='10'", true},
      {"org_samplerate='8000'", false},
      {"org_width='10' org_samplerate='8000' org_duration='100'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.org);
    host_.opens.clear();
    ASSERT_EQ(LoadText("<seix><timeline><item source='clip.avi' " + c.org + "/></timeline></seix>"), 0);
    EXPECT_EQ(Opens().size(), c.probed ? 1u : 0u);
    // No case writes a width of 720 itself, so finding it proves that the values came from the
    // probe.
    EXPECT_EQ(timeline_.items[0]->org.org_width == 720, c.probed);
  }
  // Not probed, yet its length follows the trims and the duration given.
  ASSERT_EQ(LoadText("<seix><timeline><item source='clip.avi' org_width='1' org_height='1' "
                     "org_duration='900' trim_start='100'/></timeline></seix>"),
            0);
  // 900 ms given in the file less 100 ms of trim leaves 800.
  EXPECT_EQ(timeline_.items[0]->length, 800);
}

TEST_F(ProbeTest, TheModeSwitchesStreamsOffInTheComposedPath) {
  const struct {
    int32_t mode;
    std::string opened;
    int32_t width, samplerate;
  } cases[] = {
      {0, "net://clip.avi?astreamid=1", 720, 48000},
      {1, "net://clip.avi?astreamid=-1", 720, 0},
      {2, "net://clip.avi?astreamid=1&vstreamid=-1", 0, 48000},
  };
  // Registered without a query, although the paths opened below carry one; the host has to find
  // the script by the part before it.
  host_.media["net://clip.avi"] = host_.media["clip.avi"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    host_.opens.clear();
    ASSERT_EQ(LoadText("<seix><timeline mode='" + std::to_string(c.mode) +
                       "'><item source='net://clip.avi?astreamid=1&amp;&amp;'/></timeline></seix>"),
              0);
    ASSERT_EQ(Opens().size(), 1u);
    // The source decodes to a path ending in two ampersands, which the composed path drops. Mode 1
    // rewrites the astreamid already there to -1, while mode 2 leaves it alone and appends
    // vstreamid=-1.
    EXPECT_EQ(Opens()[0].path, c.opened);
    EXPECT_EQ(timeline_.items[0]->org.org_width, c.width);
    EXPECT_EQ(timeline_.items[0]->org.org_samplerate, c.samplerate);
  }
}

TEST_F(ProbeTest, MediaThatCannotBeOpenedMakesTheItemUnusable) {
  // This path is known to the host but refuses to open, whereas missing.avi has no script at all;
  // both must end the same way.
  host_.media["broken.avi"].open_fails = true;
  ASSERT_EQ(LoadText("<seix><timeline><item source='missing.avi' trim_end='700'/>"
                     "<item source='broken.avi'/><item source='clip.avi'/></timeline></seix>"),
            0);
  // Unusable media are a property of the item and not an error of the load.
  EXPECT_EQ(testhost::LastError().code, 0);
  ASSERT_EQ(timeline_.items.size(), 3u);
  EXPECT_TRUE(timeline_.items[0]->unusable);
  // With no duration known, the length still follows the trim_end given: 700 ms. The next item has
  // neither and gets 0.
  EXPECT_EQ(timeline_.items[0]->length, 700);
  EXPECT_TRUE(timeline_.items[1]->unusable);
  EXPECT_EQ(timeline_.items[1]->length, 0);
  EXPECT_FALSE(timeline_.items[2]->unusable);
}

TEST_F(ProbeTest, ItemReplacementTracksGiveTheSoundFormat) {
  host_.media["gone.mp3"].open_fails = true;
  ASSERT_EQ(LoadText("<seix><timeline>"
                     "<item source='clip.avi' replace_audio_source='track.mp3?astreamid=0' "
                     "replace_audio_importer='ri'/>"
                     "<item source='x' org_width='1' org_height='1' org_samplerate='1' org_channels='1' "
                     "replace_audio_source='track.mp3'/>"
                     "<item source='clip.avi' replace_audio_source='gone.mp3'/>"
                     "</timeline></seix>"),
            0);
  // The clip and its track, the second item's track alone, then the last clip and its failing
  // track. The second item's own source is not opened, since the file describes it, but its track
  // still is.
  ASSERT_EQ(Opens().size(), 5u);
  EXPECT_EQ(Opens()[1].path, "track.mp3?astreamid=0&vstreamid=-1");
  EXPECT_EQ(Opens()[1].importer, "ri");
  // The video switch is added with a question mark when the path has no query yet, and with an
  // ampersand when it has one, as in the open before.
  EXPECT_EQ(Opens()[2].path, "track.mp3?vstreamid=-1");
  EXPECT_EQ(timeline_.items[0]->org.org_samplerate, 32000);
  EXPECT_EQ(timeline_.items[0]->org.org_channels, 6);
  // The track supplies only the sound format; the picture size is still that of the clip.
  EXPECT_EQ(timeline_.items[0]->org.org_width, 720);
  // Overwrites what the file said.
  EXPECT_EQ(timeline_.items[1]->org.org_samplerate, 32000);
  EXPECT_EQ(timeline_.items[1]->org.org_channels, 6);
  EXPECT_FALSE(timeline_.items[1]->replace_audio_failed);
  EXPECT_TRUE(timeline_.items[2]->replace_audio_failed);
  EXPECT_FALSE(timeline_.items[2]->unusable);
  // A track that fails to open leaves the clip's own sound format standing.
  EXPECT_EQ(timeline_.items[2]->org.org_samplerate, 48000);
  EXPECT_TRUE(host_.live_sources.empty());
}

TEST_F(ProbeTest, ReplacementTracksAreOpenedOnlyForVideoAndAudio) {
  for (const char* mode : {"1", "2"}) {
    SCOPED_TRACE(mode);
    host_.opens.clear();
    ASSERT_EQ(LoadText(std::string("<seix><timeline mode='") + mode +
                       "' replace_audio_source='track.mp3'><item source='clip.avi' "
                       "replace_audio_source='gone.mp3'/></timeline></seix>"),
              0);
    ASSERT_EQ(Opens().size(), 1u);
    // Compares only the start of the path, because these modes append a stream switch to it.
    EXPECT_EQ(Opens()[0].path.rfind("clip.avi", 0), 0u);
    // The flag records a failed attempt, and in these modes no attempt is made.
    EXPECT_FALSE(timeline_.items[0]->replace_audio_failed);
  }
}

TEST_F(ProbeTest, TheTimelineTrackRulesTheProbedSoundFormat) {
  const struct {
    std::string track;
    // When the timeline's track cannot be opened or has its audio switched off, the expected
    // format is 0 and 0: the clip's own 48000 Hz must not come back.
    int32_t samplerate, channels;
  } cases[] = {{"track.mp3", 32000, 6}, {"gone.mp3", 0, 0}, {"clip.avi?astreamid=-1", 0, 0}};
  host_.media["gone.mp3"].open_fails = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    host_.opens.clear();
    ASSERT_EQ(LoadText("<seix><timeline replace_audio_source='" + c.track +
                       "' replace_audio_importer='ti'><item source='clip.avi' replace_audio_source='sound.wav'/>"
                       "<item source='y' org_width='1' org_height='1' org_samplerate='5' org_channels='5'/>"
                       "</timeline></seix>"),
              0);
    // The track, then the one item probed; no item track while the timeline's is in force.
    ASSERT_EQ(Opens().size(), 2u);
    // The importer name identifies the first open as the timeline's track, which has to be known
    // before the items are probed.
    EXPECT_EQ(Opens()[0].importer, "ti");
    EXPECT_NE(Opens()[0].path.find("vstreamid=-1"), std::string::npos);
    EXPECT_EQ(timeline_.items[0]->org.org_samplerate, c.samplerate);
    EXPECT_EQ(timeline_.items[0]->org.org_channels, c.channels);
    EXPECT_EQ(timeline_.items[0]->org.org_width, 720);
    // The timeline's track sets the format of probed items only; values given in the file stay.
    EXPECT_EQ(timeline_.items[1]->org.org_samplerate, 5);
    EXPECT_FALSE(timeline_.items[0]->replace_audio_failed);
  }
}

TEST_F(ProbeTest, AHostThatLeavesAnErrorDoesNotFailTheLoad) {
  host_.media["broken.avi"].open_fails = true;
  host_.media["broken.avi"].fail_code = kErrBadFile;
  host_.media["broken.avi"].fail_message = "host reason";
  // Load answers true for a null name as well; only the error record tells that it was refused.
  ASSERT_TRUE(timeline_.Load(nullptr));
  EXPECT_EQ(testhost::LastError().code, kErrBadPointer);
  EXPECT_EQ(testhost::LastError().message, "Bad pointer");
  // The returned code is deliberately not checked, since it may be the one the host left behind.
  // That the new item is there shows that the load went through.
  LoadText("<seix><timeline><item source='broken.avi'/></timeline></seix>");
  ASSERT_EQ(timeline_.items.size(), 1u);
  EXPECT_TRUE(timeline_.items[0]->unusable);
}

}  // namespace
}  // namespace projectfiletest
