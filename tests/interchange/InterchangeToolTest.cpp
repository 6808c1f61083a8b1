// seix import and seix export end to end: the round trip seix -> format ->
// seix for every format, attribute by attribute against the mapping
// (tools/interchange/README.md); documents written by hand from each
// format's description, with their corners; and melt playing our MLT
// export as seix renders the project.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "tests/tools/ToolHarness.h"

namespace seixtest {
namespace {

// ------------------------------------------------------------ reading back

struct Node {
  std::string name;
  std::map<std::string, std::string> at;
  std::vector<Node> children;
  std::string Get(const std::string& key, const std::string& fallback = "") const {
    auto it = at.find(key);
    return it == at.end() ? fallback : it->second;
  }
  double Num(const std::string& key, double fallback = 0) const {
    auto it = at.find(key);
    return it == at.end() ? fallback : std::atof(it->second.c_str());
  }
  std::vector<const Node*> All(const std::string& child) const {
    std::vector<const Node*> out;
    for (const Node& c : children)
      if (c.name == child) out.push_back(&c);
    return out;
  }
  const Node* First(const std::string& child) const {
    for (const Node& c : children)
      if (c.name == child) return &c;
    return nullptr;
  }
};

Node ToNode(const TiXmlElement* e) {
  Node n;
  n.name = e->Value();
  for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) n.at[a->Name()] = a->Value();
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) n.children.push_back(ToNode(c));
  return n;
}

// The <timeline> of a seix project as written.
Node Timeline(const std::string& project) {
  TiXmlDocument doc(project.c_str());
  if (!doc.LoadFile()) {
    ADD_FAILURE() << "cannot read " << project;
    return {};
  }
  const TiXmlElement* t = doc.FirstChildElement("seix") ? doc.FirstChildElement("seix")->FirstChildElement("timeline") : nullptr;
  if (t == nullptr) {
    ADD_FAILURE() << project << " has no timeline";
    return {};
  }
  return ToNode(t);
}

std::vector<Node> Effects(const Node& owner) {
  std::vector<Node> out;
  if (const Node* fx = owner.First("video_effects"))
    for (const Node* e : fx->All("effect")) out.push_back(*e);
  return out;
}

std::vector<Node> Marks(const Node& item) {
  std::vector<Node> out;
  if (const Node* w = item.First("watermarks"))
    for (const Node* m : w->All("watermark")) out.push_back(*m);
  return out;
}

// NAME=VALUE; in name order, as the project model keeps them.
std::string Params(const Node& effect) {
  std::map<std::string, std::string> sorted;
  for (const Node* p : effect.All("param")) sorted.emplace(p->Get("name"), p->Get("value"));
  std::string s;
  for (const auto& [name, value] : sorted) s += name + "=" + value + ";";
  return s;
}

