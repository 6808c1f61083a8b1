// The tool as a careful user expects it: paths, outputs, times and names as
// people write them, typos, encoder options, titles and the reports each
// command gives. Media made with ffmpeg, results read back with ffprobe and
// the tool's own JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/tools/ToolHarness.h"

namespace seixtest {
namespace {

using nlohmann::json;

// Each test works on its own copy of the media. SetUpTestSuite makes the files once under the
// shared root_, and SetUp copies them into dir_, a folder named after the running test. A test may
// therefore move, link or try to overwrite its media without changing what the next one finds.
class SeixUsage : public ::testing::Test {
 protected:
  // The check on root_ comes before the first command, because with an empty root the media path
  // would become /media/ at the top of the file system. The sources last one second and use
  // lossless codecs, so expected lengths and pixel values can be written down exactly.
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    ASSERT_FALSE(root_.empty());
    const std::string m = root_ + "/media/";
    Shell("mkdir -p " + Q(m));
    // One second at 25 fps gives 25 frames, the number the key frame counts in
    // EncoderOptionsReachTheEncoders rest on.
    Ffmpeg("-f lavfi -i color=c=gray:s=64x48:r=25:d=1 -f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:v ffv1 "
           "-pix_fmt yuv420p -c:a pcm_s16le " + Q(m + "a.mkv"));
    Ffmpeg("-f lavfi -i color=c=black:s=160x120:r=25:d=1 -c:v ffv1 -pix_fmt yuv420p " + Q(m + "black.mkv"));
    // This file serves two ends: it is a valid replacement sound, and as an item of its own it has
    // no video stream, which makes it the item that cannot play in mode 0.
    Ffmpeg("-f lavfi -i sine=f=220:r=44100:d=1 -ac 2 -c:a pcm_s16le " + Q(m + "tone.wav"));
    Ffmpeg("-f lavfi -i color=c=red:s=16x16:d=1 -frames:v 1 " + Q(m + "logo.png"));
  }
  static void TearDownTestSuite() { Shell("rm -rf " + Q(root_)); }

  void SetUp() override {
    dir_ = root_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Shell("mkdir -p " + Q(dir_) + " && cp -r " + Q(root_ + "/media") + " " + Q(dir_ + "/media"));
  }

  // seix run in this test's folder.
  Result Here(const std::string& args) const { return Shell("cd " + Q(dir_) + " && " + Q(SEIX_TOOL_PATH) + " " + args); }

  // Writes the XML directly instead of going through the tool, so a test can set up states such as
  // a reversed trim or missing media. Items are pasted in as they stand: markup inside an
  // attribute must already be escaped by the caller. A second call with the same name replaces the
  // project.
  std::string Project(const std::string& name, const std::string& timeline, const std::string& items) const {
    WriteFile(dir_ + "/" + name, "<seix>\n<timeline " + timeline + ">\n" + items + "</timeline>\n</seix>\n");
    return dir_ + "/" + name;
  }

  // A failed command is recorded without ending the test, and the empty object returned then makes
  // lookups by JSON pointer fall back to null. The caller's comparisons fail one by one instead of
  // the parser throwing on empty output.
  json Info(const std::string& project) const {
    const Result r = Here("info --json " + Q(project));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out) : json::object();
  }

  // Static because the suite-level setup and teardown have no test object to work on, while dir_
  // belongs to the single test that SetUp prepares.
  static std::string root_;
  std::string dir_;
};
std::string SeixUsage::root_;

// Size, frame rate, sample rate and channels are those of a.mkv, so a project with these
// attributes needs no conversion of that file. No pix_fmt is given, which the list report later
// shows as "pixel format as delivered".
const char kAV[] = "mode='0' width='64' height='48' fps='25' samplerate='44100' channels='2'";

