// The item reader as seen through Read: silence, placing, the end padding,
// trims, the replacement track, rate segments, the sync map, read-ahead.
#include <algorithm>

#include "tests/playback/Harness.h"

namespace playback_test {
namespace {

using namespace AVBased;
using testhost::MediaScript;
using testhost::ScriptedFrame;

constexpr int64_t kMs = 10000;  // 100 ns units per ms

class ItemReaderTest : public Harness {};

// Audio end (100 ns) of a delivery.
int64_t EndOf(const Delivery& d) { return d.timestamp + d.AudioDuration(); }

MediaScript Custom(std::vector<ScriptedFrame> frames, int32_t duration, bool video, bool audio) {
  MediaScript script;
  script.duration_ms = duration;
  script.video_stream = video ? 0 : -1;
  script.audio_stream = audio ? 1 : -1;
  script.frames = std::move(frames);
  return script;
}

TEST_F(ItemReaderTest, SoundStartingLateIsPrecededBySilenceAndContinuesAcrossTheRateChange) {
  std::vector<ScriptedFrame> frames = {VideoAt(0, 40, 0), VideoAt(40, 40, 1)};
  for (int32_t n = 0; n < 10; ++n) {
    frames.push_back(AudioAt((40 + 40 * n) * kMs, 48000, 1920, 100));
    frames.push_back(VideoAt(80 + 40 * n, 40, 2 + n));
  }
  AddItem("late.mp4", Custom(frames, 480, true, true));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> all = ReadAll(source.get());
  ASSERT_GE(all.size(), 3u);
  ASSERT_TRUE(all[0].audio);
  EXPECT_EQ(all[0].rate, 44100);
  EXPECT_EQ(all[0].samples, 1764u);  // 40 ms
  EXPECT_EQ(all[0].timestamp, 0);
  EXPECT_TRUE(std::all_of(all[0].s16.begin(), all[0].s16.end(), [](int16_t s) { return s == 0; }));
  ASSERT_TRUE(all[1].audio);
  EXPECT_EQ(all[1].rate, 48000);
  EXPECT_EQ(all[1].timestamp, 40 * kMs);
  EXPECT_EQ(all[1].s16.front(), 100);
  const std::vector<Delivery> videos = Videos(all);
  ASSERT_GE(videos.size(), 2u);
  EXPECT_EQ(videos[0].video_time, 0);
  EXPECT_EQ(videos[1].video_time, 40);
}

TEST_F(ItemReaderTest, PendingSilenceComesInSlicesOfAtMost66Ms) {
  AddItem("late.mp4",
          Custom({VideoAt(0), AudioAt(200 * kMs), VideoAt(40), AudioAt(240 * kMs), VideoAt(80)}, 280, true, true));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> all = ReadAll(source.get());
  ASSERT_GE(all.size(), 4u);
  const uint32_t expected[] = {2910, 2910, 2910, 88};  // 66, 66, 66 and 2 ms at 44100 Hz
  int64_t at = 0;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(all[i].audio);
    EXPECT_EQ(all[i].rate, 44100);
    EXPECT_EQ(all[i].samples, expected[i]);
    EXPECT_NEAR(static_cast<double>(all[i].timestamp), static_cast<double>(at), 1.0);
    at = EndOf(all[i]);
  }
  ASSERT_TRUE(all[4].audio);
  EXPECT_EQ(all[4].rate, 48000);
  EXPECT_NEAR(static_cast<double>(all[4].timestamp), static_cast<double>(at), 1.0);
}

TEST_F(ItemReaderTest, PictureWithoutSoundGetsSilenceWheneverItLeadsByMoreThan132Ms) {
  AddItem("mute.mp4", MediaScript::Regular(1000, 25, 0));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> all = ReadAll(source.get());
  int64_t audio_end = 0;
  int32_t last_video = 0;
  bool first_silence_seen = false;
  for (const Delivery& d : all) {
    if (d.video) {
      // The lead is checked when the frame is placed; silence follows it.
      EXPECT_LE(d.video_time - audio_end / kMs, 132 + 40) << d.video_time;
      last_video = d.video_time;
    }
    if (d.audio) {
      EXPECT_EQ(d.rate, 44100);
      EXPECT_LE(d.samples, 2910u);
      EXPECT_NEAR(static_cast<double>(d.timestamp), static_cast<double>(audio_end), 1.0);
      if (!first_silence_seen) {
        EXPECT_EQ(last_video, 160);  // 160 ms is the first lead above 132 ms
        first_silence_seen = true;
      }
      audio_end = EndOf(d);
    }
  }
  EXPECT_TRUE(first_silence_seen);
  EXPECT_EQ(last_video, 960);
  // The end is padded to 33 ms past the last picture.
  EXPECT_LE(audio_end, (960 + 33) * kMs);
  EXPECT_GT(audio_end, (960 + 32) * kMs);
}

TEST_F(ItemReaderTest, SoundEndingEarlyIsPaddedTo33MsPastTheLastPicture) {
  std::vector<ScriptedFrame> frames;
  for (int32_t n = 0; n < 25; ++n) {
    if (n < 12) frames.push_back(AudioAt(n * 40 * kMs, 48000, 1920));
    frames.push_back(VideoAt(n * 40));
  }
  AddItem("short_sound.mp4", Custom(frames, 1000, true, true));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> audios = Audios(ReadAll(source.get()));
  ASSERT_GT(audios.size(), 12u);
  EXPECT_EQ(audios[11].rate, 48000);
  EXPECT_EQ(EndOf(audios[11]), 480 * kMs);
  for (size_t i = 12; i < audios.size(); ++i) {
    EXPECT_EQ(audios[i].rate, 44100);
    EXPECT_NEAR(static_cast<double>(audios[i].timestamp), static_cast<double>(EndOf(audios[i - 1])), 1.0);
  }
  EXPECT_LE(EndOf(audios.back()), 993 * kMs);
  EXPECT_GT(EndOf(audios.back()), 992 * kMs);
}

TEST_F(ItemReaderTest, TrimEndEndsTheItemAtItsLength) {
  // Frames starting at or after the trim end are not played: the item lasts
  // its length, so later items start where the timeline says.
  struct Case {
    int32_t trim_end;
    size_t video_frames;  // 25 fps: one every 40 ms before the trim end
  };
  for (const Case& c : {Case{500, 13}, Case{480, 12}, Case{10, 1}}) {
    SCOPED_TRACE(c.trim_end);
    Restart();
    AddItem("long.mp4", MediaScript::Regular(4000, 25, 48000), 0, c.trim_end);
    SourcePtr source = MakeSource();
    const std::vector<Delivery> all = ReadAll(source.get());
    const std::vector<Delivery> videos = Videos(all);
    ASSERT_EQ(videos.size(), c.video_frames);
    EXPECT_EQ(videos.back().video_time, static_cast<int32_t>(40 * (c.video_frames - 1)));
    // The last picture lasts to the item's end, not into what follows.
    EXPECT_EQ(videos.back().video_time + static_cast<int32_t>(videos.back().video_duration),
              std::min(c.trim_end, static_cast<int32_t>(40 * c.video_frames)));
    const std::vector<Delivery> audios = Audios(all);
    ASSERT_FALSE(audios.empty());
    // Sound runs to the last picture's end (padding included), not beyond.
    EXPECT_LE(EndOf(audios.back()), (videos.back().video_time + 40) * kMs);
  }
}

TEST_F(ItemReaderTest, SoundEndsExactlyAtTheTrimEnd) {
  // Long sound frames (4096 samples, about 93 ms at 44100 Hz): the frame that
  // runs past the trim end is cut there, in both sound-only and mixed modes.
  for (int32_t mode : {kModeAudioOnly, kModeVideoAudio}) {
    SCOPED_TRACE(mode);
    Restart();
    ASSERT_TRUE(timeline->SetMode(mode));
    const double fps = mode == kModeAudioOnly ? 0 : 25;
    AddItem("long.wav", MediaScript::Regular(2000, fps, 44100, 2, 16, 16, 93), 0, 400);
    SourcePtr source = MakeSource();
    const std::vector<Delivery> audios = Audios(ReadAll(source.get()));
    ASSERT_FALSE(audios.empty());
    const Delivery& last = audios.back();
    EXPECT_NEAR(static_cast<double>(last.timestamp + last.AudioDuration()), 400 * kMs, 10000000.0 / 44100);
  }
}

TEST_F(ItemReaderTest, EndSilenceStopsAtTheTrimEnd) {
  // Pictures every 20 ms end before the trim end at 2010 ms; the end padding
  // must not run past it, or the next item starts late.
  AddItem("a.mp4", MediaScript::Regular(5000, 50, 48000), 0, 2010);
  AddItem("b.mp4", MediaScript::Regular(1000, 50, 48000), 0, -1);
  SourcePtr source = MakeSource();
  const std::vector<Delivery> audios = Audios(ReadAll(source.get()));
  int64_t total = 0;
  for (const Delivery& d : audios) total += d.AudioDuration();
  // 2010 ms of the first item and the 1000 ms of the second, to the millisecond.
  EXPECT_NEAR(static_cast<double>(total), 3010.0 * kMs, 1.0 * kMs);
}

TEST_F(ItemReaderTest, ReadingStopsNearTheTrimEnd) {
  // Media that hands out sound ahead of the pictures when asked, and whose
  // position follows the pictures: once the sound has passed the trim end the
  // reader must stop asking for it, or it reads the file to its end.
  MediaScript clip = MediaScript::Regular(8000, 25, 48000);
  clip.follows_hints = true;
  AddItem("long.mp4", clip, 0, 500);
  SourcePtr source = MakeSource();
  const std::vector<Delivery> videos = Videos(ReadAll(source.get()));
  EXPECT_EQ(videos.size(), 13u);
  // 13 pictures and the sound up to half a second ahead of them; the whole
  // file would take 400 reads.
  EXPECT_LE(host.reads_by_path["long.mp4"], 60);
}

TEST_F(ItemReaderTest, APictureAtTheTrimEndIsTheLastOneRead) {
  // The picture at 480 ms is the first outside an item trimmed there; with
  // the sound read past the trim end as well, nothing a further read gives
  // lands in the item, and a real decoder would decode one more picture for
  // it. A trim end between pictures is passed by the picture after it, or
  // reached by the last picture's end.
  struct Case {
    int32_t mode;
    int32_t trim_end;
    size_t pictures;    // 25 fps: one every 40 ms before the trim end
    int32_t last_read;  // ms: the last picture the item's media handed out
  };
  for (const Case& c : {Case{kModeVideoAudio, 480, 12, 480}, Case{kModeVideoOnly, 480, 12, 480},
                        Case{kModeVideoAudio, 470, 12, 480}, Case{kModeVideoOnly, 500, 13, 480}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", trim end " << c.trim_end);
    Restart();
    ASSERT_TRUE(timeline->SetMode(c.mode));
    MediaScript clip = MediaScript::Regular(8000, 25, 48000);
    clip.follows_hints = true;
    AddItem("long.mp4", clip, 0, c.trim_end);
    AddItem("next.mp4", MediaScript::Regular(400, 25, 48000), 0, -1);
    SourcePtr source = MakeSource();
    const std::vector<Delivery> all = ReadAll(source.get());
    EXPECT_EQ(host.last_picture_by_path["long.mp4"], c.last_read);
    const std::vector<Delivery> videos = Videos(all);
    ASSERT_EQ(videos.size(), c.pictures + 10);
    EXPECT_EQ(videos[c.pictures].video_time, c.trim_end);  // the next item's first picture
    if (c.mode == kModeVideoAudio) {
      int64_t sound = 0;
      for (const Delivery& d : Audios(all)) sound += d.AudioDuration();
      EXPECT_NEAR(static_cast<double>(sound), (c.trim_end + 400) * kMs, 1.0 * kMs);
    }
  }
}

TEST_F(ItemReaderTest, PictureOnlyItemsFollowEachOtherWithoutLosingAPicture) {
  // Each item starts where the previous one's last picture ends; starting at
  // that picture's own time instead puts every item one period early, until
  // the frame grid drops pictures to catch up.
  ASSERT_TRUE(timeline->SetMode(kModeVideoOnly));
  ASSERT_TRUE(timeline->SetFrameRate(25.0));
  constexpr int kItems = 8;
  for (int i = 0; i < kItems; ++i) AddItem("clip" + std::to_string(i) + ".mp4", MediaScript::Regular(1000, 25, 0));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> videos = Videos(ReadAll(source.get()));
  ASSERT_EQ(videos.size(), static_cast<size_t>(25 * kItems));
  for (size_t i = 0; i < videos.size(); ++i) EXPECT_EQ(videos[i].video_time, static_cast<int32_t>(40 * i)) << i;
}

TEST_F(ItemReaderTest, ReplacementTrackStandsInForTheMediaSound) {
  for (bool media_ignores_selection : {false, true}) {
    SCOPED_TRACE(media_ignores_selection);
    Restart();
    MediaScript clip = MediaScript::Regular(1000, 25, 48000);
    clip.ignore_stream_selection = media_ignores_selection;
    const int32_t index = AddItem("clip.mp4", clip);
    MediaScript music = MediaScript::Regular(5000, 0, 44100, 2, 16, 16, 50);
    for (ScriptedFrame& f : music.frames) f.sample_value = 1234;
    host.media["music.wav"] = music;
    ASSERT_TRUE(timeline->SetItemReplaceAudio(index, "music.wav", "wav", false));
    SourcePtr source = MakeSource();
    const std::vector<Delivery> all = ReadAll(source.get());
    ASSERT_GE(host.opens.size(), 2u);
    EXPECT_EQ(host.opens[0].path, "clip.mp4?astreamid=-1");
    EXPECT_EQ(host.opens[1].path, "music.wav?vstreamid=-1");
    EXPECT_EQ(host.opens[1].importer, "wav");
    int32_t last_video = -1;
    int64_t audio_end = 0;
    size_t feed_frames = 0;
    for (const Delivery& d : all) {
      if (d.video) last_video = d.video_time;
      if (!d.audio) continue;
      EXPECT_EQ(d.rate, 44100);  // never the media's own 48000 Hz sound
      if (d.samples == 2910 && !d.s16.empty() && d.s16.front() == 1234) {
        ++feed_frames;
        EXPECT_GT(last_video, audio_end / kMs);  // pulled only while the picture is ahead
      }
      audio_end = EndOf(d);
    }
    EXPECT_GE(feed_frames, 14u);  // about a second of 66 ms slices
  }
}

TEST_F(ItemReaderTest, RateChangesKeepTheAudioPositionContinuous) {
  std::vector<ScriptedFrame> frames;
  int64_t media_ts = 0;
  const int32_t rates[] = {48000, 48000, 32000, 32000, 44100, 48000, 22050};
  for (int32_t rate : rates) {
    frames.push_back(AudioAt(media_ts, rate, 1001));
    media_ts += int64_t{1001} * 10000000 / rate;
  }
  ASSERT_TRUE(timeline->SetMode(kModeAudioOnly));
  AddItem("rates.wav", Custom(frames, 200, false, true));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> audios = Audios(ReadAll(source.get()));
  // The media's frames, then silence to the 200 ms it states: its data
  // (193 ms) ends within the tolerance of that, so it is whole.
  ASSERT_EQ(audios.size(), std::size(rates) + 1);
  EXPECT_NEAR(static_cast<double>(EndOf(audios.back())), 200.0 * kMs, kMs);
  EXPECT_TRUE(std::all_of(audios.back().s16.begin(), audios.back().s16.end(), [](int16_t v) { return v == 0; }));
  // Each rate segment is timed from its own first sample: exact to 100 ns.
  for (size_t i = 1; i < audios.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(static_cast<double>(audios[i].timestamp), static_cast<double>(EndOf(audios[i - 1])), 1.0);
  }
  EXPECT_EQ(audios[2].timestamp, int64_t{2002} * 10000000 / 48000);
}

TEST_F(ItemReaderTest, SyncMapKeepsThe500NewestOffsets) {
  // Audio frames of 10 ms; after the first, their media times run 1 or 2 ms
  // early in turn, so every one records a new offset (1, 2, 1, ...), all
  // before the first picture. The picture's offset is looked up from the
  // oldest kept entry: once more than 500 were recorded the first are gone.
  struct Case {
    int32_t audio_frames;
    int32_t first_picture_time;
  };
  for (const Case& c : {Case{501, 1}, Case{502, 2}, Case{503, 1}, Case{602, 2}}) {
    SCOPED_TRACE(c.audio_frames);
    Restart();
    std::vector<ScriptedFrame> frames;
    for (int32_t k = 0; k < c.audio_frames; ++k) {
      const int32_t early = k == 0 ? 0 : (k % 2 == 1 ? 1 : 2);
      frames.push_back(AudioAt((100 + 10 * k - early) * kMs, 48000, 480));
    }
    frames.push_back(VideoAt(100, 40, 7));
    AddItem("drift.mp4", Custom(frames, 10000, true, true));
    SourcePtr source = MakeSource();
    const std::vector<Delivery> videos = Videos(ReadAll(source.get()));
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].video_time, c.first_picture_time);
  }
}

