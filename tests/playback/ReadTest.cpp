// Reading along the timeline: the frame grid, fades, volume and the fallback
// resampler, the generic converter, first-frame flags, sound-only position,
// and failures of the base library's objects.
#include <algorithm>

#include "tests/playback/Harness.h"

namespace playback_test {
namespace {

using namespace AVBased;
using testhost::MediaScript;
using testhost::RecordingComponent;
using testhost::ScriptedFrame;
namespace rec = avbase_recording;

// Sound timestamps count units of 100 ns, 10000 to the millisecond. The constant is 64 bits wide
// because in 32 bits a product would overflow after about 214 seconds.
constexpr int64_t kMs = 10000;

class ReadTest : public Harness {};

// Builds media without sound from hand-made frames. The duration is given separately, so the
// frames may stop well before the end or leave gaps.
MediaScript VideoOnly(std::vector<ScriptedFrame> frames, int32_t duration) {
  MediaScript script;
  script.duration_ms = duration;
  script.video_stream = 0;
  script.audio_stream = -1;
  script.frames = std::move(frames);
  return script;
}

TEST_F(ReadTest, FramesAreFittedToTheOutputGrid) {
  // After Seek (s) at 25 fps the frame counter is the first period at or
  // after s; the frames that follow the seek in the media are placed at
  // their own times, within a period.
  struct Case {
    uint32_t seek;
    std::vector<ScriptedFrame> after;  // media frames from the seek position on
    int64_t delivered_tag;
    int32_t time;
    uint32_t duration;
    int32_t repeat;
    int32_t next_time;  // of the next delivered frame
  };
  // Stands for a media frame that arrives without a picture, at a time where the grid needs one.
  ScriptedFrame blank = VideoAt(800, 40, 90);
  blank.has_picture = false;
  // In the second row a frame of 120 ms covers three periods of 40, hence repeat 3 and the next
  // one at 520. For 410 and 401 the first period is 11 * 40 = 440: the frame at 420 is 20 ms
  // behind and is shown there, the one at 401 is 39 ms behind and gives way to the one at 441.
  const Case cases[] = {
      {400, {VideoAt(400, 40, 1), VideoAt(440, 40, 2)}, 1, 400, 40, 1, 440},
      {400, {VideoAt(400, 120, 1), VideoAt(520, 40, 2)}, 1, 400, 40, 3, 520},
      // A picture-less frame is dropped; the next one is the latest picture
      // whose time has come at the grid position and stands until the next
      // one's time, so the first after the gap is in its own place.
      {800, {blank, VideoAt(680, 20, 91), VideoAt(840, 40, 92), VideoAt(880, 40, 93)}, 91, 800, 40, 1, 840},
      // After Seek (410) and Seek (401) the grid stands at 440: a frame half
      // a period behind it is shown, one almost a period behind is dropped.
      {410, {VideoAt(420, 40, 1), VideoAt(460, 40, 2)}, 1, 440, 40, 1, 480},
      {401, {VideoAt(401, 40, 1), VideoAt(441, 40, 2), VideoAt(481, 40, 3)}, 2, 440, 40, 1, 480},
      // Frames without a duration count as one period each.
      {400, {VideoAt(400, 0, 1), VideoAt(440, 0, 2)}, 1, 400, 40, 1, 440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seek);
    Restart();
    ASSERT_TRUE(timeline->SetMode(kModeVideoOnly));
    ASSERT_TRUE(timeline->SetFrameRate(25));
    std::vector<ScriptedFrame> frames;
    // Ordinary frames up to the seek position, so that the seek has something to pass over. For
    // 410 the last of them stands at 400.
    for (int32_t t = 0; t < static_cast<int32_t>(c.seek); t += 40) frames.push_back(VideoAt(t));
    frames.insert(frames.end(), c.after.begin(), c.after.end());
    AddItem("grid.mp4", VideoOnly(frames, 2000));
    SourcePtr source = MakeSource();
    OpenThenSeek(source.get(), c.seek);
    const std::vector<Delivery> videos = Videos(ReadAll(source.get(), 3));
    ASSERT_GE(videos.size(), 2u);
    EXPECT_EQ(videos[0].video_tag, c.delivered_tag);
    EXPECT_EQ(videos[0].video_time, c.time);
    EXPECT_EQ(videos[0].video_duration, c.duration);
    EXPECT_EQ(videos[0].repeat, c.repeat);
    EXPECT_EQ(videos[1].video_time, c.next_time);
  }
}

TEST_F(ReadTest, PicturesOfAnotherRateStayWithinAFrameOfTheirOwnTimes) {
  // Media at 50, 29.97 and 20 fps on a 25 fps grid: whatever is dropped or
  // repeated, every delivered picture stands less than one output period
  // from its own start, and the periods stay contiguous.
  struct Case {
    const char* name;
    double media_period_ms;
  };
  const Case cases[] = {{"50 fps", 20.0}, {"29.97 fps", 1001.0 / 30}, {"20 fps", 50.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_TRUE(timeline->SetMode(kModeVideoOnly));
    ASSERT_TRUE(timeline->SetFrameRate(25));
    std::vector<ScriptedFrame> frames;
    std::vector<int32_t> starts;
    // Starts are cut to whole milliseconds and each duration is the distance to the next start, so
    // the frames adjoin and no rounding error builds up. At 29.97 fps the starts are 0, 33, 66,
    // 100 and the durations 33, 33, 34.
    for (int64_t n = 0; n * c.media_period_ms < 4000; ++n) {
      const int32_t t = static_cast<int32_t>(n * c.media_period_ms);
      const int32_t next = static_cast<int32_t>((n + 1) * c.media_period_ms);
      // The tag is the frame's number, which is also its index in starts. The check further down
      // uses it to find the time the picture had in the media.
      frames.push_back(VideoAt(t, static_cast<uint32_t>(next - t), n));
      starts.push_back(t);
    }
    AddItem("rate.mp4", VideoOnly(frames, 4000));
    SourcePtr source = MakeSource();
    const std::vector<Delivery> videos = Videos(ReadAll(source.get(), 400));
    ASSERT_GT(videos.size(), 10u);
    // End of the last delivered period, and so the time at which the next picture has to start. A
    // picture repeated twice moves it on by 80 ms, and a gap or an overlap fails the comparison.
    int32_t slot_end = 0;
    for (const Delivery& d : videos) {
      SCOPED_TRACE(d.video_tag);
      // An assertion that ends the test, because the tag is used as an index right after.
      ASSERT_GE(d.video_tag, 0);
      EXPECT_EQ(d.video_time, slot_end);
      EXPECT_LT(std::abs(d.video_time - starts[static_cast<size_t>(d.video_tag)]), 40);
      slot_end = d.video_time + 40 * d.repeat;
    }
    // The grid may end up to one period before or after the media does.
    EXPECT_NEAR(slot_end, 4000, 40);
  }
}

// No frame rate is set, so there is no grid and nothing is repeated or moved. The frame without a
// picture covers 50 to 80 and is left out, and the picture before it is not stretched over the
// gap: it keeps its 50 ms and the next one stands at 80.
TEST_F(ReadTest, WithoutFrameRateFramesKeepTheirTimesAndOnlyPicturelessOnesAreDropped) {
  ASSERT_TRUE(timeline->SetMode(kModeVideoOnly));
  ScriptedFrame blank = VideoAt(50, 30, 2);
  blank.has_picture = false;
  AddItem("free.mp4", VideoOnly({VideoAt(0, 50, 1), blank, VideoAt(80, 7, 3), VideoAt(87, 100, 4)}, 200));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> videos = Videos(ReadAll(source.get()));
  ASSERT_EQ(videos.size(), 3u);
  const int32_t times[] = {0, 80, 87};
  const uint32_t durations[] = {50, 7, 100};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(videos[i].video_time, times[i]);
    EXPECT_EQ(videos[i].video_duration, durations[i]);
  }
}

// Each sample has the value 10000, so a delivered sample shows the gain directly: 7500 means 0.75.
MediaScript LoudMedia(int32_t duration) {
  MediaScript media = MediaScript::Regular(duration, 25, 48000);
  for (ScriptedFrame& f : media.frames) f.sample_value = 10000;
  return media;
}

TEST_F(ReadTest, FadeInStartsSilentAndClimbsInFiveMillisecondSteps) {
  const int32_t index = AddItem("a.mp4", LoudMedia(2000));
  ASSERT_TRUE(timeline->SetItemAudioFade(index, 1000, 0));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> audios = Audios(ReadAll(source.get(), 10));
  ASSERT_GE(audios.size(), 2u);
  // 40 ms at 48000 Hz are 1920 samples, which is eight fade steps of 240 samples.
  ASSERT_EQ(audios[0].s16.size(), 1920u);
  // gain 0, step 0.005 per 240 samples at 48000 Hz
  for (uint32_t step = 0; step < 8; ++step) EXPECT_EQ(audios[0].s16[step * 240], static_cast<int16_t>(50 * step));
  // The ninth step, 8 * 50 = 400: the gain carries on from one sound frame to the next and does
  // not start again.
  EXPECT_EQ(audios[1].s16[0], 400);
}

// The gain on entering a fade-out is the time left divided by the fade's length, 1500 / 2000 =
// 0.75, and it falls to zero over that time, 0.75 * 5 / 1500 = 0.0025 a step. At 7999 there are
// 2001 ms left, one more than the fade covers, so the sound is still at full level.
TEST_F(ReadTest, FadeOutStartsFromTheTimeLeftInTheItem) {
  struct Case {
    uint32_t seek;
    int16_t first;
    // The sample 240 places in, one step of 5 ms after the first: 10000 * (0.75 - 0.0025) = 7475.
    int16_t second_step;
  };
  // length 10000, fade-out 2000: at 8500 gain 0.75 and step -0.0025 over
  // 1500 ms; at 7999 no fade-out yet.
  for (const Case& c : {Case{8500, 7500, 7475}, Case{7999, 10000, 10000}}) {
    SCOPED_TRACE(c.seek);
    Restart();
    const int32_t index = AddItem("a.mp4", LoudMedia(10000));
    ASSERT_TRUE(timeline->SetItemAudioFade(index, 0, 2000));
    SourcePtr source = MakeSource();
    OpenThenSeek(source.get(), c.seek);
    const std::vector<Delivery> audios = Audios(ReadAll(source.get(), 4));
    ASSERT_FALSE(audios.empty());
    EXPECT_EQ(audios[0].timestamp, int64_t{c.seek} * kMs);
    EXPECT_EQ(audios[0].s16[0], c.first);
    EXPECT_EQ(audios[0].s16[240], c.second_step);
  }
}

// No output sound format is set, so sound passes through untouched until an item with another
// volume needs a resampler. Once made it is kept for the items after it: a is left alone, b goes
// through at 0.5, and c goes through at 1 and comes out at 48000 instead of its own 44100.
TEST_F(ReadTest, VolumeOtherThanOneMakesTheFallbackResamplerThatStaysForEverything) {
  AddItem("a.mp4", MediaScript::Regular(200, 25, 48000));
  const int32_t scaled = AddItem("b.mp4", MediaScript::Regular(200, 25, 48000));
  AddItem("c.mp4", MediaScript::Regular(200, 25, 44100));
  ASSERT_TRUE(timeline->SetItemSoundScale(scaled, 0.5));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> audios = Audios(ReadAll(source.get()));
  EXPECT_EQ(rec::Count("CreateAudioResampler"), 1u);
  // The same single call as counted above, now with its arguments.
  EXPECT_EQ(rec::Count("CreateAudioResampler 3 48000 2 0 0 1 1 3"), 1u);
  const std::vector<std::string>& calls = rec::Calls();
  // The calls are recorded in order, so comparing positions in the list shows what came first.
  // These two searches match the whole entry, while the one for Resample matches its beginning.
  const auto first_scaled = std::find(calls.begin(), calls.end(), "SetVolume 0.5");
  const auto first_plain = std::find(calls.begin(), calls.end(), "SetVolume 1");
  const auto first_resample =
      std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("Resample", 0) == 0; });
  ASSERT_NE(first_scaled, calls.end());
  ASSERT_NE(first_plain, calls.end());
  EXPECT_LT(first_scaled, first_resample);  // a's sound never went through it
  EXPECT_LT(first_scaled, first_plain);     // then b's at 0.5, then c's at 1
  // The volume is set again before each resampling. Otherwise c would be played at the 0.5 left
  // over from b.
  EXPECT_EQ(rec::Count("Resample"), rec::Count("SetVolume"));
  EXPECT_GT(rec::Count("Resample 44100"), 0u);
  // Deliveries that did not go through the resampler. They are a's and come first, so the loop
  // below starts with b's.
  const size_t untouched = audios.size() - rec::Count("Resample");
  ASSERT_GT(untouched, 0u);
  for (size_t i = untouched; i < audios.size(); ++i) EXPECT_EQ(audios[i].rate, 48000);
}