// The ms <-> frame rule, written out again here: nearest frame, nearest ms.
int64_t RoundDiv(int64_t a, int64_t b) { return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b)); }
int64_t FrameOf(int64_t ms, int64_t num, int64_t den) { return RoundDiv(ms * num, 1000 * den); }
int64_t MsOf(int64_t frame, int64_t num, int64_t den) { return RoundDiv(frame * 1000 * den, num); }
int64_t ViaFrames(int64_t ms, int64_t num, int64_t den) { return MsOf(FrameOf(ms, num, den), num, den); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string AbsoluteIn(const std::string& folder, const std::string& source) {
  const std::string path = source.substr(0, source.find('?'));
  std::string abs = path.empty() || path[0] == '/' ? path : folder + "/" + path;
  // Lexical clean-up of "x/../": enough for the paths these tests make.
  for (size_t at; (at = abs.find("/./")) != std::string::npos;) abs.erase(at, 2);
  for (size_t at; (at = abs.find("/../")) != std::string::npos;) {
    const size_t before = abs.rfind('/', at - 1);
    abs.erase(before, at + 3 - before);
  }
  return abs;
}

class Interchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    ASSERT_FALSE(root_.empty());
    const std::string m = root_ + "/media/";
    Shell("mkdir -p " + Q(m));
    // A space in the name: references must percent-encode it.
    Ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=f=440:r=44100:d=4 -ac 2 -c:v ffv1 -pix_fmt yuv420p -c:a pcm_s16le " +
           Q(m + "a b.mkv"));
    Ffmpeg("-f lavfi -i testsrc=s=160x120:r=25:d=3 -f lavfi -i sine=f=660:r=44100:d=3 -ac 2 -c:v ffv1 -pix_fmt yuv420p -c:a pcm_s16le " +
           Q(m + "b.mkv"));
    Ffmpeg("-f lavfi -i sine=f=220:r=44100:d=3 -ac 2 -c:a pcm_s16le " + Q(m + "tone.wav"));
    Ffmpeg("-f lavfi -i color=c=red:s=16x16:d=1 -frames:v 1 " + Q(m + "logo.png"));
  }
  static void TearDownTestSuite() { Shell("rm -rf " + Q(root_)); }

  void SetUp() override {
    dir_ = root_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Shell("mkdir -p " + Q(dir_ + "/out") + " && ln -sfn ../media " + Q(dir_ + "/media"));
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, text);
    return path;
  }

  static std::string root_;
  std::string dir_;
};
std::string Interchange::root_;

// ------------------------------------------------------------ round trips

struct FormatTraits {
  const char* name;
  const char* extension;
  bool exact;         // every seix setting comes back as it was
  bool frames;        // cuts go to the nearest frame
  bool levels;        // volume and fades carried (fades to frames)
  bool crop;
  bool output_size;
};

const FormatTraits kFormats[] = {
    {"otio", ".otio", true, false, true, true, true},
    {"mlt", ".mlt", true, false, true, true, true},
    {"edl", ".edl", false, true, false, false, false},
    {"xmeml", ".xml", false, true, true, true, true},
};

const struct {
  const char* fps;  // as the project stores it
  int64_t num, den;
} kRates[] = {{"23.976024", 24000, 1001}, {"25", 25, 1}, {"29.970030", 30000, 1001}, {"50", 50, 1}};

// Items at odd milliseconds with every kind of setting. Media are 4 s
// (a b.mkv) and 3 s (b.mkv).
const char kItems[] =
    "<item source='media/a b.mkv' trim_start='1013' trim_end='2507' audio_fadein='333' audio_fadeout='411' "
    "sound_scale='0.7' crop_left='2' crop_top='4' crop_right='6' crop_bottom='8' replace_audio_source='media/tone.wav' "
    "replace_audio_loop='1'>"
    "<video_effects><effect name='eq' start='120' duration='900'><param name='contrast' value='1.2'/>"
    "<param name='brightness' value='0.05'/></effect></video_effects>"
    "<watermarks><watermark source='media/logo.png' x='3' y='5' xAlign='3' yAlign='0' start='100' duration='700' zIndex='2'>"
    "<video_effects><effect name='hflip' start='0' duration='-2'/></video_effects></watermark>"
    "<watermark source='' text='Take 2' y='40'/></watermarks></item>\n"
    "<item source='media/b.mkv' trim_start='17' trim_end='1999' sound_scale='0'/>\n"
    "<item source='media/a b.mkv?astreamid=1' source_importer='matroska' trim_start='501' deinterlace='1'/>\n";