TEST_F(ItemReaderTest, ReadAheadEndsAtAFailedCloneWithoutLosingWhatFollows) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "video clone fails" : "audio clone fails");
    Restart();
    AddItem("a.mp4", MediaScript::Regular(400, 25, 48000));
    testhost::TestVideoFrame::fail_clones = which == 0;
    testhost::TestAudioFrame::fail_clones = which == 1;
    SourcePtr source = MakeSource();
    const std::vector<Delivery> all = ReadAll(source.get());
    testhost::TestVideoFrame::fail_clones = false;
    testhost::TestAudioFrame::fail_clones = false;
    EXPECT_EQ(testhost::LastError().code, 10021016);
    // Only the first read-ahead frames are missing: the rest of the media plays.
    EXPECT_GE(Videos(all).size(), 8u);
    EXPECT_GE(Audios(all).size(), 8u);
  }
}

}  // namespace
}  // namespace playback_test

namespace playback_test {
namespace {

class SoundOnlyReaderTest : public Harness {};

TEST_F(SoundOnlyReaderTest, LeadingSilenceOfTheFileIsKeptOnlyWhenReadFromItsBeginning) {
  ASSERT_TRUE(timeline->SetMode(kModeAudioOnly));
  std::vector<ScriptedFrame> frames;
  for (int32_t t = 100; t < 3000; t += 40) frames.push_back(AudioAt(int64_t{t} * kMs, 48000, 1920, 500));
  AddItem("speech.wav", Custom(frames, 3000, false, true));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> start = Audios(ReadAll(source.get(), 3));
  ASSERT_EQ(start.size(), 3u);
  EXPECT_EQ(start[0].samples, 2910u);  // 66 + 34 ms of the file's own leading silence
  EXPECT_EQ(start[1].samples, 1499u);
  EXPECT_EQ(start[2].s16.front(), 500);
  // Opened in the middle, the item starts with its sound at the position,
  // not with silence as long as the time skipped.
  ASSERT_TRUE(source->Seek(1500));
  const Delivery first = ReadOne(source.get());
  ASSERT_TRUE(first.audio);
  EXPECT_EQ(first.timestamp, 1500 * kMs);
  ASSERT_FALSE(first.s16.empty());
  EXPECT_EQ(first.s16.front(), 500);
}

TEST_F(SoundOnlyReaderTest, AFrameWithoutSampleRateTakesNoTime) {
  ASSERT_TRUE(timeline->SetMode(kModeAudioOnly));
  ScriptedFrame broken = AudioAt(40 * kMs, 0, 1920);
  AddItem("odd.wav", Custom({AudioAt(0), broken, AudioAt(80 * kMs)}, 200, false, true));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> audios = Audios(ReadAll(source.get()));
  // Three frames of the media; silence after them to the 200 ms it states
  // (80 ms played, within three of its 40 ms frames of that).
  ASSERT_GE(audios.size(), 4u);
  EXPECT_EQ(audios[1].timestamp, 40 * kMs);
  EXPECT_EQ(audios[2].timestamp, 40 * kMs);
  EXPECT_EQ(audios[3].timestamp, 80 * kMs);
  EXPECT_NEAR(static_cast<double>(EndOf(audios.back())), 200.0 * kMs, kMs);
  EXPECT_EQ(testhost::LastError().code, 10021016);
}

}  // namespace
}  // namespace playback_test
