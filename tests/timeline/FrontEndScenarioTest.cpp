// An editing front end builds a three-item project with effects and
// watermarks operation by operation, then reads back everything the
// interface lets it read.
#include <string>

#include "tests/timeline/ModuleTimeline.h"

namespace timelinetest {
namespace {

using namespace AVBased;

using FrontEndScenarioTest = ModuleTimeline;

// The steps run in a fixed order because each one uses item, effect and watermark indexes left by
// the ones before it. Setup calls use ASSERT, so a failed insert stops the test before later calls
// reach the wrong item. Most of the readback uses EXPECT, so a single run reports every field that
// differs.
TEST_F(FrontEndScenarioTest, BuildAndReadBackAThreeItemProject) {
  ISimpleEditTimeLine* t = timeline_;
  ASSERT_TRUE(t->SetMode(0));
  ASSERT_TRUE(t->SetVideoFormat(1280, 720, 0));
  ASSERT_TRUE(t->SetFrameRate(25.0));
  ASSERT_TRUE(t->SetAudioFormat(48000, 2, true, 1));
  t->SetReplaceAudio("music.mp3", nullptr, true);

  // Inserted out of order: intro last, but placed first.
  ASSERT_EQ(t->InsertItem(-1, "main.mp4", "ffimp", 1000, 61000), 0);
  // Value initialization leaves the unset fields null or 0. The outro therefore has no importer
  // and a trim_start of 0, which its row in the table below expects.
  ItemInfo outro{};
  outro.source = "outro.mov";
  outro.replace_audio_source = "outro.wav";
  outro.replace_audio_loop = 1;
  outro.trim_end = -1;
  outro.crop_left = 4;
  outro.crop_top = 6;
  outro.crop_right = 8;
  outro.crop_bottom = 10;
  // Position -1 appends. The result is the index the item received, 1 here because main.mp4 holds
  // 0.
  ASSERT_EQ(t->InsertItemEx(-1, &outro), 1);
  // Inserting at 0 pushes main.mp4 to 1 and the outro to 2. Every index from here on refers to
  // this final order: 0 intro, 1 main, 2 outro.
  ASSERT_EQ(t->InsertItem(0, "intro.png", nullptr, 0, 3000), 0);

  ASSERT_TRUE(t->SetItemSoundScale(1, 0.8));
  ASSERT_TRUE(t->SetItemDeinterlace(1, 1));
  ASSERT_TRUE(t->SetItemAudioFade(1, 500, 750));
  ASSERT_TRUE(t->SetItemAudioFade(2, 0, 2000));
  ASSERT_TRUE(t->SetItemReplaceAudio(0, "jingle.wav", "wavimp", false));

  // Names and values are parallel arrays, and a null name ends the list.
  const char* blur_names[] = {"radius", "mode", nullptr};
  const char* blur_values[] = {"3", "box", nullptr};
  ASSERT_EQ(t->InsertItemVideoEffect(1, 0, "Blur", blur_names, blur_values), 0);
  ASSERT_EQ(t->InsertItemVideoEffectEx(1, 0, 2000, 1500, "Sepia", nullptr, nullptr), 0);
  // Position 7 lies past the end of the outro's empty effect list, so the effect is appended and
  // the result is 0, not 7.
  ASSERT_EQ(t->InsertItemVideoEffectEx(2, 7, 0, -1, "Fade", nullptr, nullptr), 0);

  WatermarkInfo logo{};
  logo.duration = -2;
  logo.zIndex = 2;
  logo.x = -10;
  logo.y = 10;
  logo.xAlign = 2;
  logo.yAlign = 0;
  logo.width = 65535;
  logo.height = 65535;
  ASSERT_EQ(t->InsertItemWatermark(1, 0, "logo.png", nullptr, &logo), 0);
  // The same field block serves both watermarks. This one has an empty source and a text, the
  // first a source and no text.
  ASSERT_EQ(t->InsertItemWatermark(1, 1, "", "Chapter 1", &logo), 1);
  const char* fade_names[] = {"from", nullptr};
  const char* fade_values[] = {"0", nullptr};
  // The three numbers after the item index are the watermark, the position in its effect list and
  // the start, followed by the duration. Both effects go to watermark 1, so the later counts are 0
  // for the logo and 2 for the text.
  ASSERT_EQ(t->InsertItemWatermarkEffect(1, 1, 0, 0, 500, "FadeIn", fade_names, fade_values), 0);
  ASSERT_EQ(t->InsertItemWatermarkEffect(1, 1, 1, 2500, 500, "FadeOut", nullptr, nullptr), 1);
  OrgInfo org{};
  org.org_width = 1920;
  org.org_height = 1080;
  ASSERT_TRUE(t->SetItemOrgInfo(1, &org));

  // Read back.
  EXPECT_EQ(t->GetMode(), 0);
  // Each output starts at a value other than the expected one, so an output left unwritten fails.
  // That is why pix_fmt starts at -1: 0 is the right answer.
  int32_t width = 0, height = 0, pix_fmt = -1, samplerate = 0, channels = 0, sampleformat = 0;
  double fps = 0;
  bool littlendian = false;
  ASSERT_TRUE(t->GetVideoFormat(&width, &height, &pix_fmt, &fps));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(pix_fmt, 0);
  EXPECT_EQ(fps, 25.0);
  ASSERT_TRUE(t->GetAudioFormat(&samplerate, &channels, &littlendian, &sampleformat));
  EXPECT_EQ(samplerate, 48000);
  EXPECT_EQ(channels, 2);
  EXPECT_TRUE(littlendian);
  EXPECT_EQ(sampleformat, 1);
  ASSERT_EQ(t->GetItemCount(), 3);

  // One row describes one item in final order. A null text means the interface must return a null
  // pointer.
  struct Expected {
    const char* source;
    const char* importer;
    const char* replace_source;
    const char* replace_importer;
    int32_t loop, trim_start, trim_end, left, top, right, bottom;
    double scale;
    int32_t deinterlace, fadein, fadeout, effects, watermarks;
  };
  const Expected expected[] = {
      {"intro.png", nullptr, "jingle.wav", "wavimp", 0, 0, 3000, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0},
      {"main.mp4", "ffimp", nullptr, nullptr, 0, 1000, 61000, 0, 0, 0, 0, 0.8, 1, 500, 750, 2, 2},
      {"outro.mov", nullptr, "outro.wav", nullptr, 1, 0, -1, 4, 6, 8, 10, 1.0, 0, 0, 2000, 1, 0},
  };
  // A null expectation accepts only null, so an empty string in its place fails. The null test on
  // `got` comes first because std::string cannot be built from a null pointer.
  auto same_text = [](const char* got, const char* want) {
    return want == nullptr ? got == nullptr : got != nullptr && std::string(got) == want;
  };
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i];
    // A fresh block for each item keeps values of the previous item from passing as this one's.
    ItemInfo info{};
    ASSERT_TRUE(t->GetItemInfo(i, &info));
    EXPECT_TRUE(same_text(info.source, e.source));
    EXPECT_TRUE(same_text(info.source_importer, e.importer));
    EXPECT_TRUE(same_text(info.replace_audio_source, e.replace_source));
    EXPECT_TRUE(same_text(info.replace_audio_importer, e.replace_importer));
    EXPECT_EQ(info.replace_audio_loop, e.loop);
    EXPECT_EQ(info.trim_start, e.trim_start);
    EXPECT_EQ(info.trim_end, e.trim_end);
    EXPECT_EQ(info.crop_left, e.left);
    EXPECT_EQ(info.crop_top, e.top);
    EXPECT_EQ(info.crop_right, e.right);
    EXPECT_EQ(info.crop_bottom, e.bottom);
    // The comparison is exact: 0.8 must come back as the same double, and a trip through float
    // would change it.
    EXPECT_EQ(t->GetItemSoundScale(i), e.scale);
    EXPECT_EQ(t->GetItemDeinterlace(i), e.deinterlace);
    // Starting at -1 makes a fade of 0 something the call has to write.
    int32_t fadein = -1, fadeout = -1;
    ASSERT_TRUE(t->GetItemAudioFade(i, &fadein, &fadeout));
    EXPECT_EQ(fadein, e.fadein);
    EXPECT_EQ(fadeout, e.fadeout);
    EXPECT_EQ(t->GetItemVideoEffectCount(i), e.effects);
    EXPECT_EQ(t->GetItemWatermarkCount(i), e.watermarks);
  }
  EXPECT_EQ(t->GetItemWatermarkEffectCount(1, 0), 0);
  EXPECT_EQ(t->GetItemWatermarkEffectCount(1, 1), 2);