// BGRA alone passes through as it is, but YUYV makes the converter, and from then on BGRA goes
// through it too. The order of the items matters: the last has the same format as the first and
// still comes out differently.
TEST_F(ReadTest, OnlyFormatsTheChainCannotTakeCreateTheGenericConverter) {
  struct Item {
    const char* name;
    int32_t format;
  };
  ASSERT_TRUE(timeline->SetMode(kModeVideoOnly));
  for (const Item& item : {Item{"bgra.mp4", kPixBGRA}, Item{"yuyv.mp4", kPixYUYV422}, Item{"late.mp4", kPixBGRA}}) {
    MediaScript media = MediaScript::Regular(120, 25, 0);
    for (ScriptedFrame& f : media.frames) f.pixel_format = item.format;
    AddItem(item.name, media);
  }
  SourcePtr source = MakeSource();
  const std::vector<Delivery> videos = Videos(ReadAll(source.get()));
  // Each item lasts 120 ms at 25 fps, which gives three pictures.
  ASSERT_EQ(videos.size(), 9u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(videos[i].pixel_format, kPixBGRA);
  for (size_t i = 3; i < 9; ++i) EXPECT_EQ(videos[i].pixel_format, kPixYUV420P);  // converted from then on
  EXPECT_EQ(rec::Count("CreateImageConverter 0"), 1u);
  // Three conversions for the YUYV pictures and three for the later BGRA ones. The first three
  // pictures are in neither count.
  EXPECT_EQ(rec::Count("Convert 1"), 3u);
  EXPECT_EQ(rec::Count("Convert 30"), 3u);
}

TEST_F(ReadTest, FirstFrameFlagsMarkWhatWasNotDeliveredSinceThePositionWasChosen) {
  AddItem("mute.mp4", MediaScript::Regular(2000, 25, 0));
  SourcePtr source = MakeSource();
  Delivery first = ReadOne(source.get());
  EXPECT_EQ(first.flags, 0xFFFFFFFFu);
  ASSERT_TRUE(source->Seek(1000));
  first = ReadOne(source.get());
  EXPECT_EQ(first.flags, 0xFFFFFFFFu);
  ASSERT_TRUE(first.video);
  ASSERT_FALSE(first.audio);
  // The low half is cleared once a picture has been delivered. The media has no sound, so the high
  // half stays set. The seek above had set both halves again.
  EXPECT_EQ(ReadOne(source.get()).flags, 0xFFFF0000u);
}

TEST_F(ReadTest, SoundOnlyTimelinePositionFollowsTheAudio) {
  ASSERT_TRUE(timeline->SetMode(kModeAudioOnly));
  AddItem("a.mp4", MediaScript::Regular(400, 25, 48000));
  AddItem("b.mp4", MediaScript::Regular(400, 25, 44100));
  SourcePtr source = MakeSource();
  // Values that GetStreams does not answer with, so an output left unwritten would show.
  int32_t video = -1, audio = -1;
  source->GetStreams(&video, &audio);
  EXPECT_EQ(video, 0);
  EXPECT_EQ(audio, 1);
  size_t frames = 0;
  for (;;) {
    const Delivery d = ReadOne(source.get());
    if (!d.ok) break;
    ++frames;
    EXPECT_FALSE(d.video);
    ASSERT_TRUE(d.audio);
    // The position is the start of the sound just delivered, not its end.
    EXPECT_EQ(source->GetPosition(), static_cast<int32_t>(d.timestamp / kMs));
  }
  // Two items of 400 ms in frames of 40 give twenty, and the last one starts at 760, which is why
  // the position need not reach 800.
  EXPECT_GE(frames, 20u);
  EXPECT_GE(source->GetPosition(), 760);
}

// Each case makes one object of the chain answer null. The read that meets it fails with the
// matching message, and once the object works again the same source has to play on to the end of
// the timeline.
TEST_F(ReadTest, AnObjectAnsweringNullFailsThatReadAndReadingGoesOn) {
  struct Case {
    const char* failing;
    const char* message;
  };
  const Case cases[] = {
      {"Convert", "Can't convert video frame"},          {"Deinterlace", "Can't deinterlace video frame"},
      {"ApplyCrop", "Can't crop video frame"},           {"Resample", "Can't resample audio frame"},
      {"CreateImageConverter", "Can't create image converter"},
      {"CreateAudioResampler", "Can't create audio resampler"},
      {"effect", "Can't apply video effect"},            {"composite", "Can't composite video frame"},
      {"CreateRawVideoFrameCropPan", "Can't create crop/pan object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Restart();
    const std::string failing = c.failing;
    host.component_kinds = {{"blur", 2}, {"VideoComposite", 0}};
    // "effect" and "composite" are not calls of the base library, so these two cases fail through
    // the component itself, marked as it is made.
    host.on_component = [&](RecordingComponent* made) {
      made->fail_apply = (failing == "effect" && made->name() == "blur") ||
                         (failing == "composite" && made->name() == "VideoComposite");
    };
    MediaScript media = MediaScript::Regular(400, 25, 48000);
    for (ScriptedFrame& f : media.frames) {
      // A frame that may not be written to has to go through Apply, which returns a frame and so
      // can answer null, and not through ApplyInPlace.
      f.writable = false;
      // A format that needs the generic converter, which is made on the first such frame.
      if (failing == "CreateImageConverter") f.pixel_format = kPixYUYV422;
    }
    const int32_t index = AddItem("a.mp4", media);
    AddItem("b.mp4", MediaScript::Regular(400, 25, 48000));
    if (failing == "Convert") {
      // An output format makes pictures pass through Convert, which without it would not be called
      // for this media.
      ASSERT_TRUE(timeline->SetVideoFormat(16, 16, kPixBGRA));
    }
    if (failing == "Deinterlace") {
      ASSERT_TRUE(timeline->SetItemDeinterlace(index, 1));
    }
    if (failing == "ApplyCrop" || failing == "CreateRawVideoFrameCropPan") {
      ASSERT_TRUE(timeline->SetItemCrop(index, 1, 1, 1, 1));
    }
    if (failing == "Resample") {
      // With an output format the resampler is made along with the source, so what fails here is
      // its use.
      ASSERT_TRUE(timeline->SetAudioFormat(48000, 2, true, kSampleS16));
    }
    if (failing == "CreateAudioResampler") {
      // No output format is set, so the resampler is first asked for when this volume is needed,
      // during a read.
      ASSERT_TRUE(timeline->SetItemSoundScale(index, 0.5));
    }
    const char* none[] = {nullptr};
    if (failing == "effect") {
      ASSERT_GE(timeline->InsertItemVideoEffectEx(index, 0, 0, -1, "blur", none, none), 0);
    }
    WatermarkInfo info{};
    if (failing == "composite") {
      ASSERT_GE(timeline->InsertItemWatermark(index, 0, "logo.png", "", &info), 0);
    }
    SourcePtr source = MakeSource();
    ASSERT_NE(source, nullptr);
    // Armed after the source exists. Set earlier, a failing factory could stop the construction
    // instead of a read.
    rec::SetFailing(c.failing, true);
    testhost::ClearError();
    bool failed = false;
    // Sound and pictures arrive in separate steps, so the failing object need not be met by the
    // first read.
    for (int n = 0; n < 5 && !failed; ++n) failed = !ReadOne(source.get()).ok;
    EXPECT_TRUE(failed);
    EXPECT_EQ(testhost::LastError().code, 10021008);
    EXPECT_EQ(testhost::LastError().message, c.message);
    rec::SetFailing(c.failing, false);
    host.on_component = nullptr;
    // The flag sits in each component and was set when it was made. Dropping the hook affects
    // later components only, so the live ones are mended here.
    for (RecordingComponent* live : host.live_components) live->fail_apply = false;
    const std::vector<Delivery> rest = ReadAll(source.get());
    EXPECT_FALSE(rest.empty());
    // The end of the timeline has replaced the earlier error, which shows that reading went all
    // the way through.
    EXPECT_EQ(testhost::LastError().code, 10021016);
  }
}

}  // namespace
}  // namespace playback_test