TEST_F(Interchange, RoundTripsCarryEverySettingTheMappingSays) {
  for (const auto& rate : kRates) {
    const std::string project =
        Write(std::string("p") + rate.fps + ".seix",
              std::string("<seix><timeline mode='0' width='160' height='120' fps='") + rate.fps +
                  "' pix_fmt='0' samplerate='44100' channels='2' sampleformat='3'>\n" + kItems + "</timeline></seix>\n");
    const Node before = Timeline(project);
    for (const FormatTraits& f : kFormats) {
      SCOPED_TRACE(std::string(f.name) + " at " + rate.fps + " fps");
      const std::string exported = dir_ + "/out/p" + rate.fps + f.extension;
      const Result ex = Seix("export " + Q(project) + " -o " + Q(exported));
      ASSERT_EQ(ex.status, 0) << ex.err;
      const std::string back = dir_ + "/back-" + f.name + rate.fps + ".seix";
      const Result im = Seix("import " + Q(exported) + " -o " + Q(back) + (f.frames && !f.levels ? std::string(" --fps ") + rate.fps : ""));
      ASSERT_EQ(im.status, 0) << im.err;
      const Node after = Timeline(back);
      const std::string& warned = ex.err;

      // The timeline.
      EXPECT_EQ(after.Get("mode"), "0");
      EXPECT_NEAR(after.Num("fps"), before.Num("fps"), f.exact ? 1e-6 : 1e-4);
      EXPECT_EQ(after.Get("width"), f.output_size ? "160" : "0");
      EXPECT_EQ(after.Get("samplerate"), f.exact ? "44100" : "0");
      EXPECT_EQ(after.Get("sampleformat"), f.exact ? "3" : "0");
      if (!f.exact) { EXPECT_TRUE(Contains(warned, "timeline: ")) << warned; }

      const auto items_before = before.All("item"), items_after = after.All("item");
      ASSERT_EQ(items_after.size(), items_before.size());
      const int64_t media_end[] = {0, 0, 4000};  // item 2 plays to the end of its 4 s media
      int64_t pos = 0, pos_after = 0;            // where each item starts on the timeline, ms
      const double half_frame = 500.0 * rate.den / rate.num;
      for (size_t i = 0; i < items_before.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        const Node& b = *items_before[i];
        const Node& a = *items_after[i];
        const std::string at = "item " + std::to_string(i) + ": ";
        EXPECT_EQ(AbsoluteIn(dir_, a.Get("source")), AbsoluteIn(dir_, b.Get("source")));
        // Cuts: as they were, or each cut on the timeline and each media start
        // at its nearest frame, the item as long as the frames between its cuts.
        const int64_t start = std::atoll(b.Get("trim_start").c_str());
        const int64_t end = std::atoll(b.Get("trim_end", "-1").c_str());
        const int64_t length = (end >= 0 ? end : media_end[i]) - start;
        const int64_t start_after = std::atoll(a.Get("trim_start").c_str());
        const int64_t end_after = std::atoll(a.Get("trim_end").c_str());
        if (f.exact) {
          EXPECT_EQ(a.Get("trim_start"), b.Get("trim_start", "0"));
          EXPECT_EQ(a.Get("trim_end"), b.Get("trim_end", "-1"));
        } else {
          const int64_t n = rate.num, d = rate.den;
          EXPECT_EQ(start_after, ViaFrames(start, n, d));
          EXPECT_EQ(end_after - start_after, MsOf(FrameOf(pos + length, n, d), n, d) - MsOf(FrameOf(pos, n, d), n, d));
          EXPECT_EQ(pos_after + (end_after - start_after), MsOf(FrameOf(pos + length, n, d), n, d));
          EXPECT_LE(std::abs(start_after - start), half_frame + 0.5);                     // the media's start
          EXPECT_LE(std::abs(pos_after + (end_after - start_after) - (pos + length)), half_frame + 0.5);  // the cut after it
        }
        pos += length;
        pos_after += end_after - start_after;
        // Sound.
        const double volume = b.Num("sound_scale", 1);
        EXPECT_DOUBLE_EQ(a.Num("sound_scale", 1), f.levels || volume == 0 ? volume : 1.0);
        if (!f.levels && volume != 1 && volume != 0) { EXPECT_TRUE(Contains(warned, at + "volume")) << warned; }
        const int64_t fade_in = std::atoll(b.Get("audio_fadein", "0").c_str()), fade_out = std::atoll(b.Get("audio_fadeout", "0").c_str());
        if (f.exact) {
          EXPECT_EQ(a.Get("audio_fadein", "0"), b.Get("audio_fadein", "0"));
          EXPECT_EQ(a.Get("audio_fadeout", "0"), b.Get("audio_fadeout", "0"));
        } else if (f.levels) {
          EXPECT_EQ(std::atoll(a.Get("audio_fadein", "0").c_str()), ViaFrames(fade_in, rate.num, rate.den));
          EXPECT_EQ(std::atoll(a.Get("audio_fadeout", "0").c_str()), ViaFrames(fade_out, rate.num, rate.den));
        } else {
          EXPECT_EQ(a.Get("audio_fadein", "0"), "0");
          if (fade_in != 0) { EXPECT_TRUE(Contains(warned, at + "audio fades")) << warned; }
        }
        // Picture.
        for (const char* side : {"crop_left", "crop_top", "crop_right", "crop_bottom"})
          EXPECT_EQ(a.Get(side), f.crop ? b.Get(side, "0") : "0") << side;
        if (!f.crop && b.Get("crop_left", "0") != "0") { EXPECT_TRUE(Contains(warned, at + "crop")) << warned; }
        EXPECT_EQ(a.Get("deinterlace"), f.exact ? b.Get("deinterlace", "0") : "0");
        if (!f.exact && b.Get("deinterlace", "0") != "0") { EXPECT_TRUE(Contains(warned, at + "deinterlace")) << warned; }
        // What only seix has.
        const auto fx_b = Effects(b), fx_a = Effects(a);
        const auto wm_b = Marks(b), wm_a = Marks(a);
        if (f.exact) {
          EXPECT_EQ(AbsoluteIn(dir_, a.Get("replace_audio_source")), AbsoluteIn(dir_, b.Get("replace_audio_source")));
          EXPECT_EQ(a.Get("replace_audio_loop"), b.Get("replace_audio_loop", "0"));
          EXPECT_EQ(a.Get("source_importer"), b.Get("source_importer"));
          EXPECT_EQ(a.Get("source").substr(a.Get("source").find('?') == std::string::npos ? a.Get("source").size() : a.Get("source").find('?')),
                    b.Get("source").substr(b.Get("source").find('?') == std::string::npos ? b.Get("source").size() : b.Get("source").find('?')));
          ASSERT_EQ(fx_a.size(), fx_b.size());
          for (size_t k = 0; k < fx_b.size(); ++k) {
            EXPECT_EQ(fx_a[k].Get("name"), fx_b[k].Get("name"));
            EXPECT_EQ(fx_a[k].Get("start", "0"), fx_b[k].Get("start", "0"));
            EXPECT_EQ(fx_a[k].Get("duration", "-1"), fx_b[k].Get("duration", "-1"));
            EXPECT_EQ(Params(fx_a[k]), Params(fx_b[k]));
          }
          ASSERT_EQ(wm_a.size(), wm_b.size());
          for (size_t k = 0; k < wm_b.size(); ++k) {
            EXPECT_EQ(AbsoluteIn(dir_, wm_a[k].Get("source")), wm_b[k].Get("source").empty() ? "" : AbsoluteIn(dir_, wm_b[k].Get("source")));
            for (const char* key : {"text", "x", "y", "xAlign", "yAlign", "start", "duration", "zIndex", "loop", "width", "height"})
              EXPECT_EQ(wm_a[k].Get(key), wm_b[k].Get(key, wm_a[k].Get(key) /* the reader's default */)) << key;
            ASSERT_EQ(Effects(wm_a[k]).size(), Effects(wm_b[k]).size());
            if (!Effects(wm_b[k]).empty()) { EXPECT_EQ(Effects(wm_a[k])[0].Get("duration"), "-2"); }
          }
        } else {
          EXPECT_EQ(a.Get("replace_audio_source"), "");
          EXPECT_TRUE(fx_a.empty());
          EXPECT_TRUE(wm_a.empty());
          for (const Node& e : fx_b) EXPECT_TRUE(Contains(warned, at + "effect '" + e.Get("name") + "' not carried over")) << warned;
          for (size_t k = 0; k < wm_b.size(); ++k)
            EXPECT_TRUE(Contains(warned, at + "watermark " + std::to_string(k) + " not carried over")) << warned;
          if (!b.Get("replace_audio_source").empty()) { EXPECT_TRUE(Contains(warned, at + "replacement sound")) << warned; }
          if (!b.Get("source_importer").empty()) { EXPECT_TRUE(Contains(warned, at + "importer")) << warned; }
          if (b.Get("source").find('?') != std::string::npos) { EXPECT_TRUE(Contains(warned, at + "stream selection")) << warned; }
        }
      }
    }
  }
}

