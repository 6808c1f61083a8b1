// End to end: projects over tiny media made with ffmpeg, rendered, described,
// checked and edited with the seix tool, and read back with ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tests/tools/ToolHarness.h"

namespace seixtest {
namespace {

// Media files are made once for the whole suite, as ffmpeg runs are slow, and must not be changed
// by a test. Each test works in a folder of its own, where a link named media leads to the shared
// files.
class SeixTool : public ::testing::Test {
 protected:
  // In a.mkv frame N has luma 16 + 7N, from 16 for the first to 16 + 29 x 7 = 219 for the last, so
  // a decoded picture tells which frame it was. FFV1 is lossless and keeps these values exact.
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    ASSERT_FALSE(root_.empty());
    const std::string m = root_ + "/media/";
    Shell("mkdir -p " + Q(m));
    // a: 30 frames whose grey level tells their index, with stereo sound.
    Ffmpeg("-f lavfi -i " + Q("color=c=black:s=64x48:r=25:d=1.2,format=yuv420p,geq=lum='16+N*7':cb=128:cr=128") +
           " -f lavfi -i sine=f=440:r=44100:d=1.2 -ac 2 -c:v ffv1 -c:a pcm_s16le " + Q(m + "a.mkv"));
    // b: wider picture, sound at another rate and layout.
    Ffmpeg("-f lavfi -i color=c=white:s=80x48:r=25:d=1 -f lavfi -i sine=f=660:r=48000:d=1 -ac 1 "
           "-c:v ffv1 -pix_fmt yuv420p -c:a pcm_s16le " + Q(m + "b.mkv"));
    // Has no audio stream at all, which the check for a missing stream relies on.
    Ffmpeg("-f lavfi -i color=c=gray:s=64x48:r=25:d=1 -c:v ffv1 -pix_fmt yuv420p " + Q(m + "silent.mkv"));
    // h: a's pictures and sound as H.264 with B-frames and AAC.
    Ffmpeg("-i " + Q(m + "a.mkv") + " -c:v libx264 -preset veryfast -g 10 -x264-params bframes=2:b-adapt=0 "
           "-c:a aac " + Q(m + "h.mp4"));
    // Two seconds of sound at a rate none of the other files has, so using it with them calls for
    // resampling.
    Ffmpeg("-f lavfi -i sine=f=220:r=22050:d=2 -c:a pcm_s16le " + Q(m + "tone.wav"));
    Ffmpeg("-f lavfi -i color=c=red:s=16x16:d=1 -frames:v 1 " + Q(m + "logo.png"));
  }
  static void TearDownTestSuite() { Shell("rm -rf " + Q(root_)); }

  // Names the folder after the running test, so tests do not see each other's outputs. The link is
  // relative to that folder, and -n replaces an existing link instead of creating one inside the
  // folder it leads to.
  void SetUp() override {
    dir_ = root_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Shell("mkdir -p " + Q(dir_) + " && ln -sfn ../media " + Q(dir_ + "/media"));
  }

  // A project in this test's folder; media paths relative to it.
  std::string Project(const std::string& name, const std::string& timeline, const std::string& items) {
    // A second call with the same name overwrites the first project. The path comes back unquoted,
    // so callers pass it through Q before it goes into a command.
    const std::string path = dir_ + "/" + name;
    WriteFile(path, "<seix>\n<timeline " + timeline + ">\n" + items + "</timeline>\n</seix>\n");
    return path;
  }