// Run from the folder above the project, every path on the command line is
// taken from there and stored as the project's folder sees it.
TEST_F(SeixUsage, PathsGivenFromElsewhereAreStoredFromTheProjectsFolder) {
  // Moving the media below q makes the two points of view differ: the shell sees q/media/a.mkv,
  // the project in q sees media/a.mkv. A path stored as typed would then fail the comparisons
  // below.
  Shell("mkdir -p " + Q(dir_ + "/q/fonts") + " && mv " + Q(dir_ + "/media") + " " + Q(dir_ + "/q/media") +
        " && cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf " + Q(dir_ + "/q/fonts/mono.ttf"));
  // The commands build on one another, so the first failure ends the test. Item 1 starts as
  // black.mkv and gets its source swapped by set, and the last command has no --item and so
  // addresses the timeline's own replacement sound. The path with ./ and .. must end up as plain
  // media/tone.wav.
  for (const std::string& args :
       {std::string("new q/f.seix --size 64x48 --fps 25 --rate 44100 --channels 2"),
        std::string("add q/f.seix q/media/a.mkv --replace-audio q/media/tone.wav --watermark 'q/media/logo.png:x=2' "
                    "--watermark ':font=q/fonts/mono.ttf:text=Hi'"),
        std::string("add q/f.seix q/media/black.mkv"),
        std::string("set q/f.seix --item 1 --source q/media/a.mkv --replace-audio ./q/media/../media/tone.wav"),
        std::string("set q/f.seix --replace-audio q/media/tone.wav")}) {
    const Result r = Here(args);
    ASSERT_EQ(r.status, 0) << args << ": " << r.err;
  }
  const json info = Info(dir_ + "/q/f.seix");
  const struct {
    const char* pointer;
    json expected;
  } cases[] = {
      {"/items/0/source", "media/a.mkv"},
      {"/items/0/replace_audio_source", "media/tone.wav"},
      {"/items/0/replace_audio_failed", false},
      {"/items/0/watermarks/0/source", "media/logo.png"},
      {"/items/0/watermarks/1/text", "<font face=\"fonts/mono.ttf\">Hi</font>"},
      {"/items/1/source", "media/a.mkv"},
      {"/items/1/replace_audio_source", "media/tone.wav"},
      {"/output/replace_audio_source", "media/tone.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    // The default of a null value turns a field that is absent into a mismatch with a readable
    // trace, where direct access would throw or assert.
    EXPECT_EQ(info.value(json::json_pointer(c.pointer), json()), c.expected);
  }
}

TEST_F(SeixUsage, OutputsNeverReplaceTheProjectOrTheFilesItUses) {
  Project("p.seix", kAV,
          "<item source='media/a.mkv' replace_audio_source='media/tone.wav'>"
          "<watermarks><watermark source='media/logo.png'/></watermarks></item>\n");
  // The same files get second names. The symbolic link can be resolved to its target, but a hard
  // link has no target to follow: hard.png and media/logo.png are equal names of one file, so
  // comparing paths is not enough to recognise it.
  Shell("cd " + Q(dir_) + " && ln -s media/a.mkv link.mkv && ln media/logo.png hard.png");
  // The file named by kept is the one that must stay unchanged, which is not always the path in
  // args: writing to link.mkv would destroy media/a.mkv. Every command carries -y, so the refusal
  // cannot come from the ordinary rule about existing outputs, and role checks the reason given.
  struct Case {
    const char* args;
    const char* kept;
    const char* role;
  } cases[] = {
      {"render p.seix -o p.seix -f mp4 -y", "p.seix", "the project"},
      {"render p.seix -o media/a.mkv -y", "media/a.mkv", "the media of item 0"},
      {"render p.seix -o ./media/../media/tone.wav -y", "media/tone.wav", "item 0's replacement sound"},
      {"render p.seix -o link.mkv -y", "media/a.mkv", "the media of item 0"},
      {"render p.seix -o hard.png -f mp4 -y", "media/logo.png", "watermark 0 of item 0"},
      {"thumbs p.seix -o media/logo.png -y", "media/logo.png", "watermark 0 of item 0"},
      {"save p.seix -o p.seix -y", "p.seix", "the project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string before = ReadFile(dir_ + "/" + c.kept);
    const Result r = Here(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(std::string("it is ") + c.role), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ + "/" + c.kept), before);
  }

  // An existing output is replaced only with -y, by every command that writes one.
  struct Writer {
    const char* args;
    const char* out;
  } writers[] = {
      {"render p.seix -o out.mp4 --preset ultrafast", "out.mp4"},
      {"render p.seix -f framemd5 -o out.md5", "out.md5"},
      {"thumbs p.seix -o out.png", "out.png"},
      {"save p.seix -o out.seix", "out.seix"},
      {"new out2.seix", "out2.seix"},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.args);
    // The marker text makes the existing output recognisable: it must survive the first run byte
    // for byte and be gone after the same command with -y. This also covers out2.seix, which new
    // would otherwise create afresh.
    WriteFile(dir_ + "/" + w.out, "precious");
    Result r = Here(w.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("exists; give -y (--overwrite) to replace it"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ + "/" + w.out), "precious");
    r = Here(std::string(w.args) + " -y");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFile(dir_ + "/" + w.out), "precious");
  }
  // Checked after refused and successful commands alike, so neither way of ending may leave a name
  // with this mark in the test folder.
  for (const std::string& n : ListFolder(dir_)) EXPECT_EQ(n.find(".part-"), std::string::npos) << n;
}

