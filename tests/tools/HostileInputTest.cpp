// Hostile and damaged projects and media through seix: check names each
// problem, render refuses to start with the same words where it can tell
// without decoding the media (and never hangs),
// add and set refuse to store what check would report, and what check calls
// clean renders. Media made with ffmpeg at test time; damaged copies are
// made from them byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/tools/ToolHarness.h"

namespace seixtest {
namespace {

// A command that should answer at once is given this long before it counts
// as hanging.
constexpr const char* kDeadline = "timeout -s KILL 60 ";

// Media is built once for the whole suite under root_, while each test gets a folder of its own,
// dir_, with a link to that media. Run starts seix inside dir_, so projects and arguments can use
// short relative names such as media/a.mkv. The media is shared through the link, so a test that
// changed it would change it for the tests after it.
class HostileInput : public ::testing::Test {
 protected:
  // The order matters: held.gif is put together from the numbered pictures, cut.wav is cut from
  // whole.wav and bad.png is made from logo.png, so each source must be written before its copy. A
  // failed ASSERT here leaves the function, and the files after it are not made.
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    ASSERT_FALSE(root_.empty());
    const std::string m = root_ + "/media/";
    Shell("mkdir -p " + Q(m));
    // One second of 64x48 pictures at 25 fps with stereo sound at 44100 Hz. Expected messages
    // further down rest on these numbers, such as "1000 ms" for a trim past the end and "64
    // pixels" for the crop, so change them together.
    Ffmpeg("-f lavfi -i color=c=gray:s=64x48:r=25:d=1 -f lavfi -i sine=f=440:r=44100:d=1 -ac 2 "
           "-c:v ffv1 -pix_fmt yuv420p -c:a pcm_s16le " + Q(m + "a.mkv"));
    Ffmpeg("-f lavfi -i color=c=red:s=2x2 -vf scale=1:1 -frames:v 1 " + Q(m + "dot.png"));
    Ffmpeg("-f lavfi -i testsrc=s=64x48 -frames:v 1 " + Q(m + "logo.png"));
    // A GIF whose last picture is held 4 s: valid, its data reaches its end.
    Ffmpeg("-f lavfi -i testsrc=s=64x48:r=1:d=3 " + Q(m + "f%d.png"));
    // The last picture is listed twice because the concat demuxer otherwise does not apply the
    // duration given to the final entry. The names are relative to the folder of the list itself.
    WriteFile(m + "held.txt", "file 'f1.png'\nduration 0.2\nfile 'f2.png'\nduration 0.2\nfile 'f3.png'\nduration 4\n"
                              "file 'f3.png'\n");
    Ffmpeg("-f concat -i " + Q(m + "held.txt") + " -vsync vfr " + Q(m + "held.gif"));
    // A float WAV (its header states the length) cut after 5 of its 100 ms.
    Ffmpeg("-f lavfi -i sine=d=0.1:r=44100 -c:a pcm_f32le " + Q(m + "whole.wav"));
    const std::string wav = ReadFile(m + "whole.wav");
    // Without the check that follows, a missing chunk would give npos, and adding 8 to it would
    // wrap round to a small offset and cut the file inside its header.
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    // The 8 bytes are the chunk's name and its size, 4 each. After them 220 mono samples of 4
    // bytes are kept: 220 / 44100 s is 4.99 ms, which the cut wav case expects to be reported as 4
    // ms. The size field is left alone, so the header still states 100 ms.
    WriteFile(m + "cut.wav", wav.substr(0, data + 8 + 220 * 4));
    // A PNG whose picture data is scrambled; its header still reads.
    std::string png = ReadFile(m + "logo.png");
    // The first 60 bytes stay, which covers the 8-byte signature and the 25-byte IHDR chunk with
    // the picture size. The last 20 stay too, which covers the 12-byte IEND chunk. Writing the
    // bound as i + 20 < size keeps the unsigned arithmetic from wrapping on a very short file.
    for (size_t i = 60; i + 20 < png.size(); ++i) png[i] = static_cast<char>(png[i] ^ 0x5a);
    WriteFile(m + "bad.png", png);
  }
  // The folders of the single tests lie inside root_, so they go with it.
  static void TearDownTestSuite() { Shell("rm -rf " + Q(root_)); }