  // The description reflects the project; items inserted here have no
  // length yet, so the duration is 0.
  const MovieInfo* movie = importer_->GetMovieInfo(0);
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(movie->stream_count, 2);
  EXPECT_EQ(movie->streams[0].width, 1280);
  EXPECT_EQ(movie->streams[0].height, 720);
  // The rate is stored over 1001: 25.0 * 1001 = 25025.
  EXPECT_EQ(movie->streams[0].frame_rate, PackFrameRate(25025, 1001));
  EXPECT_EQ(movie->streams[1].sample_rate, 48000);
  EXPECT_EQ(movie->streams[0].duration_seconds, 0.0);

  // Taking the middle item out shifts the outro up.
  ASSERT_TRUE(t->RemoveItem(1));
  ItemInfo info{};
  ASSERT_TRUE(t->GetItemInfo(1, &info));
  EXPECT_STREQ(info.source, "outro.mov");
  // The count of 1 is the outro's own "Fade". The removed item had 2, so its effects left with it.
  EXPECT_EQ(t->GetItemVideoEffectCount(1), 1);

  // Closing the importer empties the project behind the same interface.
  importer_->Close();
  // The pointer `t` is still used after Close, so the interface must outlive the project's
  // contents.
  EXPECT_EQ(t->GetItemCount(), 0);
  // The variables still hold 1280, 0 and 25.0 from the first readback, so the cleared values below
  // must come from this call.
  ASSERT_TRUE(t->GetVideoFormat(&width, &height, &pix_fmt, &fps));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(pix_fmt, -1);
  EXPECT_EQ(fps, 0.0);
}

}  // namespace
}  // namespace timelinetest