// A render stands for the whole timeline it describes. By default what check
// finds stops it before anything is written; told to keep going, one that
// plays nothing still fails and leaves nothing behind, and one that plays
// less than it describes says how much it delivered.
TEST_F(SeixUsage, RendersThatDeliverLessThanTheyDescribeFail) {
  // Each project is rendered twice per output. refused is the message expected by default, kept
  // the one expected with --keep-going, and kept_writes tells whether that second run may succeed
  // and leave a file. In the mixed case a.mkv plays its second and tone.wav does not, hence
  // 00:00:01.000 of 00:00:02.000.
  struct Case {
    const char* name;
    const char* items;
    const char* refused;   // by default
    const char* kept;      // with --keep-going
    bool kept_writes;
  } cases[] = {
      {"empty", "", "the timeline has no items: a render would have nothing to play", "plays nothing: it has no items",
       false},
      {"all missing", "<item source='media/none.mkv'/><item source='media/gone.mkv'/>\n",
       "item 1: media 'media/gone.mkv' is missing", "plays nothing: none of its 2 items can be played", false},
      {"reversed trim", "<item source='media/a.mkv' trim_start='800' trim_end='200'/>\n",
       "trim_end 200 is not after trim_start 800", "the render delivered 00:00:00.000 of the 00:00:01.000", false},
      // The sound-only item counts in the description, yet cannot play in mode 0.
      {"mixed", "<item source='media/a.mkv'/><item source='media/tone.wav'/>\n",
       "has no video stream, which mode 0 needs", "the render delivered 00:00:01.000 of the 00:00:02.000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = Project("p.seix", kAV, c.items);
    // The last output writes no file at all, so the verdict has to come from what was played and
    // not from the size or presence of a result.
    for (const char* output : {"-o out.mp4", "-o out.y4m", "-f null"}) {
      SCOPED_TRACE(output);
      Result r = Here("render p.seix --preset ultrafast " + std::string(output));
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
      // Looks for the text anywhere in a name, so a temporary file whose name merely contains the
      // output's name is caught too.
      for (const std::string& n : ListFolder(dir_)) EXPECT_EQ(n.find("out."), std::string::npos) << n;
      r = Here("render p.seix --keep-going --preset ultrafast " + std::string(output));
      EXPECT_EQ(r.status == 0, c.kept_writes) << r.err;
      EXPECT_NE(r.err.find(c.kept), std::string::npos) << r.err;
      for (const std::string& n : ListFolder(dir_)) {
        if (n.find("out.") != 0) continue;
        EXPECT_TRUE(c.kept_writes) << n;
        // The file has to go before the next output is tried. In the mixed case out.mp4 would
        // otherwise still be there when the default run for out.y4m checks that no name contains
        // "out.", and that check would fail for the wrong reason.
        std::remove((dir_ + "/" + n).c_str());
      }
    }
  }
  // A contact sheet of the mixed project shows what plays and says what does not.
  Project("p.seix", kAV, "<item source='media/a.mkv'/><item source='media/tone.wav'/>\n");
  // Two items of one second, sampled every 500 ms, give pictures at 0, 0.5, 1.0 and 1.5 seconds.
  // The last two fall in the sound-only item, and the command still succeeds because it only warns
  // about them.
  const Result r = Here("thumbs p.seix -o sheet.png --every 500ms");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the timeline plays no picture at 0:01.0"), std::string::npos) << r.err;
  // Four columns of 240 pixels with 4 pixels each, plus 4 more, make 980. The width shows that
  // moments without a picture keep their place in the sheet instead of being dropped.
  EXPECT_EQ(Number(StreamOf(Probe(dir_ + "/sheet.png"), "video"), "width"), 4 * (240 + 4) + 4);
}

TEST_F(SeixUsage, TimesRatesAndFormatNamesAsPeopleWriteThem) {
  // The steps edit one project in turn, so each relies on those before it and a failure stops the
  // test. The trim 0.2s:00:00:01.000 has many colons but splits in one way only, after 0.2s, since
  // a time with a unit cannot go on with a colon.
  struct Step {
    const char* args;
    const char* says;  // on standard output
  } steps[] = {
      {"new p.seix --fps 30000/1001 --pix-fmt yuv420p --sample-format s16 --size 64x48",
       "created p.seix: mode 0 (video and audio); video 64x48, yuv420p, 29.97 (30000/1001) fps"},
      {"add p.seix media/a.mkv --trim 0.2s:00:00:01.000 --fade 100ms:0.25 --effect 'hflip@0.5s,250ms' "
       "--watermark 'media/logo.png:start=0.1s:duration=1s:offset=50ms:xAlign=right:yAlign=top'",
       "item 0: media/a.mkv, trim 0.2s..1s, fade in 0.1s, out 0.25s, effect hflip, watermark media/logo.png"},
      {"add p.seix media/a.mkv --trim 0:00.5..end --fade-in 0.25s", "item 1: media/a.mkv, trim 0.5s..end"},
      {"set p.seix --item 1 --trim-end 00:00:00.9", "item 1: trim 0.5s..0.9s"},
      {"set p.seix --sample-format flt --rate 48000", "timeline: mode 0 (video and audio); video 64x48, yuv420p, "
                                                      "29.97 (30000/1001) fps; audio 48000 Hz"},
      {"set p.seix --pix-fmt 5 --fps 29.97", "video 64x48, yuv444p, 29.97 (30000/1001) fps"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    const Result r = Here(s.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(s.says), std::string::npos) << r.out;
  }
  const json info = Info(dir_ + "/p.seix");
  // Times are stored in milliseconds whatever way they were written: 0.2s is 200 and 00:00:00.9 is
  // 900. Values changed by a later step show the last one, so sampleformat is the code for flt and
  // not for s16, and item 1 keeps its trim_start of 500 after only its end was set.
  const struct {
    const char* pointer;
    json expected;
  } fields[] = {
      {"/output/pix_fmt", 5},
      {"/output/sampleformat", 9},
      {"/items/0/trim_start", 200},
      {"/items/0/trim_end", 1000},
      {"/items/0/audio_fadein", 100},
      {"/items/0/audio_fadeout", 250},
      {"/items/0/effects/0/start", 500},
      {"/items/0/effects/0/duration", 250},
      {"/items/0/watermarks/0/start", 100},
      {"/items/0/watermarks/0/duration", 1000},
      {"/items/0/watermarks/0/watermark_item_offset", 50},
      {"/items/0/watermarks/0/xAlign", 3},
      {"/items/0/watermarks/0/yAlign", 0},
      {"/items/1/trim_start", 500},
      {"/items/1/trim_end", 900},
      {"/items/1/audio_fadein", 250},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.pointer);
    EXPECT_EQ(info.value(json::json_pointer(f.pointer), json()), f.expected);
  }
  // The last step gave --fps 29.97, which is about 0.00003 away from 30000/1001. That is outside
  // the tolerance of 0.00001, so the check passes only if the rounded spelling was turned into the
  // exact fraction.
  EXPECT_NEAR(info["output"]["fps"].get<double>(), 30000.0 / 1001, 1e-5);  // the file keeps six decimals

  // Each of these must end with status 2. The trim 1:30:45 could mean 1 to 30:45 or 1:30 to 45, so
  // it is refused rather than guessed. The steps above leave 0.8 s and 0.4 s of items, so --every
  // 1ms would ask for about 1200 pictures.
  struct Refusal {
    const char* args;
    const char* says;
  } refusals[] = {
      {"set p.seix --pix-fmt nosuch", "--pix-fmt: the framework has no code for 'nosuch'; names: yuv420p "},
      {"set p.seix --sample-format s24", "--sample-format wants one of u8 s8 s16"},
      {"set p.seix --item 0 --trim 1x:2", "--trim wants START:END or START..END"},
      {"set p.seix --item 0 --trim 1:30:45", "--trim wants START:END or START..END"},  // two ways to split
      {"set p.seix --item 0 --fade-in soon", "--fade-in: 'soon' is not a time (HH:MM:SS.mmm"},
      {"set p.seix --fps fast", "--fps wants a frame rate such as 25, 29.97 or 30000/1001"},
      {"thumbs p.seix -o s.png --every 5", "--every 5 reads as 5 ms (a bare integer is milliseconds); write 5s"},
      {"thumbs p.seix -o s.png --every 1ms", "would draw "},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args);
    const Result result = Here(r.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(r.says), std::string::npos) << result.err;
  }
  // The rule is stated where times are taken.
  for (const char* command : {"add", "set", "thumbs"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(Here(std::string(command) + " --help").out.find("500ms, or a bare integer (milliseconds)"), std::string::npos);
  }
}

TEST_F(SeixUsage, TyposGetTheNearestName) {
  Project("p.seix", kAV, "<item source='media/a.mkv'/>\n");
  // Besides misspelt words the table covers a long option with a single dash, swapped letters and
  // wrong capitals in a watermark key. In the -fade=1:2 case the suggestion must carry the value
  // along, so that it can be typed as shown.
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"rendr p.seix", "unknown command 'rendr'; did you mean 'render'?"},
      {"lsit p.seix", "did you mean 'list'?"},
      {"add p.seix media/a.mkv --fadein 3", "unknown option --fadein; did you mean --fade-in?"},
      {"add p.seix media/a.mkv -trim 1:2", "unknown option -trim; did you mean --trim?"},
      {"render p.seix -output x.mp4", "unknown option -output; did you mean --output?"},
      {"render p.seix -o x.mp4 --presett fast", "did you mean --preset?"},
      {"set p.seix --item 0 -fade=1:2", "did you mean --fade=1:2?"},
      {"--hlep", "unknown command '--hlep'; did you mean '--help'?"},
      {"add p.seix media/a.mkv --watermark ':fontsiz=30:text=hi'", "unknown key 'fontsiz'; did you mean 'fontsize'?"},
      {"add p.seix media/a.mkv --watermark 'media/logo.png:Xalign=right'", "did you mean 'xAlign'?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Here(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Two of the cases name x.mp4 as output; a wrong option has to stop the render before the file
  // is created.
  EXPECT_FALSE(Exists(dir_ + "/x.mp4"));
}

// ffprobe prints one set of flags per packet and marks key packets with K, so counting that letter
// counts key frames. Empty output gives 0.
int KeyFrames(const std::string& file) {
  const Result r = Shell("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + Q(file));
  int n = 0;
  for (size_t at = 0; (at = r.out.find('K', at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST_F(SeixUsage, EncoderOptionsReachTheEncoders) {
  Project("p.seix", kAV, "<item source='media/a.mkv'/>\n");
  Result r = Here("render p.seix -o out.mp4 --preset ultrafast --vopt g=5 --aopt b=32k");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(KeyFrames(dir_ + "/out.mp4"), 5);  // 25 frames, a key frame at least every 5
  // The encoder only approximates the rate it is asked for, and one second is short for an
  // average, so anything from 24000 to 40000 is accepted.
  EXPECT_NEAR(Number(StreamOf(Probe(dir_ + "/out.mp4"), "audio"), "bit_rate"), 32000, 8000);
  r = Here("render p.seix -o plain.mp4 --preset ultrafast");
  ASSERT_EQ(r.status, 0) << r.err;
  // This is the control for the run above: without g=5 the 25 frames hold a single key frame, so
  // the five or more found there are due to the option.
  EXPECT_EQ(KeyFrames(dir_ + "/plain.mp4"), 1);

  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"--vopt nosuch=1", "--vopt nosuch: the libx264 encoder has no option 'nosuch'"},
      {"--vopt presett=fast", "did you mean 'preset'?"},
      {"--aopt nosuch=1", "--aopt nosuch: the aac encoder has no option 'nosuch'"},
      {"--vopt crf=lots", "--vopt crf=lots: the libx264 encoder refuses the value"},
      {"--vopt g", "--vopt wants KEY=VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = Here("render p.seix -o bad.mp4 " + std::string(c.args));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir_ + "/bad.mp4"));
  }
  // Encoders that print lines of their own are quiet at the default log level.
  r = Here("render p.seix -o out.mkv --vcodec libx265 --vopt preset=ultrafast");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("x265 [info]"), std::string::npos) << r.err;
  // Shows that libx265 really did the encoding, so the missing info lines mean it was quiet and
  // not that another encoder ran.
  EXPECT_EQ(StreamOf(Probe(dir_ + "/out.mkv"), "video").at("codec_name"), "hevc");
}

// Luma of the first picture of a 4:2:0 y4m file, row by row.
std::vector<std::vector<int>> FirstLuma(const std::string& file) {
  const std::string data = ReadFile(file);
  std::vector<std::vector<int>> rows;
  const size_t header_end = data.find('\n');
  int w = 0, h = 0;
  // The width and height must be the first two fields of the header, in that order. For any other
  // file the result has no rows, which LitPart then reports as nothing lit.
  if (header_end == std::string::npos || std::sscanf(data.c_str(), "YUV4MPEG2 W%d H%d", &w, &h) != 2) return rows;
  // The first line feed ends the file header and the second ends the line that introduces the
  // frame, so the pixels start one byte after it.
  const size_t picture = data.find('\n', header_end + 1) + 1;
  // A row is taken only if it lies wholly inside the data: a cut-off file gives fewer rows instead
  // of a read past its end. Luma comes first in a 4:2:0 picture, so for 160x120 the loop covers
  // the first 19200 bytes and stops before the chroma.
  for (int y = 0; y < h && picture + static_cast<size_t>(y + 1) * w <= data.size(); ++y) {
    rows.emplace_back();
    // Where char is signed, a luma of 235 would come out negative without the cast and count as
    // dark.
    for (int x = 0; x < w; ++x) rows.back().push_back(static_cast<unsigned char>(data[picture + static_cast<size_t>(y) * w + x]));
  }
  return rows;
}

struct Lit {
  int rows = 0;  // rows with a lit pixel
  int brightest = 0;
};

// In limited-range video black has luma 16, red about 81 by the BT.601 weights and white 235. The
// threshold of 40 thus separates both colours from the background, and the brightest value later
// tells white (over 200) from red (under 120).
Lit LitPart(const std::vector<std::vector<int>>& luma) {
  Lit lit;
  for (const auto& row : luma) {
    bool any = false;
    for (int v : row) {
      if (v > 40) any = true;
      lit.brightest = std::max(lit.brightest, v);
    }
    lit.rows += any ? 1 : 0;
  }
  return lit;
}

TEST_F(SeixUsage, TextWatermarksTakeSizeColourAndFontAndSourcesEscapeColons) {
  Shell("cp " + Q(dir_ + "/media/logo.png") + " " + Q(dir_ + "/media/lo:go.png"));
  // The frame has the size of black.mkv, so the picture is not scaled and whatever is lit comes
  // from the watermark.
  Here("new p.seix --mode 1 --size 160x120 --fps 25");
  // The number of lit rows stands in for the text size. H reaches up and g reaches down, so the
  // two letters span most of the font's height; doubling fontsize from 24 to 48 doubles the
  // accepted range from 20..32 to 40..64. The logo is an image and must fill its 16 rows exactly.
  struct Case {
    const char* watermark;
    int min_rows, max_rows;
    bool white;
  } cases[] = {
      {"':xAlign=left:yAlign=top:text=Hg'", 20, 32, true},  // the host's 24 px white
      {"':xAlign=left:yAlign=top:fontsize=48:text=Hg'", 40, 64, true},
      {"':xAlign=left:yAlign=top:color=red:text=Hg'", 20, 32, false},
      {"':xAlign=left:yAlign=top:color=#FF0000:fontsize=12:font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf:text=Hg'",
       8, 18, false},
      {"'media/lo\\:go.png:xAlign=left:yAlign=top'", 16, 16, false},  // the red 16x16 logo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.watermark);
    // Emptying the project puts the item added next at the start, where FirstLuma looks. Without
    // it the first picture would keep showing the watermark of the first case.
    Here("rm p.seix --all");
    Result r = Here("add p.seix media/black.mkv --watermark " + std::string(c.watermark));
    ASSERT_EQ(r.status, 0) << r.err;
    r = Here("render p.seix -o out.y4m -y");
    ASSERT_EQ(r.status, 0) << r.err;
    const Lit lit = LitPart(FirstLuma(dir_ + "/out.y4m"));
    EXPECT_GE(lit.rows, c.min_rows);
    EXPECT_LE(lit.rows, c.max_rows);
    if (c.white) EXPECT_GT(lit.brightest, 200);
    else EXPECT_LT(lit.brightest, 120);
  }
  // The project still holds the item of the last case. The backslash only protects the colon from
  // being read as a separator on the command line, so the stored path is without it.
  EXPECT_EQ(Info(dir_ + "/p.seix")["items"][0]["watermarks"][0]["source"], "media/lo:go.png");
  const Result refused = Here("add p.seix media/black.mkv --watermark 'media/logo.png:fontsize=40'");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("fontsize, color and font style a text"), std::string::npos) << refused.err;
  EXPECT_NE(Here("add --help").out.find("default left and bottom: the bottom-left corner"), std::string::npos);
  // A font the host cannot use would be swapped for its default in silence:
  // refused, and the project left as it was.
  Shell("mkdir -p " + Q(dir_ + "/fonts.d"));
  // The three fonts fail for different reasons: no such file, a folder, and a readable file that
  // is no font. Each message has to name its own reason.
  const struct {
    const char* font;
    const char* says;
  } fonts[] = {
      {"nofont.ttf", "font nofont.ttf cannot be used (no such file)"},
      {"fonts.d", "font fonts.d cannot be used (it is a folder)"},
      {"media/logo.png", "font media/logo.png cannot be used (FreeType cannot read it as a font)"},
  };
  // Named inside a project's text, such a font stops a render, or is warned of.
  Project("f.seix", "mode='1' width='160' height='120' fps='25'",
          "<item source='media/black.mkv'><watermarks><watermark source='' "
          "text='&lt;font face=\"fonts.d\" size=\"30\"&gt;Hg&lt;/font&gt;'/></watermarks></item>\n");
  // The same finding is expected from both runs below: as the reason for stopping by default, and
  // as a warning with --keep-going. The escaped markup in the project turns into a font tag, so
  // the font is found inside the text and not in an attribute.
  const char* font_finding = "item 0 watermark 0: font fonts.d cannot be used (it is a folder)";
  Result render = Here("render f.seix -o f.y4m");
  EXPECT_NE(render.status, 0);
  EXPECT_NE(render.err.find(font_finding), std::string::npos) << render.err;
  EXPECT_FALSE(Exists(dir_ + "/f.y4m"));
  render = Here("render f.seix -o f.y4m --keep-going");
  EXPECT_EQ(render.status, 0) << render.err;
  // The command names the project just f.seix, yet the warning is expected to give its full path.
  EXPECT_NE(render.err.find(std::string("warning: ") + dir_ + "/f.seix: " + font_finding), std::string::npos) << render.err;

  // Taken once before the loop, so a change made by any of the refused commands also shows in
  // every later comparison.
  const std::string before = ReadFile(dir_ + "/p.seix");
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.font);
    const Result r = Here("add p.seix media/black.mkv --watermark ':font=" + std::string(f.font) + ":text=Hg'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ + "/p.seix"), before);
  }
}

TEST_F(SeixUsage, ReportsSayWhatWasDoneInPlainTerms) {
  Project("p.seix", kAV, "<item source='media/a.mkv'/>\n");
  // The project asks for 22050 Hz and one channel while tone.wav has 44100 Hz and two, so the
  // report can match only if it describes the sound written and not the source. With trim_end at
  // 600 and no start, 0.6 seconds remain.
  Project("s.seix", "mode='2' samplerate='22050' channels='1'", "<item source='media/tone.wav' trim_end='600'/>\n");
  Result r = Here("render s.seix -o out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("out.wav, 00:00:00.600 of sound: pcm_s16le 22050 Hz 1 ch"), std::string::npos) << r.err;
  r = Here("thumbs p.seix -o sheet.jpg");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("sheet.jpg (1 picture, "), std::string::npos) << r.err;
  EXPECT_EQ(StreamOf(Probe(dir_ + "/sheet.jpg"), "video").at("codec_name"), "mjpeg");
  // The codec name alone would also fit motion JPEG inside a video container. The bytes FF D8 at
  // the very start show that the file itself is a JPEG image.
  EXPECT_EQ(ReadFile(dir_ + "/sheet.jpg").compare(0, 2, "\xFF\xD8"), 0);
  r = Here("thumbs p.seix -o sheet.gif");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("writes .png, .jpg (.jpeg) or .bmp"), std::string::npos) << r.err;
  r = Here("info p.seix");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("video     64x48, 25 fps, display aspect"), std::string::npos) << r.out;
  r = Here("list p.seix");
  EXPECT_NE(r.out.find("video 64x48, pixel format as delivered, 25 fps; audio 44100 Hz, 2 channels"), std::string::npos)
      << r.out;
  // Counts read as words: one channel, two channels.
  const struct {
    const char* project;
    const char* says;
  } counts[] = {{"s.seix", "audio     22050 Hz, 1 channel\n"}, {"p.seix", "audio     44100 Hz, 2 channels\n"}};
  for (const auto& c : counts) {
    SCOPED_TRACE(c.project);
    r = Here(std::string("info ") + c.project);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

// Fields in the documented order, numbers at full precision, and valid
// JSON whatever bytes the project's strings hold.
TEST_F(SeixUsage, InfoAndListJsonKeepTheirFieldsAndEveryDigit) {
  // The byte E9 followed by a space is not valid UTF-8, while the quotes and the tab are valid
  // characters that JSON must escape. One string thus tests both replacing and escaping.
  Project("p.seix", kAV,
          "<item source='media/a.mkv' sound_scale='0.333333333333333'><watermarks>"
          "<watermark source='media/logo.png' text='caf\xE9 \"q\"\tz'/></watermarks></item>\n");
  const Result info = Here("info --json p.seix");
  const Result list = Here("list --json p.seix");
  ASSERT_EQ(info.status, 0) << info.err;
  ASSERT_EQ(list.status, 0) << list.err;
  // The ordered type keeps keys as they appear in the text; the plain json type sorts them by name
  // and would hide a changed order.
  nlohmann::ordered_json i, l;
  ASSERT_NO_THROW(i = nlohmann::ordered_json::parse(info.out)) << info.out;
  ASSERT_NO_THROW(l = nlohmann::ordered_json::parse(list.out)) << list.out;
  // Joins the names with a space after each, including the last, which is why the expected strings
  // end in one. A single comparison then catches a field that is missing, added, renamed or moved.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::string names;
    for (const auto& [key, value] : object.items()) names += key + " ";
    return names;
  };
  const struct {
    const char* what;
    nlohmann::ordered_json object;
    const char* keys;
  } cases[] = {
      {"info", i, "project duration_ms mode output streams items "},
      {"info output", i["output"],
       "width height pix_fmt fps samplerate channels littlendian sampleformat replace_audio_source "
       "replace_audio_importer replace_audio_loop "},
      {"info stream", i["streams"][0], "kind width height frame_rate aspect sample_rate channels duration_seconds "},
      {"info item", i["items"][0],
       "index source source_importer trim_start trim_end length start usable crop deinterlace sound_scale "
       "audio_fadein audio_fadeout replace_audio_source replace_audio_importer replace_audio_loop "
       "replace_audio_failed media effects watermarks "},
      {"info watermark", i["items"][0]["watermarks"][0],
       "source text start duration watermark_item_offset loop x y xAlign yAlign width height zIndex effects "},
      {"list", l, "mode width height pix_fmt fps samplerate channels littlendian sampleformat items "},
      {"list item", l["items"][0],
       "index source source_importer trim_start trim_end crop volume deinterlace audio_fadein audio_fadeout "
       "replace_audio_source replace_audio_loop effects watermark_effects "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(keys(c.object), c.keys);
  }
  // Compared for exact equality: a value printed with the usual six digits, 0.333333, would fail
  // here. The list report gives the same attribute under the name volume and must keep as many
  // digits.
  EXPECT_EQ(i["items"][0]["sound_scale"].get<double>(), 0.333333333333333);
  EXPECT_EQ(l["items"][0]["volume"].get<double>(), 0.333333333333333);
  EXPECT_NE(info.out.find("\"fps\": 25,"), std::string::npos);  // whole numbers stay integers
  // The byte that is no UTF-8 shows as U+FFFD; the rest is kept.
  EXPECT_EQ(i["items"][0]["watermarks"][0]["text"], "caf\xEF\xBF\xBD \"q\"\tz");
}

}  // namespace
}  // namespace seixtest
