// The play plan seix render gives the host against the play itself: every
// planned item's source must be opened with the planned strings and
// started where it was planned, or the host's decoder hand-over silently
// never happens and renders only get slower. The host counts the planned
// items played as planned; each case plays a project from the start through
// the real host and module, as seix render does, and wants all of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/host/VorelHost.h"
#include "tests/tools/ToolHarness.h"
#include "tools/seix/ProjectCheck.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/RenderOpening.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Session.h"

namespace seixtest {
namespace {

class PlanAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    ASSERT_FALSE(root_.empty());
    const std::string m = root_ + "/media/";
    Shell("mkdir -p " + Q(m));
    Ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=1.2 -f lavfi -i sine=f=440:r=44100:d=1.2 -ac 2 "
           "-c:v libx264 -preset veryfast -g 5 -pix_fmt yuv420p -c:a aac " + Q(m + "h.mp4"));
    Ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=f=660:r=48000:d=1 -ac 1 "
           "-c:v ffv1 -c:a pcm_s16le " + Q(m + "f.mkv"));
    Ffmpeg("-f lavfi -i sine=f=220:r=22050:d=2 -c:a pcm_s16le " + Q(m + "tone.wav"));
  }
  static void TearDownTestSuite() { Shell("rm -rf " + Q(root_)); }

  static std::string root_;
};
std::string PlanAgreement::root_;

struct Played {
  int32_t planned = 0;
  int32_t followed = 0;
  int32_t hand_overs = 0;
  int32_t video_frames = 0;
  int32_t audio_frames = 0;
  int32_t files_opened_to_load = 0;  // by the host, before the play
  int32_t files_opened = 0;          // by the host, in the whole render
};

// Loads, plans and plays `project` from the start as seix render does.
Played PlayAsRenderDoes(const std::string& project) {
  Played played;
  seix::Session session(SEIX_MODULE_PATH, "");
  seix::EnterProjectFolder(project);
  std::string text, why;
  EXPECT_TRUE(seix::ReadProjectFile(project, &text, &why)) << why;
  seix::OpenedForRender opened = seix::OpenForRender(session, project, text, project, false);
  EXPECT_TRUE(opened.written);
  if (!opened.written) return played;
  AVBased::HostPtr<AVBased::IAVImporter> importer = std::move(opened.importer);
  played.files_opened_to_load = VorelHostFilesOpened(session.host());
  session.PlanPlay(*opened.written);
  AVBased::HostPtr<AVBased::IAVSource> source(importer->CreateSource(0, 0, 0));
  EXPECT_TRUE(source);
  if (!source) return played;
  for (int reads = 0; reads < 100000; ++reads) {
    AVBased::IRawAudioFrame* audio = nullptr;
    AVBased::IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    if (!source->Read(&audio, &video, &flags, 0)) break;
    if (video != nullptr) ++played.video_frames;
    if (audio != nullptr) ++played.audio_frames;
  }
  source.reset();
  played.planned = VorelHostPlannedItems(session.host());
  played.followed = VorelHostPlanFollowed(session.host());
  played.hand_overs = VorelHostHandOvers(session.host());
  played.files_opened = VorelHostFilesOpened(session.host());
  return played;
}