  // The link's target is read relative to the folder holding the link, so ../media leads from dir_
  // to root_/media. With -n an existing link is replaced instead of being followed into the media
  // folder.
  void SetUp() override {
    dir_ = root_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Shell("mkdir -p " + Q(dir_) + " && ln -sfn ../media " + Q(dir_ + "/media"));
  }

  // The arguments are handed to the shell unquoted so that it splits them into words; a caller
  // must quote what the shell should leave alone. A run that passes the deadline is killed with
  // signal 9 and comes back as status 137.
  Result Run(const std::string& args) { return Shell("cd " + Q(dir_) + " && " + kDeadline + Q(SEIX_TOOL_PATH) + " " + args); }

  // Static because SetUpTestSuite fills it before the first test object exists.
  static std::string root_;
  std::string dir_;
};
std::string HostileInput::root_;

// Both strings are pasted in without escaping, so callers must pass valid XML. That is why the
// case without streams writes &amp;amp; as the entity and not a bare ampersand.
std::string Project(const std::string& timeline, const std::string& items) {
  return "<seix><timeline " + timeline + ">\n" + items + "</timeline></seix>\n";
}
// Gives one item that plays a.mkv with a single effect and a single parameter. Joined results make
// several items, as in the "effects in range" case, which has three. A value holding a single
// quote would end the attribute early.
std::string Effect(const std::string& name, const std::string& param, const std::string& value) {
  return "<item source='media/a.mkv'><video_effects><effect name='" + name + "'><param name='" + param +
         "' value='" + value + "'/></effect></video_effects></item>\n";
}

// Size and rate are those of a.mkv, which leaves the effect or item under test as the thing to be
// reported.
const char kPictures[] = "mode='1' width='64' height='48' fps='25'";
const char kBoth[] = "mode='0' width='64' height='48' fps='25' samplerate='44100' channels='2'";
const char kClip[] = "<item source='media/a.mkv'/>\n";

// The tags are closed in full, so the depth is what is wrong with the text. The two outer elements
// count as well: Nested(1000) reaches 1002 levels.
std::string Nested(int depth) {
  std::string text = "<seix><timeline>";
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text + "</timeline></seix>\n";
}

// The cases share one folder and one project name, each overwriting p.seix of the case before.
TEST_F(HostileInput, CheckNamesEachProblemAndRenderRefusesWithTheSameWords) {
  struct Case {
    const char* name;
    std::string project;
    int check_status;  // 0 clean, 1 problems, 2 unreadable
    // A part of the expected message, not all of it. It is searched for in both outputs of check,
    // but in the error output alone for render.
    const char* words;
    bool render_refuses = true;  // false: only decoding the media tells
  } cases[] = {
      // A crash: TinyXML parses recursively.
      {"nested 50000 deep", Nested(50000), 2, "its elements nest more than 256 deep"},
      {"nested 1000 deep", Nested(1000), 2, "its elements nest more than 256 deep"},
      // Hangs.
      {"geq with while", Project(kPictures, Effect("geq", "lum", "while(1, 1)")), 1,
       "while() can repeat without end"},
      {"fps 1e12", Project("mode='1' width='64' height='48' fps='1e12'", kClip), 1,
       "timeline fps 1e+12 is above 160 frames a second"},
      // Nonsense accepted.
      {"negative fps", Project("mode='1' width='64' height='48' fps='-5'", kClip), 1, "fps -5 is not above 0"},
      {"fps nan", Project("mode='1' width='64' height='48' fps='nan'", kClip), 1, "fps nan is not a frame rate"},
      {"pix_fmt 999", Project("mode='1' width='64' height='48' fps='25' pix_fmt='999'", kClip), 1,
       "pix_fmt 999 is no pixel format code"},
      {"sampleformat 99", Project("mode='0' width='64' height='48' fps='25' sampleformat='99'", kClip), 1,
       "sampleformat 99 is no sample format code"},
      {"1000 channels", Project("mode='0' width='64' height='48' fps='25' samplerate='44100' channels='1000'", kClip),
       1, "channels 1000 is outside 1..16 channels"},
      {"1x1 picture", Project("mode='1'", "<item source='media/dot.png'/>\n"), 1,
       "the output picture size 1x1 is smaller than 2x2 pixels"},
      {"watermark 65534", Project(kPictures, "<item source='media/a.mkv'><watermarks><watermark source='media/logo.png' "
                                             "width='65534' height='65534'/></watermarks></item>\n"),
       1, "size 65534x65534 is outside 1..16384 pixels"},
      // Effects the filter refuses, and options that vanished in silence.
      {"crop w=0", Project(kPictures, Effect("crop", "w", "0")), 1, "Effect 'crop' refuses w=0"},
      {"boxblur radius", Project(kPictures, Effect("boxblur", "luma_radius", "100000")), 1,
       "Effect 'boxblur' refuses luma_radius=100000"},
      {"boxblur -5", Project(kPictures, Effect("boxblur", "luma_radius", "-5")), 1, "refuses luma_radius=-5"},
      {"lutyuv 0/0", Project(kPictures, Effect("lutyuv", "y", "0/0")), 1, "Effect 'lutyuv' refuses y=0/0"},
      {"hue saturation", Project(kPictures, Effect("hue", "saturation", "0")), 1,
       "Effect 'hue' has no option 'saturation'"},
      {"hue s=zzz", Project(kPictures, Effect("hue", "s", "zzz")), 1, "Effect 'hue' refuses s='zzz'"},
      {"hfilp", Project(kPictures, Effect("hfilp", "x", "1")), 1, "knows no effect 'hfilp' (did you mean 'hflip'?)"},
      {"damaged png", Project(kPictures, "<item source='media/bad.png'/>\n"), 1,
       "'media/bad.png' has a video stream but no picture of it can be decoded", false},
      // Damage found as a full decode finds it.
      {"cut wav", Project("mode='2' samplerate='44100' channels='1'", "<item source='media/cut.wav'/>\n"), 1,
       "'media/cut.wav' ends at 4 ms, before its stated length of 100 ms", false},
      {"empty timeline", Project(kBoth, ""), 1, "the timeline has no items: a render would have nothing to play"},
      // Messages.
      {"large crops", Project("mode='1' fps='25'", "<item source='media/a.mkv' crop_left='65535' crop_right='65535' "
                                                   "crop_top='65535' crop_bottom='65535'/>\n"),
       1, "crop_left + crop_right leave no picture of its 64 pixels"},
      {"no stream at all", Project(kBoth, "<item source='media/a.mkv?vstreamid=-1&amp;astreamid=-1'/>\n"), 1,
       "opens no picture and no sound stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ + "/p.seix", c.project);
    const Result check = Run("check p.seix");
    EXPECT_EQ(check.status, c.check_status) << check.out << check.err;
    EXPECT_NE((check.out + check.err).find(c.words), std::string::npos) << check.out << check.err;
    // For these cases the fault shows only once the media is decoded, so nothing is asked of
    // render.
    if (!c.render_refuses) continue;
    // An output left by an earlier case would otherwise make the last check of this loop blame the
    // wrong case.
    Shell("rm -f " + Q(dir_ + "/out.mp4"));
    const Result render = Run("render p.seix -o out.mp4 --preset ultrafast");
    EXPECT_NE(render.status, 0);
    // 137 is the status of a run killed at the deadline. It is not 0 either, so the line above
    // would take a hang for a refusal.
    EXPECT_NE(render.status, 128 + 9) << "render hung";
    EXPECT_NE(render.err.find(c.words), std::string::npos) << render.err;
    EXPECT_FALSE(Exists(dir_ + "/out.mp4"));
  }
}

// The counterpart to the test above: it guards against false alarms. The held GIF must not be
// taken for a file that stops early, and the uncut WAV must pass where its shortened copy is
// reported.
TEST_F(HostileInput, ValidMediaIsCleanAndRenders) {
  struct Case {
    const char* name;
    std::string project;
  } cases[] = {
      // Its last picture starts 4 s before its end.
      {"held gif", Project("mode='1' width='64' height='48' fps='25'", "<item source='media/held.gif'/>\n")},
      {"whole wav", Project("mode='2' samplerate='44100' channels='1'", "<item source='media/whole.wav'/>\n")},
      {"effects in range", Project(kPictures, Effect("boxblur", "luma_radius", "2") + Effect("hue", "s", "0") +
                                                  Effect("geq", "lum", "p(X,Y)"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ + "/p.seix", c.project);
    const Result check = Run("check p.seix");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("no problems"), std::string::npos) << check.out;
    const Result render = Run("render p.seix -f null");
    EXPECT_EQ(render.status, 0) << render.err;
  }
}

// Uses the same project that render refuses in the first test. With --keep-going it must finish,
// write its output and say what was dropped.
TEST_F(HostileInput, KeepGoingRendersAndWarnsOfEachDrop) {
  WriteFile(dir_ + "/p.seix", Project(kPictures, Effect("hue", "saturation", "0")));
  const Result r = Run("render p.seix -o out.y4m --keep-going");
  EXPECT_EQ(r.status, 0) << r.err;
  // The project was given as a relative name, yet the warning must carry its full path. Items and
  // effects are counted from 0.
  EXPECT_NE(r.err.find("warning: " + dir_ + "/p.seix: item 0 effect 0: Effect 'hue' has no option 'saturation'"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Exists(dir_ + "/out.y4m"));
}

TEST_F(HostileInput, EditsCheckWouldReportAreRefusedAndNothingIsWritten) {
  // ASSERT and not EXPECT, because the cases below need a project that holds one item; the set
  // cases address it as item 0.
  ASSERT_EQ(Run("new e.seix --size 64x48 --fps 25 --mode 0 --rate 44100 --channels 2").status, 0);
  ASSERT_EQ(Run("add e.seix media/a.mkv").status, 0);
  // Taken once and compared after each case, so an edit that is wrongly stored can make the cases
  // after it fail too. Look at the first failure.
  const std::string before = ReadFile(dir_ + "/e.seix");
  struct Case {
    const char* args;
    const char* words;
  } cases[] = {
      {"add e.seix media/none.mkv", "media 'media/none.mkv' is missing"},
      {"add e.seix media/a.mkv --trim 500:100", "trim_end 100 is not after trim_start 500"},
      {"add e.seix media/a.mkv --trim 0:5000", "trim_end 5000 is past the end of its media (1000 ms)"},
      {"add e.seix media/a.mkv --effect hfilp", "knows no effect 'hfilp' (did you mean 'hflip'?)"},
      {"add e.seix media/a.mkv --effect hue:saturation=0", "Effect 'hue' has no option 'saturation'"},
      {"add e.seix media/a.mkv --effect boxblur:luma_radius=-5", "refuses luma_radius=-5"},
      {"add e.seix media/a.mkv --watermark media/none.png", "media 'media/none.png' is missing"},
      {"add e.seix media/a.mkv --replace-audio media/none.wav", "media 'media/none.wav' is missing"},
      {"set e.seix --item 0 --effect crop:w=0", "Effect 'crop' refuses w=0"},
      {"set e.seix --item 0 --watermark 'media/logo.png:width=65534'", "outside 1..16384 pixels"},
      {"set e.seix --channels 1000", "channels 1000 is outside 1..16 channels"},
      {"set e.seix --pix-fmt 999", "pix_fmt 999 is no pixel format code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ + "/e.seix"), before);
  }
  // What is sound is stored.
  EXPECT_EQ(Run("add e.seix media/a.mkv --trim 100:900 --effect hflip --watermark media/logo.png").status, 0);
  // The trim from 100 to 900 lies within the 1000 ms of a.mkv. This shows that the refusals above
  // are not just a tool that never writes.
  EXPECT_NE(ReadFile(dir_ + "/e.seix"), before);
  EXPECT_EQ(Run("check e.seix").status, 0);
}

TEST_F(HostileInput, EffectsListsTheHostsEffectsAndTheirParameters) {
  Result r = Run("effects");
  EXPECT_EQ(r.status, 0);
  for (const char* name : {"hflip", "boxblur", "geq", "lutyuv", "swapuv"}) {
    SCOPED_TRACE(name);
    // The added newline lets a name on the first line match too. With a newline before and a space
    // after, the name must stand whole at the start of a line and not just inside another name or
    // a description.
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + name + " "), std::string::npos) << r.out;
  }
  EXPECT_EQ(r.out.find("drawtext"), std::string::npos);
  r = Run("effects boxblur");
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"luma_radius, lr", "luma_power, lp", "0..2147483647 (2)", "duration"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  }
  // An unknown name must give status 2, with the suggestion in the error output.
  r = Run("effects hfilp");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("did you mean 'hflip'?"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace seixtest