// A second trip through a frame-based format moves nothing: the first put
// every cut on a frame.
TEST_F(Interchange, ASecondTripThroughFramesMovesNoCut) {
  const std::string project = Write("p.seix",
                                    "<seix><timeline mode='0' fps='29.970030'>"
                                    "<item source='media/a b.mkv' trim_start='1013' trim_end='2507' audio_fadein='333'/>"
                                    "<item source='media/b.mkv' trim_start='7' trim_end='2999'/></timeline></seix>");
  for (const char* ext : {".edl", ".xml"}) {  // MLT keeps exact times beside its frames
    SCOPED_TRACE(ext);
    const std::string fps = std::string(ext) == ".edl" ? " --fps 29.97" : "";
    ASSERT_EQ(Seix("export " + Q(project) + " -o " + Q(dir_ + "/out/1" + ext) + " -y").status, 0);
    ASSERT_EQ(Seix("import " + Q(dir_ + "/out/1" + ext) + " -o " + Q(dir_ + "/once.seix") + fps + " -y").status, 0);
    ASSERT_EQ(Seix("export " + Q(dir_ + "/once.seix") + " -o " + Q(dir_ + "/out/2" + ext) + " -y").status, 0);
    ASSERT_EQ(Seix("import " + Q(dir_ + "/out/2" + ext) + " -o " + Q(dir_ + "/twice.seix") + fps + " -y").status, 0);
    const Node once = Timeline(dir_ + "/once.seix"), twice = Timeline(dir_ + "/twice.seix");
    ASSERT_EQ(once.All("item").size(), 2u);
    ASSERT_EQ(twice.All("item").size(), 2u);
    for (size_t i = 0; i < 2; ++i)
      for (const char* key : {"trim_start", "trim_end", "audio_fadein"})
        EXPECT_EQ(twice.All("item")[i]->Get(key), once.All("item")[i]->Get(key)) << key;
    EXPECT_NE(once.All("item")[0]->Get("trim_start"), "1013");  // the first trip did round
  }
}

