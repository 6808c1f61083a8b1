// The source object: construction and destruction, its slots and Seek.
#include "tests/playback/Harness.h"

namespace playback_test {
namespace {

using namespace AVBased;
using testhost::MediaScript;
namespace rec = avbase_recording;

class SourceTest : public Harness {};

TEST_F(SourceTest, ConstructionMakesWhatTheOutputSettingsAskForInOrderAndDestructionGivesItBack) {
  AddItem("a.mp4", MediaScript::Regular(400, 25, 48000));
  ASSERT_TRUE(timeline->SetVideoFormat(320, 240, kPixBGRA));
  ASSERT_TRUE(timeline->SetAudioFormat(44100, 2, true, kSampleS16));
  SourcePtr source = MakeSource();
  ASSERT_NE(source, nullptr);
  // The module's base library is the recording one: the calls arrive here.
  EXPECT_EQ(rec::Calls(), (std::vector<std::string>{"CreateImageConverterEx 30 320 240 0",
                                                    "CreateAudioResampler 3 44100 2 0 0 1 1 3",
                                                    "CreateImageDeinterlace"}));
  // One read opens the media, so the destruction below has a file to give back as well as the base
  // library's objects.
  ASSERT_TRUE(ReadOne(source.get()).ok);
  EXPECT_EQ(host.live_sources.size(), 1u);
  // The record is emptied first, so the releases found below all belong to the destruction. They
  // come in the order of creation.
  rec::Calls().clear();
  source.reset();
  std::vector<std::string> releases;
  for (const std::string& call : rec::Calls())
    if (call.rfind("Release", 0) == 0) releases.push_back(call);
  EXPECT_EQ(releases, (std::vector<std::string>{"Release converter", "Release resampler", "Release deinterlacer"}));
  EXPECT_EQ(rec::LiveObjects(), 0);
  EXPECT_TRUE(host.live_sources.empty());
}

TEST_F(SourceTest, NoOutputFormatsMeanNoConverterAndNoResampler) {
  AddItem("a.mp4", MediaScript::Regular(400, 25, 48000));
  // A sample rate of 0 asks for no resampler, even though channels and format are given. The
  // deinterlacer does not depend on the output settings and is made regardless.
  ASSERT_TRUE(timeline->SetAudioFormat(0, 2, true, kSampleS16));
  SourcePtr source = MakeSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(rec::Calls(), std::vector<std::string>{"CreateImageDeinterlace"});
}

// The three are made in the order listed, so a failure of the last finds a converter and a
// resampler already there, and both have to be released before the null is returned.
TEST_F(SourceTest, AFactoryAnsweringNullFailsTheCreationWithoutLeaks) {
  for (const char* factory : {"CreateImageConverterEx", "CreateAudioResampler", "CreateImageDeinterlace"}) {
    SCOPED_TRACE(factory);
    rec::Reset();
    testhost::ClearError();
    ASSERT_TRUE(timeline->SetVideoFormat(320, 240, kPixBGRA));
    ASSERT_TRUE(timeline->SetAudioFormat(48000, 2, true, kSampleS16));
    rec::SetFailing(factory, true);
    // Called directly, as a null answer is the expected result here.
    EXPECT_EQ(importer->CreateSource(0, 0, 0), nullptr);
    EXPECT_EQ(testhost::LastError().code, 10021008);
    EXPECT_EQ(testhost::LastError().file, "SimpleEditImporter");
    EXPECT_EQ(rec::LiveObjects(), 0);
  }
}

// The period is 1000 / fps in whole milliseconds: 40 for 25 fps and 33 for 29.97, where the exact
// value is 33.37.
TEST_F(SourceTest, OutputFramePeriodFollowsTheFrameRate) {
  struct Case {
    double fps;
    uint32_t duration;  // of the delivered frames
  };
  // Media at 30 fps: frames last 33 or 34 ms; with fps 0 they keep that.
  for (const Case& c : {Case{0.0, 33}, Case{25.0, 40}, Case{29.97, 33}}) {
    SCOPED_TRACE(c.fps);
    Restart();
    ASSERT_TRUE(timeline->SetMode(kModeVideoOnly));
    ASSERT_TRUE(timeline->SetFrameRate(c.fps));
    AddItem("a.mp4", MediaScript::Regular(400, 30, 0));
    SourcePtr source = MakeSource();
    const std::vector<Delivery> videos = Videos(ReadAll(source.get()));
    ASSERT_FALSE(videos.empty());
    EXPECT_EQ(videos.front().video_duration, c.duration);
  }
}

// The answers are 1 or 0 for whether the mode has pictures and sound, not stream numbers. No item
// is added, so they come from the mode alone.
TEST_F(SourceTest, StreamsFollowTheMode) {
  struct Case {
    int32_t mode;
    int32_t video;
    int32_t audio;
  };
  for (const Case& c : {Case{0, 1, 1}, Case{1, 1, 0}, Case{2, 0, 1}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(timeline->SetMode(c.mode));
    SourcePtr source = MakeSource();
    // Neither 0 nor 1, so an output that was not written would fail the checks.
    int32_t video = -7, audio = -7;
    source->GetStreams(&video, &audio);
    EXPECT_EQ(video, c.video);
    EXPECT_EQ(audio, c.audio);
  }
}

TEST_F(SourceTest, ReservedSlotsAnswerFixedValuesInEveryState) {
  AddItem("a.mp4", MediaScript::Regular(200, 25, 48000));
  SourcePtr source = MakeSource();
  // The first round asks before anything is read. Its ReadAll then plays to the end, so the second
  // round asks in the ended state.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(source->Reserved0(5), 0);
    EXPECT_TRUE(source->Reserved2());
    EXPECT_FALSE(source->Reserved3());
    ReadAll(source.get());
  }
  EXPECT_TRUE(source->IsEnd());
  EXPECT_EQ(source->Reserved0(1), 0);
}

TEST_F(SourceTest, UnopenableReplacementTrackLeavesItsReasonAndTheSourcePlays) {
  AddItem("a.mp4", MediaScript::Regular(400, 25, 48000));
  MediaScript broken;
  broken.open_fails = true;
  broken.fail_code = 10021017;
  broken.fail_message = "no such track";
  host.media["music.mp3"] = broken;
  timeline->SetReplaceAudio("music.mp3?astreamid=0", "", false);
  testhost::ClearError();
  SourcePtr source = MakeSource();
  ASSERT_NE(source, nullptr);
  // Nothing has been read yet, so the timeline's track is opened while the source is being made.
  // Its failure leaves the error behind but does not fail the creation.
  EXPECT_EQ(testhost::LastError().message, "no such track");
  ASSERT_FALSE(host.opens.empty());
  // The track is wanted for its sound only, so its video stream is switched off, after whatever
  // query the path already had.
  EXPECT_EQ(host.opens[0].path, "music.mp3?astreamid=0&vstreamid=-1");
  EXPECT_FALSE(Audios(ReadAll(source.get())).empty());
}

TEST_F(SourceTest, EmptyReplacementOpensNothingAndRecordsNothing) {
  AddItem("a.mp4", MediaScript::Regular(400, 25, 48000));
  // An error set beforehand shows that the construction neither reports one nor clears the one
  // that is there. The item's own file is not opened yet either, as that waits for the first read.
  testhost::SetError(42, "earlier");
  SourcePtr source = MakeSource();
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(host.opens.empty());
  EXPECT_EQ(testhost::LastError().code, 42);
}

TEST_F(SourceTest, SeekPutsTheOutputGridAtTheNewPosition) {
  struct Case {
    double fps;
    uint32_t seek;
    int32_t first_video;  // the first output period at or after the position
  };
  // The first period is the position divided by the period, rounded up. At 30 fps 1001 lies just
  // past period 30, which starts at 1000, so period 31 at 1033 is next. At 25 fps 426 / 40 = 10.65
  // leads to 11 * 40 = 440, while 1000 falls exactly on a period.
  for (const Case& c : {Case{25.0, 1000, 1000}, Case{30.0, 1001, 1033}, Case{25.0, 426, 440}}) {
    SCOPED_TRACE(c.fps);
    Restart();
    ASSERT_TRUE(timeline->SetFrameRate(c.fps));
    AddItem("a.mp4", MediaScript::Regular(3000, c.fps, 48000));
    SourcePtr source = MakeSource();
    OpenThenSeek(source.get(), c.seek);
    // The position is the one asked for and is not moved to the grid. Only the pictures are.
    EXPECT_EQ(source->GetPosition(), static_cast<int32_t>(c.seek));
    const std::vector<Delivery> videos = Videos(ReadAll(source.get(), 20));
    ASSERT_FALSE(videos.empty());
    EXPECT_EQ(videos.front().video_time, c.first_video);
  }
}

TEST_F(SourceTest, EndOfTimelineStaysUntilSeek) {
  AddItem("a.mp4", MediaScript::Regular(200, 25, 48000));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> first = ReadAll(source.get());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(testhost::LastError().code, 10021016);
  EXPECT_EQ(testhost::LastError().message, "End of timeline");
  EXPECT_TRUE(source->IsEnd());
  // The end is reported once. Later reads fail without touching the last error, so the 7 has to
  // survive the next one.
  testhost::SetError(7, "untouched");
  EXPECT_FALSE(ReadOne(source.get()).ok);
  EXPECT_EQ(testhost::LastError().code, 7);
  ASSERT_TRUE(source->Seek(0));
  EXPECT_FALSE(source->IsEnd());
  const std::vector<Delivery> again = ReadAll(source.get());
  ASSERT_EQ(Videos(again).size(), Videos(first).size());
  // The replay starts with the media's first picture, so the seek has rewound the media and not
  // just cleared the end.
  EXPECT_EQ(Videos(again).front().video_tag, 0);
}

// With no items the very first read reports the end of the timeline, in the same way as after
// playing through.
TEST_F(SourceTest, EmptyTimelineEndsAtOnce) {
  SourcePtr source = MakeSource();
  testhost::ClearError();
  EXPECT_FALSE(ReadOne(source.get()).ok);
  EXPECT_EQ(testhost::LastError().code, 10021016);
  EXPECT_TRUE(source->IsEnd());
  EXPECT_EQ(source->GetDuration(), 0);
}

}  // namespace
}  // namespace playback_test