  // Shared by the suite, while dir_ below belongs to one test.
  static std::string root_;
  std::string dir_;
};
std::string SeixTool::root_;

// The picture size, frame rate and sound format of a.mkv, so its items need no conversion, while
// those of b.mkv do.
const char kAV[] = "mode='0' width='64' height='48' fps='25' samplerate='44100' channels='2'";

// The first item gives 1000 ms and b.mkv its full second, so 2 s at 25 fps make 50 frames. The
// second item differs in width, sound rate and channel count, yet the output must keep the format
// of the timeline.
TEST_F(SeixTool, RendersMp4WithTheMovieFormatAndSoundInStep) {
  const std::string p = Project("p.seix", kAV,
                                "<item source='media/a.mkv' trim_start='0' trim_end='1000'/>\n"
                                "<item source='media/b.mkv'/>\n");
  const Result r = Seix("render " + Q(p) + " -o " + Q(dir_ + "/out.mp4") + " --preset ultrafast");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto streams = Probe(dir_ + "/out.mp4");
  const Stream v = StreamOf(streams, "video"), a = StreamOf(streams, "audio");
  ASSERT_FALSE(v.empty());
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(Number(v, "width"), 64);
  EXPECT_EQ(Number(v, "height"), 48);
  EXPECT_EQ(v.at("r_frame_rate"), "25/1");
  EXPECT_EQ(Number(v, "nb_read_frames"), 50);
  EXPECT_NEAR(Number(v, "duration"), 2.0, 0.001);
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(Number(a, "sample_rate"), 44100);
  EXPECT_EQ(Number(a, "channels"), 2);
  EXPECT_NEAR(Number(a, "duration"), Number(v, "duration"), 0.04);  // within one frame
}

// A frame lasts 40 ms at 25 fps and the end of a trim is exclusive: 400 to 800 ms gives frames 10
// to 19, 0 to 200 ms gives 0 to 4, and 1000 ms to the end gives 25 to 29.
TEST_F(SeixTool, AnEditRendersExactlyTheExpectedFrames) {
  const std::string p = Project("p.seix", "mode='1' width='64' height='48' fps='25'",
                                "<item source='media/a.mkv' trim_start='400' trim_end='800'/>\n"
                                "<item source='media/a.mkv' trim_start='0' trim_end='200'/>\n"
                                "<item source='media/a.mkv' trim_start='1000'/>\n");
  // Y4M stores plain pictures, so no lossy encoder alters the grey levels read below.
  const Result r = Seix("render " + Q(p) + " -o " + Q(dir_ + "/out.y4m"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int> indexes;
  // Turns the grey level back into a frame index: luma 86 gives (86 - 16) / 7 = 10. The steps of 7
  // leave room for an error of up to 3 levels.
  for (int y : LumaOfY4m(dir_ + "/out.y4m")) indexes.push_back(static_cast<int>(std::lround((y - 16) / 7.0)));
  std::vector<int> expected;
  for (int i = 10; i < 20; ++i) expected.push_back(i);
  for (int i = 0; i < 5; ++i) expected.push_back(i);
  for (int i = 25; i < 30; ++i) expected.push_back(i);
  EXPECT_EQ(indexes, expected);
}

// The frames the tool says it encoded, from its summary line.
long long EncodedFrames(const std::string& err) {
  // Finds the number in front of " frames: ". In "x 25 frames: " the search backwards stops at the
  // space before 25, and atoll stops reading at the space after it. Without a summary the result
  // is -1, which no real count can equal.
  const size_t at = err.find(" frames: ");
  if (at == std::string::npos) return -1;
  size_t from = err.rfind(' ', at - 1);
  return std::atoll(err.c_str() + from + 1);
}

// Every container holds what was encoded; the absolute counts are the
// business of the tests above.
TEST_F(SeixTool, WritesEveryKindOfOutput) {
  const std::string p = Project("p.seix", kAV, "<item source='media/a.mkv' trim_end='1000'/>\n");
  struct Case {
    const char* args;
    const char* file;
    bool video;
    bool audio;
  } cases[] = {
      {"-o out.mkv --preset ultrafast", "out.mkv", true, true},
      {"-o out.mov --crf 30", "out.mov", true, true},
      {"-o out.nut", "out.nut", true, true},
      {"-o out.y4m", "out.y4m", true, false},
      {"-o out.wav", "out.wav", false, true},
      {"-o out.webm", "out.webm", true, true},  // Opus takes 48000 Hz only: the 44100 Hz sound is resampled
      {"-o out.avi -f avi --vcodec mpeg4 --acodec pcm_s16le --video-bitrate 500k --size 32x24 --fps 10", "out.avi", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Runs inside the test's folder, because the project and output names in the cases are
    // relative.
    const Result r = Shell("cd " + Q(dir_) + " && " + Q(SEIX_TOOL_PATH) + " render p.seix " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto streams = Probe(dir_ + "/" + c.file);
    const Stream v = StreamOf(streams, "video"), a = StreamOf(streams, "audio");
    // Checks both directions: a stream the container should not have is as much a failure as one
    // that is absent.
    EXPECT_EQ(!v.empty(), c.video);
    EXPECT_EQ(!a.empty(), c.audio);
    if (c.video) {
      // Compares the file with what the tool reported, not with a fixed number, since the cases
      // encode at different frame rates.
      EXPECT_EQ(Number(v, "nb_read_frames"), EncodedFrames(r.err)) << r.err;
    }
    if (c.video && c.audio) {
      // The length of the sound comes from its packets and that of the picture from frames divided
      // by rate; they may differ by 0.04 s, one frame at 25 fps.
      EXPECT_NEAR(PacketSeconds(dir_ + "/" + c.file, "a"), Number(v, "nb_read_frames") / Number(v, "r_frame_rate"), 0.04);
    }
  }
  // The AVI case is the one that changes size and rate, and its file is still in the folder.
  const Stream small = StreamOf(Probe(dir_ + "/out.avi"), "video");
  EXPECT_EQ(Number(small, "width"), 32);
  EXPECT_EQ(small.at("r_frame_rate"), "10/1");
  // Per-frame hashes: one line per picture.
  Result r = Seix("render " + Q(p) + " -f framemd5 -o " + Q(dir_ + "/out.md5") + " --no-audio");
  ASSERT_EQ(r.status, 0) << r.err;
  int lines = 0;
  // In framemd5 output each packet's line starts with its stream index, and with --no-audio the
  // picture is stream 0. The header lines start with # and are not counted. The ++at steps past
  // each match so that the next search moves on.
  for (size_t at = 0; (at = ReadFile(dir_ + "/out.md5").find("\n0,", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, EncodedFrames(r.err));
  // Playing without writing leaves no file; NUT on standard output is readable.
  const size_t files = ListFolder(dir_).size();
  // The null format plays everything and writes nothing, so the number of folder entries must stay
  // the same.
  r = Seix("render " + Q(p) + " -f null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListFolder(dir_).size(), files);
  const long long played = EncodedFrames(r.err);
  // The output named - is standard output. -q keeps the tool quiet, so the expected count comes
  // from the null render above.
  r = Shell(Q(SEIX_TOOL_PATH) + " render " + Q(p) + " -q -o - | ffprobe -v error -count_frames -show_entries "
            "stream=nb_read_frames -select_streams v -of csv=p=0 -");
  EXPECT_EQ(r.status, 0) << r.err;
  // ffprobe could count the right number only if nothing but the NUT stream reached standard
  // output.
  EXPECT_EQ(r.out, std::to_string(played) + "\n");
}

// The render tells the host its items in advance, so each item's media is
// readied, and given the decoder of the item before, as that one ends; what
// it writes is what it writes without that.
TEST_F(SeixTool, ThePlayPlanChangesNothingRendered) {
  // The items cover jumps back and forward within h.mp4, a change to another file and the return
  // from it. Its keyframes are at most 10 frames apart, or 400 ms, so starts such as 200 and 280
  // ms may lie between two of them and need decoding from an earlier one.
  const std::string p = Project("p.seix", kAV,
                                "<item source='media/h.mp4' trim_start='0' trim_end='600'/>\n"
                                "<item source='media/h.mp4' trim_start='400' trim_end='1000' sound_scale='0.5'/>\n"
                                "<item source='media/h.mp4' trim_start='200' trim_end='1160'/>\n"
                                "<item source='media/b.mkv' trim_start='120' trim_end='800'/>\n"
                                "<item source='media/h.mp4' trim_start='280'/>\n");
  std::string hashes[2];
  // The first pass turns the relay off and the second keeps the default, so hashes[0] is the
  // reference.
  for (int relay = 0; relay < 2; ++relay) {
    const std::string out = dir_ + "/out" + std::to_string(relay) + ".md5";
    const Result r = Seix("render " + Q(p) + " -f framemd5 -o " + Q(out) + (relay ? "" : " --host-options relay=off"));
    ASSERT_EQ(r.status, 0) << r.err;
    hashes[relay] = ReadFile(out);
  }
  // Two empty or truncated files would also be equal, so the reference must first be shown to hold
  // real content.
  EXPECT_GT(hashes[0].size(), 1000u);
  EXPECT_EQ(hashes[1], hashes[0]);
}

// 600 ms and 400 ms add up to one second. The first item is stereo at 44100 Hz and also has
// pictures, so the render must convert its sound and leave the pictures out.
TEST_F(SeixTool, SoundOnlyProjectBecomesWav) {
  const std::string p = Project("p.seix", "mode='2' samplerate='22050' channels='1'",
                                "<item source='media/a.mkv' trim_end='600'/>\n<item source='media/tone.wav' trim_end='400'/>\n");
  const Result r = Seix("render " + Q(p) + " -o " + Q(dir_ + "/out.wav"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto streams = Probe(dir_ + "/out.wav");
  // A single stream means that no video was written.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(Number(streams[0], "sample_rate"), 22050);
  EXPECT_EQ(Number(streams[0], "channels"), 1);
  EXPECT_NEAR(Number(streams[0], "duration"), 1.0, 0.03);
}

// Sound only, the output holds exactly the movie's length in samples,
// rounded half up: whatever the items' own rates, trims and resampling
// leave at their joins and at the end.
TEST_F(SeixTool, SoundOnlyLastsExactlyTheMovieLength) {
  // samples is the movie's length in milliseconds times the rate, divided by 1000. The trimmed
  // items last 600 + 300 + 950 = 1850 ms, which at 44100 Hz is 81585 samples.
  struct Case {
    const char* name;
    const char* timeline;
    std::string items;
    int64_t samples;
  } cases[] = {
      {"one file at the output rate", "mode='2' samplerate='48000' channels='2' sampleformat='3'",
       "<item source='media/b.mkv'/>\n", 48000},
      // The last item is resampled: what the resampler holds at the end is
      // never delivered.
      {"the last item resampled", "mode='2' samplerate='48000' channels='2' sampleformat='3'",
       "<item source='media/b.mkv'/>\n<item source='media/tone.wav'/>\n", 3 * 48000},
      // Each trim end cuts the AAC sound at a whole sample, rounded down.
      {"trimmed items", "mode='2' samplerate='44100' channels='2'",
       "<item source='media/h.mp4' trim_start='100' trim_end='700'/>\n"
       "<item source='media/h.mp4' trim_start='130' trim_end='430'/>\n"
       "<item source='media/h.mp4' trim_start='50' trim_end='1000'/>\n",
       int64_t{1850} * 44100 / 1000},
      // 999 ms at 44.1 kHz: 44055.9 samples.
      {"a length of no whole sample", "mode='2' samplerate='44100' channels='1'",
       "<item source='media/a.mkv' trim_end='333'/>\n<item source='media/a.mkv' trim_start='333' trim_end='666'/>\n"
       "<item source='media/tone.wav' trim_end='333'/>\n",
       44056},
  };
  // Fifty short items of two rates, none a whole number of samples long:
  // what each join rounds must not add up.
  std::string many;
  // Adds up whole milliseconds, so the expected length is rounded once at the end and not at each
  // join.
  int64_t many_ms = 0;
  for (int i = 0; i < 50; ++i) {
    // Starts stay below 900 and lengths run from 21 to 37 ms, so an item ends at 936 ms at the
    // latest, inside both a.mkv (1200 ms) and tone.wav (2000 ms).
    const int start = (i * 37) % 900, length = 21 + (i * 13) % 17;
    many += std::string("<item source='media/") + (i % 2 == 0 ? "a.mkv" : "tone.wav") + "' trim_start='" +
            std::to_string(start) + "' trim_end='" + std::to_string(start + length) + "'/>\n";
    many_ms += length;
  }
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Adding 500 before the division rounds half up. The fifty lengths sum to 1454 ms, which is
  // 64121.4 samples, so 64121 are expected.
  all.push_back({"fifty short items", "mode='2' samplerate='44100' channels='2'", many, (many_ms * 44100 + 500) / 1000});
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const std::string p = Project("p.seix", c.timeline, c.items);
    const std::string out = dir_ + "/out.wav";
    // Removes the output of the case before, which would otherwise make this render refuse to
    // replace it.
    Shell("rm -f " + Q(out));
    const Result r = Seix("render " + Q(p) + " -o " + Q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto streams = Probe(out);
    ASSERT_EQ(streams.size(), 1u);
    // For WAV, duration_ts counts single samples, so the comparison is exact where the duration in
    // seconds would be rounded.
    EXPECT_EQ(static_cast<int64_t>(Number(streams[0], "duration_ts")), c.samples);
  }
}

// Scaled to the width of 64, the height of 48 becomes 38.4, which gives the 38 lines. That leaves
// 26 lines, 13 above the picture and 13 below.
TEST_F(SeixTool, OtherSizesAreFittedWithTheirAspectKept) {
  // 80x48 white into 64x64: a 64x38 picture between black bands.
  const std::string p = Project("p.seix", "mode='1' fps='25'", "<item source='media/b.mkv' trim_end='200'/>\n");
  const Result r = Seix("render " + Q(p) + " --size 64x64 -o " + Q(dir_ + "/out.y4m"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<int> top = LumaOfY4m(dir_ + "/out.y4m", 32, 2);
  const std::vector<int> middle = LumaOfY4m(dir_ + "/out.y4m", 32, 32);
  ASSERT_FALSE(top.empty());
  // Black has luma 16 in limited range video and white has 235, so the two limits tell band and
  // picture apart clearly.
  EXPECT_NEAR(top[0], 16, 2);
  EXPECT_GT(middle[0], 200);
}

TEST_F(SeixTool, RelativeMediaFollowTheProjectAndSavingKeepsThem) {
  const std::string p = Project("p.seix", kAV, "<item source='media/a.mkv' trim_end='400'/>\n");
  // Starts from the root folder, where media/a.mkv does not exist, so the render succeeds only if
  // the path is taken from the project's folder.
  Result r = Shell("cd / && " + Q(SEIX_TOOL_PATH) + " render " + Q(p) + " -f null");
  EXPECT_EQ(r.status, 0) << r.err;
  Shell("mkdir -p " + Q(dir_ + "/copy"));
  r = Seix("save " + Q(p) + " -o " + Q(dir_ + "/again.seix"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Saving must write the relative path back as it was, not the absolute one used to open the
  // file.
  EXPECT_NE(ReadFile(dir_ + "/again.seix").find("source=\"media/a.mkv\""), std::string::npos);
}

// The first item lasts 700 - 200 = 500 ms and b.mkv 1000 ms, hence the 1500 ms. The effect, its
// parameter and the fade must also come through from the project.
TEST_F(SeixTool, InfoJsonDescribesMovieAndItems) {
  const std::string p = Project("p.seix", kAV,
                                "<item source='media/a.mkv' trim_start='200' trim_end='700' audio_fadein='100'>"
                                "<video_effects><effect name='Blur' duration='300'><param name='r' value='2'/></effect>"
                                "</video_effects></item>\n"
                                "<item source='media/missing.mkv'/>\n<item source='media/b.mkv'/>\n");
  const Result r = Seix("info --json " + Q(p));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& j = r.out;
  // These are plain text searches over the whole output: they show that a field occurs, not which
  // item it belongs to. The frame rate is a fraction, 25025 / 1001 = 25.
  for (const char* field : {"\"duration_ms\": 1500", "\"kind\": \"video\"", "\"kind\": \"audio\"", "\"width\": 64",
                            "\"frame_rate\": {", "\"rate\": 25025", "\"scale\": 1001", "\"sample_rate\": 44100",
                            "\"channels\": 2", "\"duration_seconds\": 1.5", "\"trim_start\": 200", "\"trim_end\": 700",
                            "\"length\": 500", "\"usable\": false", "\"start\": 500", "\"name\": \"Blur\"",
                            "\"r\": \"2\"", "\"audio_fadein\": 100"}) {
    SCOPED_TRACE(field);
    EXPECT_NE(j.find(field), std::string::npos) << j;
  }
  // The third item starts where the first ends: the missing one takes no time.
  const size_t third = j.find("\"index\": 2");
  ASSERT_NE(third, std::string::npos);
  // Searches from the third item onwards, since an earlier entry could also contain this start.
  // Indexes count from 0, so the third item has index 2.
  EXPECT_NE(j.find("\"start\": 500", third), std::string::npos);
}

// Each project has one kind of mistake, and the message must name it. The exit status is 0 for a
// project without problems, 1 when problems were found and 2 when the project file does not exist.
TEST_F(SeixTool, CheckFindsEachKindOfProblem) {
  struct Case {
    const char* name;
    std::string text;
    int status;
    const char* expected;
  } cases[] = {
      {"clean", "<seix><timeline mode='0'><item source='media/a.mkv' trim_end='500'/></timeline></seix>", 0, "no problems"},
      {"xml", "<seix><timeline>\n<item source='x'>\n</timeline></seix>", 1, "p.seix:3:"},
      {"element", "<seix><timeline><itme source='media/a.mkv'/></timeline></seix>", 1, "did you mean <item>"},
      {"attribute", "<seix><timeline><item source='media/a.mkv' trim_strat='5'/></timeline></seix>", 1,
       "did you mean trim_start"},
      {"value", "<seix><timeline fps='fast'><item source='media/a.mkv'/></timeline></seix>", 1, "is not a number"},
      {"missing", "<seix><timeline><item source='media/none.mkv'/></timeline></seix>", 1, "'media/none.mkv' is missing"},
      {"stream", "<seix><timeline mode='2'><item source='media/silent.mkv'/></timeline></seix>", 1, "no audio stream"},
      {"trim", "<seix><timeline><item source='media/a.mkv' trim_start='100' trim_end='5000'/></timeline></seix>", 1,
       "past the end of its media"},
      {"effect", "<seix><timeline><item source='media/a.mkv'><video_effects><effect name='NoSuchEffect'/>"
                 "</video_effects></item></timeline></seix>", 1, "knows no effect 'NoSuchEffect'"},
      {"root", "<project/>", 1, "not <seix>"},
      {"font", "<seix><timeline><item source='media/a.mkv'><watermarks><watermark source='' "
               "text='&lt;font face=\"fonts/none.ttf\"&gt;Hi&lt;/font&gt;'/></watermarks></item></timeline></seix>", 1,
       "watermark 0: font fonts/none.ttf cannot be used (no such file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ + "/p.seix", c.text);
    // Runs beside the project, so the messages can be compared with short relative paths.
    const Result r = Shell("cd " + Q(dir_) + " && " + Q(SEIX_TOOL_PATH) + " check p.seix");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out << r.err;
  }
  // All at once, each with its place.
  WriteFile(dir_ + "/p.seix", "<seix><timeline>\n<item source='media/none.mkv' trim_strat='1'/>\n<itme/>\n</timeline></seix>");
  Result r = Seix("check " + Q(dir_ + "/p.seix"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(":2:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(":3:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is missing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 problems"), std::string::npos) << r.out;
  r = Seix("check " + Q(dir_ + "/nothing-here.seix"));
  EXPECT_EQ(r.status, 2);
}

// Builds a project with one command after another, each reading what the last one saved. The order
// matters, because item numbers shift as items are added and removed.
TEST_F(SeixTool, EditCommandsBuildAProjectThatLoadsBack) {
  const std::string p = dir_ + "/e.seix";
  // For commands that must succeed; a failure is reported with its arguments and the test goes on.
  // The rm with a bad index below calls Shell directly because it has to fail.
  auto run = [&](const std::string& args) {
    const Result r = Shell("cd " + Q(dir_) + " && " + Q(SEIX_TOOL_PATH) + " " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return r;
  };
  run("new e.seix --mode 0 --size 64x48 --fps 25 --rate 44100 --channels 2");
  // In an effect, @100,500 means start and duration, and key=value pairs follow after colons. The
  // crop is given as left, top, right and bottom, and --fade as fade-in and fade-out, as the
  // fields checked below show.
  run("add e.seix media/a.mkv --trim 100:900 --crop 2:4:6:8 --volume 0.5 --fade 200:300 "
      "--effect 'gblur@100,500:sigma=3:steps=1' --watermark 'media/logo.png:x=4:y=6:width=16:height=16' "
      "--watermark-effect 'fade@0,400:alpha=1' --replace-audio media/tone.wav --replace-audio-loop");
  // Inserted at position 0, this item moves a.mkv to index 1. Nothing stands before the first
  // colon, so the watermark has text and no picture source, and the colon inside the text must
  // survive.
  run("add e.seix media/b.mkv --at 0 --watermark ':text=Hello: world'");
  // Index 1 is now a.mkv. Its trim end goes from 900 to 800, while the start of 100 must stay.
  run("set e.seix --item 1 --deinterlace 1 --trim-end 800");
  run("add e.seix media/silent.mkv");
  // silent.mkv was added at the end as item 2, so b.mkv and a.mkv remain.
  run("rm e.seix --item 2");
  // Only items 0 and 1 are left, so index 7 must be refused.
  EXPECT_NE(Shell("cd " + Q(dir_) + " && " + Q(SEIX_TOOL_PATH) + " rm e.seix --item 7").status, 0);

  const Result r = run("list --json e.seix");
  const std::string& j = r.out;
  for (const char* field : {"\"mode\": 0", "\"width\": 64", "\"fps\": 25", "\"samplerate\": 44100",
                            "\"source\": \"media/b.mkv\"", "\"source\": \"media/a.mkv\"", "\"trim_start\": 100",
                            "\"trim_end\": 800", "\"left\": 2", "\"top\": 4", "\"right\": 6", "\"bottom\": 8",
                            "\"volume\": 0.5", "\"deinterlace\": 1", "\"audio_fadein\": 200", "\"audio_fadeout\": 300",
                            "\"replace_audio_source\": \"media/tone.wav\"", "\"replace_audio_loop\": true",
                            "\"effects\": 1"}) {
    SCOPED_TRACE(field);
    EXPECT_NE(j.find(field), std::string::npos) << j;
  }
  // Shows that rm took away the item it was given and not one of the others.
  EXPECT_EQ(j.find("silent.mkv"), std::string::npos);
  // list gives only the number of effects, so their parameters and the watermark details are read
  // from info.
  const Result info = run("info --json e.seix");
  for (const char* field : {"\"name\": \"gblur\"", "\"sigma\": \"3\"", "\"start\": 100", "\"duration\": 500",
                            "\"text\": \"Hello: world\"", "\"x\": 4", "\"y\": 6", "\"name\": \"fade\"",
                            "\"alpha\": \"1\""}) {
    SCOPED_TRACE(field);
    EXPECT_NE(info.out.find(field), std::string::npos) << info.out;
  }
}

TEST_F(SeixTool, AnInterruptedRenderLeavesNoOutput) {
  // Long and large enough to be caught while encoding.
  std::string items;
  // 40 x 1.2 s make 48 s of movie, enlarged to 640x480 and encoded with a very slow preset.
  for (int i = 0; i < 40; ++i) items += "<item source='media/a.mkv'/>\n";
  const std::string p = Project("p.seix", "mode='0' width='640' height='480' fps='25' samplerate='44100' channels='2'", items);
  const std::string out = dir_ + "/out.mp4";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string null = "/dev/null";
    freopen(null.c_str(), "w", stderr);
    // Started directly and not through Shell, so that child is the pid of seix itself and the
    // signal reaches it instead of a shell.
    execl(SEIX_TOOL_PATH, "seix", "render", p.c_str(), "-o", out.c_str(), "--preset", "veryslow", static_cast<char*>(nullptr));
    _exit(127);
  }
  bool started = false;
  // Waits up to 300 x 20 ms = 6 s for the hidden temporary file, whose appearance shows that the
  // render has begun writing. A signal sent sooner would not test the clean-up.
  for (int i = 0; i < 300 && !started; ++i) {
    for (const std::string& n : ListFolder(dir_)) started = started || n.find(".out.mp4.part") == 0;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only an EXPECT, so that even on failure the child is still signalled and waited for below.
  EXPECT_TRUE(started);
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  // The tool must catch the signal, clean up and exit by itself with 128 + 2 = 130. Being killed
  // by the signal would make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
  // Looks for the name anywhere in an entry, which covers the temporary file as well as the final
  // one.
  for (const std::string& n : ListFolder(dir_)) EXPECT_EQ(n.find("out.mp4"), std::string::npos) << n;
  EXPECT_FALSE(Exists(out));
}

TEST_F(SeixTool, FailuresSayWhatAndWhy) {
  const std::string p = Project("p.seix", kAV, "<item source='media/a.mkv'/>\n");
  WriteFile(dir_ + "/notxml.seix", "<seix><timeline>\n</seix>");
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {"render " + Q(dir_ + "/none.seix") + " -f null", "no project file "},
      {"render " + Q(dir_ + "/notxml.seix") + " -f null", "is not a seix project: XML error at line 2"},
      {"render " + Q(dir_ + "/media/a.mkv") + " -f null", "is not a seix project"},
      {"render " + Q(p) + " -o " + Q(dir_ + "/x.unknownext"), "cannot tell the container"},
      {"render " + Q(p) + " -o " + Q(dir_ + "/x.mp4") + " --vcodec nosuchcodec", "no encoder named 'nosuchcodec'"},
      {"render " + Q(p) + " --bogus", "unknown option --bogus"},
      {"render " + Q(p), "needs -o OUT (or -f null"},
      {"render " + Q(p) + " " + Q(dir_ + "/x.mp4"), "the output is given with -o: seix render "},
      {"render " + Q(dir_ + "/x.mp4") + " " + Q(p), "the project comes first: seix render "},
      {"render " + Q(p) + " -o " + Q(dir_ + "/nodir/x.mp4"), "the folder " + dir_ + "/nodir does not exist"},
      {"set " + Q(p) + " --fps 500", "SetFrameRate: Bad frame rate"},
      {"info " + Q(p) + " --module /nonexistent.so", "cannot load the importer module"},
      // Fails on an encoder's thread, while the other goes on.
      {"render " + Q(p) + " -o - >/dev/full", "No space left on device"},
  };
  // Each command must fail with a message a user can act on. The case with /dev/full opens its
  // output normally and fails only when writing, with the system's own error text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Seix(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // Codes and places of the raising code are for --verbose only.
    EXPECT_EQ(r.err.find("(code "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SimpleEditImporter:"), std::string::npos) << r.err;
  }
  // Several of the cases name this file, and none of them may leave it behind.
  EXPECT_FALSE(Exists(dir_ + "/x.mp4"));
  // The same failure as in the table, now with the code and place that --verbose adds to the
  // message.
  const Result verbose = Seix("set " + Q(p) + " --fps 500 --verbose");
  EXPECT_NE(verbose.err.find("Bad frame rate (code 10021010, SimpleEditImporter:"), std::string::npos) << verbose.err;
}

// Position 0 means that the help goes to standard output and begins with the usage line of that
// very command. The --module option must be listed for each of them.
TEST_F(SeixTool, HelpDocumentsEachCommand) {
  for (const char* command : {"render", "info", "check", "thumbs", "new", "add", "set", "rm", "list", "save"}) {
    SCOPED_TRACE(command);
    const Result r = Seix(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(std::string("Usage: seix ") + command), 0u) << r.out;
    EXPECT_NE(r.out.find("--module PATH"), std::string::npos);
  }
  EXPECT_EQ(Seix("--help").status, 0);
}

// Three items in two columns fill two rows. Each cell is the picture plus 4 pixels, with 4 more at
// the edge, so the sheet is 2 x 68 + 4 = 140 wide and 2 x 52 + 4 = 108 high.
TEST_F(SeixTool, ThumbsDrawsOnePicturePerItem) {
  const std::string p = Project("p.seix", kAV, "<item source='media/a.mkv'/>\n<item source='media/b.mkv'/>\n<item source='media/a.mkv'/>\n");
  Result r = Seix("thumbs " + Q(p) + " -o " + Q(dir_ + "/sheet.png") + " --width 64 --columns 2");
  ASSERT_EQ(r.status, 0) << r.err;
  Stream s = StreamOf(Probe(dir_ + "/sheet.png"), "video");
  EXPECT_EQ(s.at("codec_name"), "png");
  EXPECT_EQ(Number(s, "width"), 2 * (64 + 4) + 4);
  EXPECT_EQ(Number(s, "height"), 2 * (48 + 4) + 4);
  // The movie lasts 1.2 + 1.0 + 1.2 = 3.4 s, so pictures fall at 0, 0.5 and so on up to 3.0, seven
  // in all. The sheet is only as wide as these seven, though eight columns are allowed.
  r = Seix("thumbs " + Q(p) + " -o " + Q(dir_ + "/every.png") + " --width 64 --columns 8 --every 0.5");
  ASSERT_EQ(r.status, 0) << r.err;
  s = StreamOf(Probe(dir_ + "/every.png"), "video");
  EXPECT_EQ(Number(s, "width"), 7 * (64 + 4) + 4);  // 3.4 s in steps of 0.5 s
}

}  // namespace
}  // namespace seixtest