TEST_F(PlanAgreement, EveryPlannedItemIsPlayedAsPlanned) {
  struct Case {
    const char* name;
    const char* timeline;
    const char* items;
    int32_t items_count;
    bool hands_over;  // like items in a row whose picture decoders can be shared
    bool plays_pictures;
  };
  const Case cases[] = {
      {"pictures and sound", "mode='0' fps='25' samplerate='44100' channels='2'",
       "<item source='media/h.mp4' trim_start='0' trim_end='600'/>"
       "<item source='media/h.mp4' trim_start='200' trim_end='800'/>"
       "<item source='media/f.mkv' trim_start='400'/>",
       3, true, true},
      {"the timeline's sound replaces the items'", "mode='0' fps='25' replace_audio_source='media/tone.wav'",
       "<item source='media/h.mp4' trim_end='500'/><item source='media/h.mp4' trim_start='300' trim_end='900'/>", 2,
       true, true},
      {"an item's own sound replaces its media's", "mode='0' fps='25'",
       "<item source='media/h.mp4' trim_end='500' replace_audio_source='media/tone.wav'/>"
       "<item source='media/f.mkv' trim_start='100' trim_end='700'/>",
       2, false, true},
      {"pictures only", "mode='1' fps='25'",
       "<item source='media/h.mp4' trim_start='100' trim_end='500'/><item source='media/h.mp4' trim_start='500'/>", 2,
       true, true},
      {"sound only", "mode='2' samplerate='22050' channels='1'",
       "<item source='media/h.mp4' trim_end='400'/><item source='media/tone.wav' trim_start='200' trim_end='900'/>", 2,
       false, false},
      {"streams chosen in the source string", "mode='0' fps='25'",
       "<item source='media/h.mp4?vstreamid=0&amp;astreamid=1' trim_end='500'/>"
       "<item source='media/h.mp4?vstreamid=0' trim_start='100' trim_end='600'/>",
       2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = root_ + "/p.seix";
    WriteFile(project, std::string("<seix><timeline ") + c.timeline + ">" + c.items + "</timeline></seix>");
    const Played played = PlayAsRenderDoes(project);
    EXPECT_EQ(played.planned, c.items_count);
    EXPECT_EQ(played.followed, played.planned);
    EXPECT_EQ(played.hand_overs >= 1, c.hands_over) << played.hand_overs;
    EXPECT_EQ(played.video_frames > 10, c.plays_pictures) << played.video_frames;
  }
}

// The check before a render, the module's load and the play each open every
// item's media; probing a file is most of what a short item costs, so the
// host must answer all of them from one open of each file, up to the first
// item that plays it.
TEST_F(PlanAgreement, EachFileIsOpenedOncePerRender) {
  const std::string m = root_ + "/media/";
  // More distinct files than a host keeps idle sources of by default.
  std::string many;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "w" + std::to_string(i) + ".wav";
    if (!Exists(m + name)) Ffmpeg("-f lavfi -i sine=f=" + std::to_string(300 + 20 * i) + ":r=8000:d=0.3 -c:a pcm_s16le " + Q(m + name));
    many += "<item source='media/" + name + "'/>";
  }
  // Twenty items over three files, each file coming back after the others,
  // from its start and from inside it.
  if (!Exists(m + "g.mp4"))
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -f lavfi -i sine=f=550:r=44100:d=1 -c:v libx264 -preset veryfast "
           "-g 10 -pix_fmt yuv420p -c:a aac " + Q(m + "g.mp4"));
  const auto twenty = [](const char* a, const char* b, const char* c) {
    std::string items;
    const char* files[] = {a, b, c};
    for (int i = 0; i < 20; ++i) {
      const int from = (i / 3) % 2 == 0 ? 0 : 100 + 10 * i;
      items += std::string("<item source='media/") + files[i % 3] + "' trim_start='" + std::to_string(from) +
               "' trim_end='" + std::to_string(from + 200) + "'/>";
    }
    return items;
  };
  struct Case {
    const char* name;
    const char* timeline;
    std::string items;
    int32_t files;
    // Items whose file an item before them played: a played source is not
    // kept, so the play opens their file again.
    int32_t played_again;
    bool plays_pictures;
  };
  const Case cases[] = {
      {"twenty items over three files, pictures and sound", "mode='0' fps='25' samplerate='44100' channels='2'",
       twenty("h.mp4", "f.mkv", "g.mp4"), 3, 17, true},
      {"twenty items over three files, sound only", "mode='2' samplerate='44100' channels='2'", twenty("h.mp4", "tone.wav", "f.mkv"), 3,
       17, false},
      {"twenty files of sound", "mode='2' samplerate='8000' channels='1'", many, 20, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = root_ + "/opens.seix";
    WriteFile(project, std::string("<seix><timeline ") + c.timeline + ">" + c.items + "</timeline></seix>");
    const Played played = PlayAsRenderDoes(project);
    EXPECT_EQ(played.files_opened_to_load, c.files);
    EXPECT_EQ(played.files_opened, c.files + c.played_again);
    EXPECT_EQ(played.followed, played.planned);
    EXPECT_GT(played.audio_frames, 0);
    EXPECT_EQ(played.video_frames > 0, c.plays_pictures) << played.video_frames;
  }
}

}  // namespace
}  // namespace seixtest