TEST_F(Interchange, RefusesWhatItCannotDoAndWritesNothing) {
  const std::string project = Write("p.seix",
                                    "<seix><timeline fps='25'><item source='media/a b.mkv' trim_start='0' trim_end='1000' "
                                    "audio_fadein='200'/></timeline></seix>");
  const std::string edl = Write("cut.edl", "001  AX       B     C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00\n"
                                           "* SOURCE FILE: media/a b.mkv\n");
  const struct {
    const char* name;
    std::string args;
    int status;
    const char* says;
    const char* not_written;
  } cases[] = {
      {"strict export", "export " + Q(project) + " -o " + Q(dir_ + "/x.edl") + " --strict", 1, "audio fades not carried over", "x.edl"},
      {"edl without fps", "import " + Q(edl) + " -o " + Q(dir_ + "/y.seix"), 2, "give --fps", "y.seix"},
      {"drop-frame at 25", "import " + Q(Write("df.edl", "FCM: DROP FRAME\n001  AX  V  C  00:00:00;00 00:00:01;00 01:00:00;00 01:00:01;00\n")) +
                               " -o " + Q(dir_ + "/z.seix") + " --fps 25", 1, "drop-frame timecode", "z.seix"},
      {"unknown extension", "export " + Q(project) + " -o " + Q(dir_ + "/x.fcpx"), 2, "give --format", "x.fcpx"},
      {"format typo", "export " + Q(project) + " -o " + Q(dir_ + "/x.txt") + " --format otoi", 2, "did you mean otio", "x.txt"},
      {"not json", "import " + Q(Write("bad.otio", "{\"OTIO_SCHEMA\": ")) + " -o " + Q(dir_ + "/w.seix"), 1, "not JSON", "w.seix"},
      {"not a timeline", "import " + Q(Write("clip.otio", "{\"OTIO_SCHEMA\": \"Clip.2\"}")) + " -o " + Q(dir_ + "/v.seix"), 1,
       "not an OpenTimelineIO timeline", "v.seix"},
      {"bad xml", "import " + Q(Write("bad.mlt", "<mlt><playlist></mlt>")) + " -o " + Q(dir_ + "/u.seix"), 1, "XML error", "u.seix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Seix(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(Exists(dir_ + "/" + c.not_written));
  }
  // An existing output stays unless -y.
  WriteFile(dir_ + "/keep.otio", "mine");
  const Result r = Seix("export " + Q(project) + " -o " + Q(dir_ + "/keep.otio"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "give -y")) << r.err;
  EXPECT_EQ(ReadFile(dir_ + "/keep.otio"), "mine");
  EXPECT_EQ(Seix("export " + Q(project) + " -o " + Q(dir_ + "/keep.otio") + " -y").status, 0);
  EXPECT_NE(ReadFile(dir_ + "/keep.otio"), "mine");
  // Standard output, and the format from --format.
  const Result out = Seix("export " + Q(project) + " -o - --format edl");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(Contains(out.out, "00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00")) << out.out;
}


// ------------------------------------------------------------ melt

// Per-frame PSNR (average of the planes) of two videos, from ffmpeg's psnr filter.
std::vector<double> FramePsnr(const std::string& a, const std::string& b, const std::string& stats) {
  Shell("ffmpeg -nostdin -v error -i " + Q(a) + " -i " + Q(b) + " -lavfi " + Q("[0:v][1:v]psnr=stats_file=" + stats) + " -f null -");
  std::vector<double> out;
  const std::string text = ReadFile(stats);
  for (size_t at = text.find("psnr_avg:"); at != std::string::npos; at = text.find("psnr_avg:", at + 1))
    out.push_back(text.compare(at + 9, 3, "inf") == 0 ? 100.0 : std::atof(text.c_str() + at + 9));
  return out;
}

// Sound level (RMS, dB) of each 40 ms of `file` (44100 Hz).
std::vector<double> Levels(const std::string& file, const std::string& stats) {
  Shell("ffmpeg -nostdin -v error -i " + Q(file) + " -af " +
        Q("asetnsamples=n=1764,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=" + stats) +
        " -f null -");
  std::vector<double> out;
  const std::string text = ReadFile(stats);
  for (size_t at = text.find("RMS_level="); at != std::string::npos; at = text.find("RMS_level=", at + 1))
    out.push_back(text.compare(at + 10, 4, "-inf") == 0 ? -120.0 : std::atof(text.c_str() + at + 10));
  return out;
}

// melt plays our MLT export of a project as seix renders it: as many frames
// (within one), every picture away from a cut alike (PSNR above 30 dB; the
// two differ in colour conversion only, measured 36-39 dB), and the same
// sound level each 40 ms (within 0.5 dB where steady; in the fades, whose
// lengths differ by the rounding to frames, within 15% of the steady amplitude).
TEST_F(Interchange, MeltPlaysTheMltExportAsSeixRendersTheProject) {
  ASSERT_EQ(Shell("command -v melt").status, 0) << "melt is installed by scripts/install-deps.sh";
  // Odd-millisecond trims and lengths, fades, volume, a crop and an effect.
  const std::string project = Write("p.seix",
      "<seix><timeline mode='0' width='160' height='120' fps='25' pix_fmt='0' samplerate='44100' channels='2' sampleformat='3'>"
      "<item source='media/a b.mkv' trim_start='1013' trim_end='2507' audio_fadein='333' audio_fadeout='411' sound_scale='0.7' "
      "crop_left='16' crop_right='16'><video_effects><effect name='hflip'/></video_effects></item>"
      "<item source='media/b.mkv' trim_start='17' trim_end='1999' sound_scale='0.5'/>"
      "<item source='media/a b.mkv' trim_start='2000'/></timeline></seix>");
  const std::string mlt = dir_ + "/out/p.mlt";
  const Result ex = Seix("export " + Q(project) + " -o " + Q(mlt) + " --strict");
  ASSERT_EQ(ex.status, 0) << ex.err;
  const Result seix = Seix("render " + Q(project) + " -o " + Q(dir_ + "/seix.nut"));
  ASSERT_EQ(seix.status, 0) << seix.err;
  const Result melt = Shell("cd " + Q(dir_ + "/out") + " && melt -quiet p.mlt -consumer avformat:../melt.nut vcodec=rawvideo "
                            "pix_fmt=yuv420p acodec=pcm_s16le frequency=44100 channels=2 real_time=-1 terminate_on_pause=1");
  ASSERT_EQ(melt.status, 0) << melt.err;

  const Stream sv = StreamOf(Probe(dir_ + "/seix.nut"), "video"), mv = StreamOf(Probe(dir_ + "/melt.nut"), "video");
  ASSERT_FALSE(sv.empty());
  ASSERT_FALSE(mv.empty());
  const double frames = Number(sv, "nb_read_frames");
  EXPECT_NEAR(Number(mv, "nb_read_frames"), frames, 1);
  EXPECT_NEAR(frames, (1494 + 1982 + 2000) / 40.0, 1);
  EXPECT_NEAR(PacketSeconds(dir_ + "/melt.nut", "a"), PacketSeconds(dir_ + "/seix.nut", "a"), 0.04);

  // The frames at the cuts (0.0, 1.494 and 3.476 s: frames 0, 37 and 87) may
  // show either side's picture; every other one must match.
  const std::vector<int> cuts = {0, 37, 87};
  const std::vector<double> psnr = FramePsnr(dir_ + "/seix.nut", dir_ + "/melt.nut", dir_ + "/psnr.txt");
  ASSERT_GE(psnr.size(), static_cast<size_t>(frames - 1));
  double worst = 1000;
  for (size_t n = 0; n < psnr.size(); ++n) {
    if (std::find(cuts.begin(), cuts.end(), static_cast<int>(n)) != cuts.end()) continue;
    worst = std::min(worst, psnr[n]);
    EXPECT_GT(psnr[n], 30.0) << "frame " << n;
  }
  std::printf("melt against seix: %.0f frames, worst PSNR away from cuts %.2f dB\n", frames, worst);

  const std::vector<double> a = Levels(dir_ + "/seix.nut", dir_ + "/seix.rms"), b = Levels(dir_ + "/melt.nut", dir_ + "/melt.rms");
  ASSERT_GE(std::min(a.size(), b.size()), 130u);
  // Windows 0..8 and 28..36 are item 0's fades (8 and 10 frames); 37 and 86/87 cuts.
  for (size_t n = 0; n + 1 < std::min(a.size(), b.size()); ++n) {
    if (n == 36 || n == 37 || n == 86 || n == 87) continue;
    const bool fading = n <= 8 || (n >= 27 && n <= 36);
    if (fading) {
      // Amplitudes, against the steady 0.7 (-27.2 dB): the ramps are 333 and 320 ms.
      const double steady = std::pow(10.0, -27.2 / 20);
      EXPECT_NEAR(std::pow(10.0, a[n] / 20), std::pow(10.0, b[n] / 20), 0.15 * steady) << "40 ms window " << n;
    } else {
      EXPECT_NEAR(a[n], b[n], 0.5) << "40 ms window " << n;
    }
  }
  EXPECT_NEAR(a[20], -27.2, 0.5);  // 0.7 of a -24.1 dB tone
  EXPECT_NEAR(a[60], -30.1, 0.5);  // 0.5
  EXPECT_LT(a[1], a[8] - 10);      // the fade-in
  EXPECT_LT(b[1], b[8] - 10);
}

}  // namespace
}  // namespace seixtest
