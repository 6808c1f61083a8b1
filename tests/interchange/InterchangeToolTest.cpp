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
  // These are owned copies of an element's tag, attributes and children, so a Node stays valid
  // after the TiXmlDocument it was read from is gone. Text between tags is not kept; the checks
  // below look at attributes only.
  std::string name;
  std::map<std::string, std::string> at;
  std::vector<Node> children;
  // The fallback stands in only for an absent attribute. One that is present but empty comes back
  // as the empty string, so a comparison without a fallback cannot tell absent from empty.
  std::string Get(const std::string& key, const std::string& fallback = "") const {
    auto it = at.find(key);
    return it == at.end() ? fallback : it->second;
  }
  // Text that is not a number yields 0, not the fallback, because atof reports no error.
  double Num(const std::string& key, double fallback = 0) const {
    auto it = at.find(key);
    return it == at.end() ? fallback : std::atof(it->second.c_str());
  }
  // The pointers lead into this Node's own children, in document order, and are valid only while
  // the Node lives and its children stay unchanged. Callers therefore keep the Timeline result in
  // a named variable before they call this.
  std::vector<const Node*> All(const std::string& child) const {
    std::vector<const Node*> out;
    for (const Node& c : children)
      if (c.name == child) out.push_back(&c);
    return out;
  }
  // Returns null when there is no such child. Effects and Marks rely on that to treat a missing
  // container element as an empty list.
  const Node* First(const std::string& child) const {
    for (const Node& c : children)
      if (c.name == child) return &c;
    return nullptr;
  }
};

// Copies the element and, by recursion, everything below it, keeping the children in document
// order. That order matters: items, effects and watermarks are later paired by index.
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
    // ASSERT macros need a function returning void, so this one records a failure and hands back
    // an empty Node. The test goes on with it, and the caller's comparison of item counts then
    // usually ends the test.
    ADD_FAILURE() << "cannot read " << project;
    return {};
  }
  // The chained lookup tests the root first, so a document with another root gives the failure
  // below instead of a null dereference.
  const TiXmlElement* t = doc.FirstChildElement("seix") ? doc.FirstChildElement("seix")->FirstChildElement("timeline") : nullptr;
  if (t == nullptr) {
    ADD_FAILURE() << project << " has no timeline";
    return {};
  }
  return ToNode(t);
}

// Works for an item and for a watermark alike, since both keep their effects in a video_effects
// child. The result holds copies, so it does not depend on the owner's lifetime.
std::vector<Node> Effects(const Node& owner) {
  std::vector<Node> out;
  if (const Node* fx = owner.First("video_effects"))
    for (const Node* e : fx->All("effect")) out.push_back(*e);
  return out;
}

// Gives the watermarks in document order. The index in this list is the number that the export's
// warnings use, as in "watermark 0 kept for seix only".
std::vector<Node> Marks(const Node& item) {
  std::vector<Node> out;
  if (const Node* w = item.First("watermarks"))
    for (const Node* m : w->All("watermark")) out.push_back(*m);
  return out;
}

// NAME=VALUE; in name order, as the project model keeps them.
std::string Params(const Node& effect) {
  // The map sorts by name, so two effects compare equal whatever order their parameters were
  // written in: contrast 1.2 followed by brightness 0.05 gives "brightness=0.05;contrast=1.2;". If
  // a name occurs twice, emplace keeps the first value.
  std::map<std::string, std::string> sorted;
  for (const Node* p : effect.All("param")) sorted.emplace(p->Get("name"), p->Get("value"));
  std::string s;
  for (const auto& [name, value] : sorted) s += name + "=" + value + ";";
  return s;
}

// The ms <-> frame rule, written out again here: nearest frame, nearest ms.
int64_t RoundDiv(int64_t a, int64_t b) { return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b)); }
int64_t FrameOf(int64_t ms, int64_t num, int64_t den) { return RoundDiv(ms * num, 1000 * den); }
// The way back, again rounded to whole milliseconds: frame 30 at 30000/1001 is exactly 1001 ms,
// while frame 10 is 333.67 ms and gives 334.
int64_t MsOf(int64_t frame, int64_t num, int64_t den) { return RoundDiv(frame * 1000 * den, num); }
// What a time becomes after a trip through a frame format. At 25 fps 333 ms is frame 8 and returns
// as 320. A second pass changes nothing, because the rounding to milliseconds is far smaller than
// half a frame at the rates used here.
int64_t ViaFrames(int64_t ms, int64_t num, int64_t den) { return MsOf(FrameOf(ms, num, den), num, den); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes two spellings of one file comparable: a project may store a reference relative to its
// folder while the imported one is absolute or goes through another folder. The part from the
// question mark on is dropped, so stream selections need a check of their own.
std::string AbsoluteIn(const std::string& folder, const std::string& source) {
  const std::string path = source.substr(0, source.find('?'));
  // An empty source stays empty instead of turning into the bare folder, which lets a missing
  // source be compared with a missing source.
  std::string abs = path.empty() || path[0] == '/' ? path : folder + "/" + path;
  // Lexical clean-up of "x/../": enough for the paths these tests make.
  for (size_t at; (at = abs.find("/./")) != std::string::npos;) abs.erase(at, 2);
  // Removes one folder together with the ".." that cancels it: in "/r/t/out/../media/b.mkv" the
  // slash before "out" is found and "/out/.." is erased, leaving "/r/t/media/b.mkv". Symbolic
  // links are not followed, so the media link in each test folder keeps its own path.
  for (size_t at; (at = abs.find("/../")) != std::string::npos;) {
    const size_t before = abs.rfind('/', at - 1);
    abs.erase(before, at + 3 - before);
  }
  return abs;
}

// The media are generated once for the whole suite and shared, while each test works in a folder
// of its own below the same root. Tests must not change the media, since the others read the same
// files.
class Interchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    // Stops the setup here when no folder could be made; otherwise the paths built below would
    // start at the root of the file system.
    ASSERT_FALSE(root_.empty());
    const std::string m = root_ + "/media/";
    Shell("mkdir -p " + Q(m));
    // A space in the name: references must percent-encode it.
    Ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=f=440:r=44100:d=4 -ac 2 -c:v ffv1 -pix_fmt yuv420p -c:a pcm_s16le " +
           Q(m + "a b.mkv"));
    // A different pattern and a shorter length than the first file, so playing the wrong clip
    // shows in the picture comparison with melt. FFV1 and PCM are lossless, so the media
    // themselves add no coding error to that comparison.
    Ffmpeg("-f lavfi -i testsrc=s=160x120:r=25:d=3 -f lavfi -i sine=f=660:r=44100:d=3 -ac 2 -c:v ffv1 -pix_fmt yuv420p -c:a pcm_s16le " +
           Q(m + "b.mkv"));
    // A file with sound but no picture: it gives no frame rate, and it serves as replacement sound
    // and as the source of sound-only timelines.
    Ffmpeg("-f lavfi -i sine=f=220:r=44100:d=3 -ac 2 -c:a pcm_s16le " + Q(m + "tone.wav"));
    Ffmpeg("-f lavfi -i color=c=red:s=16x16:d=1 -frames:v 1 " + Q(m + "logo.png"));
  }
  // The test folders lie below the root, so removing it clears both their outputs and the shared
  // media.
  static void TearDownTestSuite() { Shell("rm -rf " + Q(root_)); }

  void SetUp() override {
    // The folder is named after the running test, so tests can reuse names such as p.seix without
    // meeting each other's files.
    dir_ = root_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The link target is relative to the folder holding the link, so "../media" leads to the
    // shared media. With it, a project in the test folder can refer to "media/b.mkv" as if the
    // files were its own.
    Shell("mkdir -p " + Q(dir_ + "/out") + " && ln -sfn ../media " + Q(dir_ + "/media"));
  }

  // Returns the full path, so a call can stand directly inside a command line that is being put
  // together.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, text);
    return path;
  }

  // Static because the suite's setup runs before a fixture object exists; dir_ is set anew for
  // each test.
  static std::string root_;
  std::string dir_;
};
std::string Interchange::root_;

// ------------------------------------------------------------ round trips

struct FormatTraits {
  // Expectations for one format. The round-trip tests branch on these flags instead of on names,
  // so a new format needs a row in kFormats and, if it is not exact, flags that say what it loses.
  const char* name;
  const char* extension;
  bool exact;         // every seix setting comes back as it was
  bool frames;        // cuts go to the nearest frame
  bool levels;        // volume and fades carried (fades to frames)
  bool crop;
  bool output_size;
  bool peer_ignores;  // keeps what only seix plays, and says the other program ignores it
};

// In this table exact and frames are opposites. The pair "frames and not levels" is true for edl
// alone, and the tests use it to decide which import must be given --fps.
const FormatTraits kFormats[] = {
    {"otio", ".otio", true, false, true, true, true, false},
    {"mlt", ".mlt", true, false, true, true, true, true},
    {"edl", ".edl", false, true, false, false, false, false},
    {"xmeml", ".xml", false, true, true, true, true, false},
};

const struct {
  // The decimal text goes into the project, while num and den give the same rate as an exact
  // fraction for FrameOf and MsOf. Both must describe one rate: 24000/1001 is 23.976024 to six
  // places.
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

// For each rate and format the project is exported and imported back, then compared attribute by
// attribute. Whatever a format cannot hold must both be gone afterwards and be named in the
// export's warnings, so a silent loss fails. A failed ASSERT ends the whole test, not just the
// current format.
TEST_F(Interchange, RoundTripsCarryEverySettingTheMappingSays) {
  for (const auto& rate : kRates) {
    // The rate is part of the file names because these commands run without -y, and seix refuses
    // to overwrite an existing output.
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
      // An edit list does not state its frame rate, so the edl import is told the one the export
      // used. The xmeml document carries its own rate and gets no option.
      const Result im = Seix("import " + Q(exported) + " -o " + Q(back) + (f.frames && !f.levels ? std::string(" --fps ") + rate.fps : ""));
      ASSERT_EQ(im.status, 0) << im.err;
      const Node after = Timeline(back);
      const std::string& warned = ex.err;

      // The timeline.
      EXPECT_EQ(after.Get("mode"), "0");
      EXPECT_NEAR(after.Num("fps"), before.Num("fps"), f.exact ? 1e-6 : 1e-4);
      // A format without an output size leaves the imported width at 0 instead of a guess taken
      // from the media.
      EXPECT_EQ(after.Get("width"), f.output_size ? "160" : "0");
      EXPECT_EQ(after.Get("samplerate"), f.exact ? "44100" : "0");
      EXPECT_EQ(after.Get("sampleformat"), f.exact ? "3" : "0");
      // The formats that are not exact drop at least the sample rate and sample format, so their
      // export must warn about the timeline itself.
      if (!f.exact) { EXPECT_TRUE(Contains(warned, "timeline: ")) << warned; }

      const auto items_before = before.All("item"), items_after = after.All("item");
      ASSERT_EQ(items_after.size(), items_before.size());
      // Read only when trim_end is absent. Items 0 and 1 give theirs, so their entries here are
      // never used.
      const int64_t media_end[] = {0, 0, 4000};  // item 2 plays to the end of its 4 s media
      int64_t pos = 0, pos_after = 0;            // where each item starts on the timeline, ms
      // Half a frame in milliseconds: 20 at 25 fps, 10 at 50. The checks below add another 0.5 for
      // the rounding of the result to a whole millisecond.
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
        // A missing trim_end is read as -1, which stands for the end of the media. The length of
        // such an item then comes from media_end: for item 2 it is 4000 - 501 = 3499 ms.
        const int64_t end = std::atoll(b.Get("trim_end", "-1").c_str());
        const int64_t length = (end >= 0 ? end : media_end[i]) - start;
        const int64_t start_after = std::atoll(a.Get("trim_start").c_str());
        const int64_t end_after = std::atoll(a.Get("trim_end").c_str());
        if (f.exact) {
          // The imported side has no fallback, so the attribute must be written even when it holds
          // the default. The open end of item 2 must return as -1, not as the 4000 ms it works out
          // to.
          EXPECT_EQ(a.Get("trim_start"), b.Get("trim_start", "0"));
          EXPECT_EQ(a.Get("trim_end"), b.Get("trim_end", "-1"));
        } else {
          const int64_t n = rate.num, d = rate.den;
          EXPECT_EQ(start_after, ViaFrames(start, n, d));
          // The length comes from the two cuts on the timeline, not from rounding the item's own
          // duration. At 25 fps item 1 runs from 1494 to 3476 ms; those cuts are frames 37 and 87,
          // so it returns 2000 ms long although it was 1982.
          EXPECT_EQ(end_after - start_after, MsOf(FrameOf(pos + length, n, d), n, d) - MsOf(FrameOf(pos, n, d), n, d));
          // The imported lengths must add up to the time of the cut's own frame, so rounding
          // errors do not pile up along the timeline. At 25 fps items 0 and 1 return as 1480 and
          // 2000 ms, which puts the cut from 3476 at 3480.
          EXPECT_EQ(pos_after + (end_after - start_after), MsOf(FrameOf(pos + length, n, d), n, d));
          EXPECT_LE(std::abs(start_after - start), half_frame + 0.5);                     // the media's start
          EXPECT_LE(std::abs(pos_after + (end_after - start_after) - (pos + length)), half_frame + 0.5);  // the cut after it
        }
        pos += length;
        // Only the frame formats read this sum. For the exact ones an open trim_end of -1 would
        // make it meaningless.
        pos_after += end_after - start_after;
        // Sound.
        const double volume = b.Num("sound_scale", 1);
        // Silence survives even without levels, because an edit list can show it as a picture-only
        // event; any other volume falls back to 1 there. Item 0's 0.7 is therefore lost through
        // edl, while item 1's 0 is kept.
        EXPECT_DOUBLE_EQ(a.Num("sound_scale", 1), f.levels || volume == 0 ? volume : 1.0);
        if (!f.levels && volume != 1 && volume != 0) { EXPECT_TRUE(Contains(warned, at + "volume")) << warned; }
        const int64_t fade_in = std::atoll(b.Get("audio_fadein", "0").c_str()), fade_out = std::atoll(b.Get("audio_fadeout", "0").c_str());
        if (f.exact) {
          EXPECT_EQ(a.Get("audio_fadein", "0"), b.Get("audio_fadein", "0"));
          EXPECT_EQ(a.Get("audio_fadeout", "0"), b.Get("audio_fadeout", "0"));
        } else if (f.levels) {
          // Fades go to frames as lengths of their own, independent of the cuts. At 25 fps 333 ms
          // becomes 320 and 411 becomes 400; at 30000/1001 the 333 ms fade is 10 frames and
          // returns as 334.
          EXPECT_EQ(std::atoll(a.Get("audio_fadein", "0").c_str()), ViaFrames(fade_in, rate.num, rate.den));
          EXPECT_EQ(std::atoll(a.Get("audio_fadeout", "0").c_str()), ViaFrames(fade_out, rate.num, rate.den));
        } else {
          EXPECT_EQ(a.Get("audio_fadein", "0"), "0");
          if (fade_in != 0) { EXPECT_TRUE(Contains(warned, at + "audio fades")) << warned; }
        }
        // Picture.
        for (const char* side : {"crop_left", "crop_top", "crop_right", "crop_bottom"})
          EXPECT_EQ(a.Get(side), f.crop ? b.Get(side, "0") : "0") << side;
        // Looking at the left side is enough, since the one cropped item sets all four sides.
        if (!f.crop && b.Get("crop_left", "0") != "0") { EXPECT_TRUE(Contains(warned, at + "crop")) << warned; }
        EXPECT_EQ(a.Get("deinterlace"), f.exact ? b.Get("deinterlace", "0") : "0");
        if (!f.exact && b.Get("deinterlace", "0") != "0") { EXPECT_TRUE(Contains(warned, at + "deinterlace")) << warned; }
        // What only seix has.
        const auto fx_b = Effects(b), fx_a = Effects(a);
        const auto wm_b = Marks(b), wm_a = Marks(a);
        if (f.exact) {
          // The replacement sound is compared as a file, so the import may write its path relative
          // to the new project or absolute.
          EXPECT_EQ(AbsoluteIn(dir_, a.Get("replace_audio_source")), AbsoluteIn(dir_, b.Get("replace_audio_source")));
          EXPECT_EQ(a.Get("replace_audio_loop"), b.Get("replace_audio_loop", "0"));
          EXPECT_EQ(a.Get("source_importer"), b.Get("source_importer"));
          // Compares the part from the question mark on, which AbsoluteIn drops. A source without
          // one takes substr at its own size, which is valid and gives an empty string. Item 2's
          // "?astreamid=1" is the case that matters here.
          EXPECT_EQ(a.Get("source").substr(a.Get("source").find('?') == std::string::npos ? a.Get("source").size() : a.Get("source").find('?')),
                    b.Get("source").substr(b.Get("source").find('?') == std::string::npos ? b.Get("source").size() : b.Get("source").find('?')));
          ASSERT_EQ(fx_a.size(), fx_b.size());
          for (size_t k = 0; k < fx_b.size(); ++k) {
            EXPECT_EQ(fx_a[k].Get("name"), fx_b[k].Get("name"));
            // The fallbacks make an attribute left at its default equal to one written out, so the
            // import may do either.
            EXPECT_EQ(fx_a[k].Get("start", "0"), fx_b[k].Get("start", "0"));
            EXPECT_EQ(fx_a[k].Get("duration", "-1"), fx_b[k].Get("duration", "-1"));
            EXPECT_EQ(Params(fx_a[k]), Params(fx_b[k]));
          }
          // MLT stores these settings, yet another player does not act on them. The export must
          // therefore warn even though the import brings them back unchanged.
          if (f.peer_ignores) {
            for (size_t k = 0; k < wm_b.size(); ++k)
              EXPECT_TRUE(Contains(warned, at + "watermark " + std::to_string(k) + " kept for seix only")) << warned;
            if (!b.Get("replace_audio_source").empty()) { EXPECT_TRUE(Contains(warned, at + "replacement sound")) << warned; }
            if (!b.Get("source_importer").empty()) { EXPECT_TRUE(Contains(warned, at + "importer")) << warned; }
            if (b.Get("deinterlace", "0") != "0") { EXPECT_TRUE(Contains(warned, at + "deinterlace")) << warned; }
          } else {
            // The item prefix is searched without a setting's name, so an unexpected warning of
            // any kind about this item fails.
            EXPECT_FALSE(Contains(warned, at)) << warned;  // everything rides along and means the same there
          }
          ASSERT_EQ(wm_a.size(), wm_b.size());
          for (size_t k = 0; k < wm_b.size(); ++k) {
            EXPECT_EQ(AbsoluteIn(dir_, wm_a[k].Get("source")), wm_b[k].Get("source").empty() ? "" : AbsoluteIn(dir_, wm_b[k].Get("source")));
            // A key that the project leaves out is compared with the imported value itself and so
            // passes whatever default was written. Only the keys the project sets are really
            // tested.
            for (const char* key : {"text", "x", "y", "xAlign", "yAlign", "start", "duration", "zIndex", "loop", "width", "height"})
              EXPECT_EQ(wm_a[k].Get(key), wm_b[k].Get(key, wm_a[k].Get(key) /* the reader's default */)) << key;
            ASSERT_EQ(Effects(wm_a[k]).size(), Effects(wm_b[k]).size());
            // The -2 must come back as it is, not as the -1 that the checks above take for an
            // absent duration.
            if (!Effects(wm_b[k]).empty()) { EXPECT_EQ(Effects(wm_a[k])[0].Get("duration"), "-2"); }
          }
        } else {
          EXPECT_EQ(a.Get("replace_audio_source"), "");
          EXPECT_TRUE(fx_a.empty());
          EXPECT_TRUE(wm_a.empty());
          // Each lost effect must be named and each lost watermark numbered, so one general
          // warning about an item is not enough.
          for (const Node& e : fx_b) EXPECT_TRUE(Contains(warned, at + "effect '" + e.Get("name") + "' not carried over")) << warned;
          for (size_t k = 0; k < wm_b.size(); ++k)
            EXPECT_TRUE(Contains(warned, at + "watermark " + std::to_string(k) + " not carried over")) << warned;
          if (!b.Get("replace_audio_source").empty()) { EXPECT_TRUE(Contains(warned, at + "replacement sound")) << warned; }
          if (!b.Get("source_importer").empty()) { EXPECT_TRUE(Contains(warned, at + "importer")) << warned; }
          // AbsoluteIn ignored the stream selection when the sources were compared above, so its
          // loss is checked only through this warning.
          if (b.Get("source").find('?') != std::string::npos) { EXPECT_TRUE(Contains(warned, at + "stream selection")) << warned; }
        }
      }
    }
  }
}

// The timeline's own settings: which of picture and sound it plays, its
// rate, and a replacement sound for the whole of it, through every format.
TEST_F(Interchange, RoundTripsKeepTheTimelineAndItsMode) {
  // The trims lie on whole frames: multiples of 40 ms at 25 fps, and 1001 and 2002 ms for 30 and
  // 60 frames at 30000/1001. Rounding thus plays no part, and a difference points at the mode or
  // the sound.
  const struct {
    const char* name;
    const char* timeline;  // attributes of <timeline>
    const char* items;
  } projects[] = {
      {"video only", "mode='1' fps='25'",
       "<item source='media/b.mkv' trim_start='40' trim_end='1040'/><item source='media/a b.mkv' trim_start='1000' trim_end='2000'/>"},
      {"sound only", "mode='2' fps='25'",
       "<item source='media/tone.wav' trim_start='120' trim_end='1120'/><item source='media/a b.mkv' trim_start='0' trim_end='1000'/>"},
      {"replacement sound", "mode='0' fps='29.970030' replace_audio_source='media/tone.wav' replace_audio_loop='1'",
       "<item source='media/a b.mkv' trim_start='0' trim_end='2002'/><item source='media/b.mkv' trim_start='0' trim_end='1001'/>"},
  };
  for (const auto& p : projects) {
    // The case's name, spaces included, becomes the file name, so these trips also cover quoted
    // paths with spaces.
    const std::string project = Write(std::string(p.name) + ".seix", std::string("<seix><timeline ") + p.timeline + ">" +
                                                                           p.items + "</timeline></seix>\n");
    const Node before = Timeline(project);
    for (const FormatTraits& f : kFormats) {
      SCOPED_TRACE(std::string(p.name) + " through " + f.name);
      const std::string exported = dir_ + "/out/" + p.name + f.extension;
      const Result ex = Seix("export " + Q(project) + " -o " + Q(exported) + " -y");
      ASSERT_EQ(ex.status, 0) << ex.err;
      // One file serves every format in turn, which is why the import runs with -y. It must be
      // read into a Node before the next format overwrites it.
      const std::string back = dir_ + "/back.seix";
      const Result im = Seix("import " + Q(exported) + " -o " + Q(back) + " -y" +
                             (f.frames && !f.levels ? " --fps " + before.Get("fps") : std::string()));
      ASSERT_EQ(im.status, 0) << im.err;
      const Node after = Timeline(back);
      EXPECT_EQ(after.Get("mode"), before.Get("mode"));
      EXPECT_NEAR(after.Num("fps"), before.Num("fps"), 1e-4);
      const std::string sound = before.Get("replace_audio_source");
      if (f.exact) {
        EXPECT_EQ(AbsoluteIn(dir_, after.Get("replace_audio_source")), sound.empty() ? "" : AbsoluteIn(dir_, sound));
        EXPECT_EQ(after.Get("replace_audio_loop", "0"), before.Get("replace_audio_loop", "0"));
      } else {
        EXPECT_EQ(after.Get("replace_audio_source"), "");
        if (!sound.empty()) {
          // The warning quotes the source as the project writes it, not as an absolute path.
          EXPECT_TRUE(Contains(ex.err, "timeline: replacement sound '" + sound + "' not carried over")) << ex.err;
        }
      }
      const auto items_before = before.All("item"), items_after = after.All("item");
      ASSERT_EQ(items_after.size(), items_before.size()) << im.err;
      for (size_t i = 0; i < items_before.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        EXPECT_EQ(AbsoluteIn(dir_, items_after[i]->Get("source")), AbsoluteIn(dir_, items_before[i]->Get("source")));
        // Every item keeps its sound: none of them was made silent by the trip.
        EXPECT_DOUBLE_EQ(items_after[i]->Num("sound_scale", 1), 1.0);
        // The cuts here lie on frames at every rate: they come back as they were.
        EXPECT_EQ(items_after[i]->Get("trim_start"), items_before[i]->Get("trim_start"));
        EXPECT_EQ(items_after[i]->Get("trim_end"), items_before[i]->Get("trim_end"));
      }
    }
  }
}

// The rate frames are counted in: --fps, else the project's fps, else its
// items' picture rate (the media here are 25 fps); with none, a frame format
// asks for --fps. 520 ms is frame 13 at 25, 16 at 30 (15.6) and 26 at 50.
TEST_F(Interchange, FramesCountInTheTimelinesRate) {
  // Its end, 1520 ms, is frame 38 at 25 fps, written 00:00:01:13. At 30 fps it is 45.6, so frame
  // 46 or 00:00:01:16, and at 50 fps frame 76 or 00:00:01:26.
  const std::string item = "<item source='media/b.mkv' trim_start='520' trim_end='1520'/>";
  const struct {
    const char* name;
    const char* timeline;
    const char* items;
    const char* options;
    int status;
    const char* says;  // in the EDL, or in the error
  } cases[] = {
      {"the items' rate", "", "", "", 0, "00:00:00:13 00:00:01:13"},
      {"the project's fps", "fps='30'", "", "", 0, "00:00:00:16 00:00:01:16"},
      {"--fps over the project's", "fps='30'", "", " --fps 50", 0, "00:00:00:26 00:00:01:26"},
      {"drop-frame at 29.97", "fps='29.970030'", "", "", 0, "FCM: DROP FRAME"},
      {"no rate anywhere", "mode='2'", "<item source='media/tone.wav' trim_start='0' trim_end='1000'/>", "", 1, "give --fps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty items string selects the shared item; only the case without a rate brings its own,
    // whose media has no picture to take a rate from.
    const std::string project =
        Write("p.seix", std::string("<seix><timeline ") + c.timeline + ">" + (c.items[0] ? c.items : item.c_str()) + "</timeline></seix>");
    // The edit list goes to standard output, so the result can be searched directly and no output
    // file needs overwriting between the cases.
    const Result r = Seix("export " + Q(project) + " -o - --format edl" + c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(c.status == 0 ? r.out : r.err, c.says)) << r.out << r.err;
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
    // The option says 29.97 while the project stores 29.970030; both have to mean 30000/1001 for
    // the two trips to agree.
    const std::string fps = std::string(ext) == ".edl" ? " --fps 29.97" : "";
    // The four commands must run in this order, each reading what the one before wrote. The -y
    // lets the second extension reuse once.seix and twice.seix.
    ASSERT_EQ(Seix("export " + Q(project) + " -o " + Q(dir_ + "/out/1" + ext) + " -y").status, 0);
    ASSERT_EQ(Seix("import " + Q(dir_ + "/out/1" + ext) + " -o " + Q(dir_ + "/once.seix") + fps + " -y").status, 0);
    ASSERT_EQ(Seix("export " + Q(dir_ + "/once.seix") + " -o " + Q(dir_ + "/out/2" + ext) + " -y").status, 0);
    ASSERT_EQ(Seix("import " + Q(dir_ + "/out/2" + ext) + " -o " + Q(dir_ + "/twice.seix") + fps + " -y").status, 0);
    const Node once = Timeline(dir_ + "/once.seix"), twice = Timeline(dir_ + "/twice.seix");
    // The sizes are asserted before the loop below indexes both lists by position.
    ASSERT_EQ(once.All("item").size(), 2u);
    ASSERT_EQ(twice.All("item").size(), 2u);
    for (size_t i = 0; i < 2; ++i)
      for (const char* key : {"trim_start", "trim_end", "audio_fadein"})
        EXPECT_EQ(twice.All("item")[i]->Get(key), once.All("item")[i]->Get(key)) << key;
    // Without this the test would also pass if nothing were rounded at all. At 30000/1001 the 1013
    // ms start goes to frame 30 and returns as 1001.
    EXPECT_NE(once.All("item")[0]->Get("trim_start"), "1013");  // the first trip did round
  }
}

TEST_F(Interchange, RefusesWhatItCannotDoAndWritesNothing) {
  // The fade is what the strict edl export trips over, since an edit list cannot hold it. The
  // other export cases fail before that matters.
  const std::string project = Write("p.seix",
                                    "<seix><timeline fps='25'><item source='media/a b.mkv' trim_start='0' trim_end='1000' "
                                    "audio_fadein='200'/></timeline></seix>");
  const std::string edl = Write("cut.edl", "001  AX       B     C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00\n"
                                           "* SOURCE FILE: media/a b.mkv\n");
  // In these cases status 2 goes with a missing or misspelt option, and status 1 with trouble
  // found in a document or with a loss under --strict. The Write calls inside the table create
  // their input files while the table is being built.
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
    // A refused command must leave no output behind, not even an empty or partial file. The names
    // differ from case to case, so one case cannot hide another's leftover.
    EXPECT_FALSE(Exists(dir_ + "/" + c.not_written));
  }
  // An existing output stays unless -y.
  WriteFile(dir_ + "/keep.otio", "mine");
  const Result r = Seix("export " + Q(project) + " -o " + Q(dir_ + "/keep.otio"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "give -y")) << r.err;
  // The status alone would not show that the file was emptied before the refusal, so its content
  // is read back.
  EXPECT_EQ(ReadFile(dir_ + "/keep.otio"), "mine");
  EXPECT_EQ(Seix("export " + Q(project) + " -o " + Q(dir_ + "/keep.otio") + " -y").status, 0);
  // The same command with -y must really replace the content, not merely succeed.
  EXPECT_NE(ReadFile(dir_ + "/keep.otio"), "mine");
  // Standard output, and the format from --format.
  const Result out = Seix("export " + Q(project) + " -o - --format edl");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(Contains(out.out, "00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00")) << out.out;
}


// ------------------------------------------------------------ hand-written documents

struct ItemWant {
  std::string source;  // as the project stores it
  int trim_start, trim_end;
  double volume;
  // Rows that leave these out expect zero, so a fade or crop that the import invents fails as
  // well.
  int fade_in = 0;
  int crop_left = 0, crop_bottom = 0;
};

// Imports `document` and compares the project with `want`, and the
// warnings with `said` (each a part of one line).
void ExpectImport(const std::string& dir, const std::string& document, const std::string& extra, int mode,
                  const std::vector<ItemWant>& want, const std::vector<std::string>& said, const std::string& fps = "",
                  const std::vector<std::string>& unsaid = {}) {
  // Runs the import twice, first normally to compare the project and then with --strict. A failed
  // ASSERT in here returns only from this helper, so the calling test goes on with its next
  // document. The -y is needed because several documents share hand.seix.
  const std::string project = dir + "/hand.seix";
  const Result r = Seix("import " + Q(document) + " -o " + Q(project) + " -y " + extra);
  ASSERT_EQ(r.status, 0) << r.err;
  const Node t = Timeline(project);
  EXPECT_EQ(t.Get("mode"), std::to_string(mode));
  if (!fps.empty()) {
    EXPECT_NEAR(t.Num("fps"), std::atof(fps.c_str()), 1e-3);
  }
  const auto items = t.All("item");
  ASSERT_EQ(items.size(), want.size()) << r.err;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    // Compared as text, not through AbsoluteIn: whether the project stores a relative or an
    // absolute path is part of what is expected.
    EXPECT_EQ(items[i]->Get("source"), want[i].source);
    EXPECT_EQ(items[i]->Get("trim_start"), std::to_string(want[i].trim_start));
    EXPECT_EQ(items[i]->Get("trim_end"), std::to_string(want[i].trim_end));
    // The tolerance leaves room for levels given in decibels: -6.0206 dB is 0.5 only to about six
    // places.
    EXPECT_NEAR(items[i]->Num("sound_scale", 1), want[i].volume, 1e-4);
    EXPECT_EQ(items[i]->Get("audio_fadein", "0"), std::to_string(want[i].fade_in));
    EXPECT_EQ(items[i]->Get("crop_left"), std::to_string(want[i].crop_left));
    EXPECT_EQ(items[i]->Get("crop_bottom"), std::to_string(want[i].crop_bottom));
  }
  // Each text has to appear somewhere in the messages, so their order is free. Warnings beyond
  // those in the list are not noticed here, except the ones named in unsaid.
  for (const std::string& line : said) EXPECT_TRUE(Contains(r.err, line)) << "no warning with '" << line << "' in:\n" << r.err;
  for (const std::string& line : unsaid) EXPECT_FALSE(Contains(r.err, line)) << "a warning with '" << line << "' in:\n" << r.err;
  // --strict: the same warnings are errors, and nothing is written.
  Shell("rm -f " + Q(dir + "/strict.seix"));
  const Result strict = Seix("import " + Q(document) + " -o " + Q(dir + "/strict.seix") + " --strict " + extra);
  // A document with an empty said list must succeed even under --strict, which proves that its
  // import warned of nothing at all.
  EXPECT_EQ(strict.status, said.empty() ? 0 : 1);
  EXPECT_EQ(Exists(dir + "/strict.seix"), said.empty());
}

std::string Rt(double value, double rate) {
  // The text around the two numbers is 54 characters and %g adds at most about 13 for each, so the
  // buffer is large enough. %g keeps six significant digits, which suits the short values used
  // here.
  char text[96];
  std::snprintf(text, sizeof text, "{\"OTIO_SCHEMA\": \"RationalTime.1\", \"value\": %g, \"rate\": %g}", value, rate);
  return text;
}
// Start and duration share one rate. A range of (12, 48, 24) starts at 500 ms and lasts 2000.
std::string Tr(double start, double duration, double rate) {
  return "{\"OTIO_SCHEMA\": \"TimeRange.1\", \"start_time\": " + Rt(start, rate) + ", \"duration\": " + Rt(duration, rate) + "}";
}
// Gives the keyed map that a Clip.2 holds in media_references. A Clip.1 has a single
// media_reference instead, so the document writes that one out by hand.
std::string External(const std::string& url) {
  return "{\"DEFAULT_MEDIA\": {\"OTIO_SCHEMA\": \"ExternalReference.1\", \"target_url\": \"" + url + "\"}}";
}

TEST_F(Interchange, ImportsOpenTimelineIoWrittenByHand) {
  // Two video tracks and an audio track; clips of both schema versions; a
  // file:// URL with a percent-encoded space, a relative path, an absolute
  // missing file, a MissingReference; a gap, a transition, a nested stack, a
  // speed effect, a marker and a field the schema does not have.
  const std::string url = "file://" + root_ + "/media/a%20b.mkv";
  // Clip 'one' stands at the same place with the same file on V1 and A1, so it keeps its sound. On
  // A1, 'music' starts after 48 + 24 frames at 24, which is 3 s, beside clip 'two'. Its file is
  // another one, so 'two' comes in silent and 'music' is reported.
  const std::string doc =
      "{\"OTIO_SCHEMA\": \"Timeline.1\", \"name\": \"hand\", \"global_start_time\": null, \"metadata\": {\"editor\": {\"x\": 1}},\n"
      " \"tracks\": {\"OTIO_SCHEMA\": \"Stack.1\", \"name\": \"tracks\", \"children\": [\n"
      "  {\"OTIO_SCHEMA\": \"Track.1\", \"name\": \"V1\", \"kind\": \"Video\", \"children\": [\n"
      "   {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": \"one\", \"source_range\": " + Tr(12, 48, 24) + ", \"media_references\": " +
      External(url) + ", \"active_media_reference_key\": \"DEFAULT_MEDIA\", \"favourite_colour\": \"blue\"},\n"
      "   {\"OTIO_SCHEMA\": \"Gap.1\", \"source_range\": " + Tr(0, 24, 24) + "},\n"
      "   {\"OTIO_SCHEMA\": \"Clip.1\", \"name\": \"two\", \"source_range\": " + Tr(0, 1.5, 1) +
      ", \"media_reference\": {\"OTIO_SCHEMA\": \"ExternalReference.1\", \"target_url\": \"media/b.mkv\"},"
      " \"effects\": [{\"OTIO_SCHEMA\": \"LinearTimeWarp.1\", \"time_scalar\": 2}],"
      " \"markers\": [{\"OTIO_SCHEMA\": \"Marker.2\", \"marked_range\": " + Tr(0, 1, 24) + "}]},\n"
      "   {\"OTIO_SCHEMA\": \"Transition.1\", \"transition_type\": \"SMPTE_Dissolve\", \"in_offset\": " + Rt(6, 24) +
      ", \"out_offset\": " + Rt(6, 24) + "},\n"
      "   {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": \"lost\", \"source_range\": " + Tr(0, 24, 24) +
      ", \"media_references\": {\"DEFAULT_MEDIA\": {\"OTIO_SCHEMA\": \"MissingReference.1\"}}},\n"
      "   {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": \"gone\", \"source_range\": " + Tr(24, 24, 24) + ", \"media_references\": " +
      External("/nowhere/gone.mkv") + "},\n"
      "   {\"OTIO_SCHEMA\": \"Stack.1\", \"name\": \"nest\", \"source_range\": " + Tr(0, 24, 24) + ", \"children\": []}\n"
      "  ]},\n"
      "  {\"OTIO_SCHEMA\": \"Track.1\", \"name\": \"V2\", \"kind\": \"Video\", \"children\": [\n"
      "   {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": \"title\", \"source_range\": " + Tr(0, 24, 24) + ", \"media_references\": " +
      External("media/logo.png") + "}]},\n"
      "  {\"OTIO_SCHEMA\": \"Track.1\", \"name\": \"A1\", \"kind\": \"Audio\", \"children\": [\n"
      "   {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": \"one\", \"source_range\": " + Tr(12, 48, 24) + ", \"media_references\": " +
      External(url) + "},\n"
      "   {\"OTIO_SCHEMA\": \"Gap.1\", \"source_range\": " + Tr(0, 24, 24) + "},\n"
      "   {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": \"music\", \"source_range\": " + Tr(0, 36, 24) + ", \"media_references\": " +
      External("media/tone.wav") + "}]}\n"
      " ]}}\n";
  // The document sits in a folder of its own; the project beside the media.
  Shell("mkdir -p " + Q(dir_ + "/otio"));
  // Relative addresses count from the document's folder, not from the project's. So "media/b.mkv"
  // in here must become "otio/media/b.mkv" in a project one folder up.
  WriteFile(dir_ + "/otio/hand.otio", doc);
  WriteFile(dir_ + "/otio/placeholder", "");
  Shell("ln -sfn ../media " + Q(dir_ + "/otio/media"));
  // The range of 1.5 at rate 1 on clip 'two' gives 1500 ms, so seconds work as well as frames.
  // Clip 'lost' names no file, and its clip name takes the place of the source.
  ExpectImport(dir_, dir_ + "/otio/hand.otio", "", 0,
               {{root_ + "/media/a b.mkv", 500, 2500, 1.0},
                {"otio/media/b.mkv", 0, 1500, 0.0},  // its sound on A1 is another file's
                {"lost", 0, 1000, 0.0},  // A1 has no sound for these two
                {"/nowhere/gone.mkv", 1000, 2000, 0.0}},
               {"unknown field 'favourite_colour' ignored", "gap of 1000 ms not carried over",
                "speed change (LinearTimeWarp) not carried over", "1 marker(s) not carried over",
                "transition not carried over", "no media reference (MissingReference)", "nested sequence not carried over",
                "track V2 (Video, 1 clips) not carried over", "clip 'music' at 00:00:03.000 not carried over",
                "item 2: media 'lost' is missing", "item 3: media '/nowhere/gone.mkv' is missing"});
}

TEST_F(Interchange, ImportsEditListsWrittenByHand) {
  // 29.97 drop-frame: an event across the first minute's dropped labels
  // (frames 1798..1802 are ;28 ;29 ;02 ;03 ;04), black, a sound-only event,
  // a picture-only event, a dissolve into missing media with a speed change.
  const std::string edl29 =
      "TITLE: hand df\n"
      "FCM: DROP FRAME\n\n"
      "001  A_B      B     C        00:00:00;15 00:00:01;15 01:00:00;00 01:00:01;00\n"
      "* FROM CLIP NAME: a b.mkv\n"
      "* SOURCE FILE: media/a b.mkv\n"
      "002  BL       V     C        00:00:00;00 00:00:00;10 01:00:01;00 01:00:01;10\n"
      "003  TONE     AA    C        00:00:00;00 00:00:01;00 01:00:01;10 01:00:02;10\n"
      "* SOURCE FILE: media/tone.wav\n"
      "004  A_B      V     C        00:00:59;28 00:01:00;04 01:00:02;10 01:00:02;14\n"
      "005  GONE     B     D    010 00:00:00;00 00:00:00;20 01:00:02;14 01:00:03;04\n"
      "* FROM CLIP NAME: gone.mkv\n"
      "M2   GONE       060.0                00:00:00;00\n"
      "* A REMARK THAT IS NOT A FIELD\n";
  // Black and the sound-only event are left out and the rest closes up, so the three items cover
  // frames 0 to 30, 34 and 54. Those cuts are 1001, 1134 and 1802 ms. The second item starts at
  // frame 1798, 59993 ms, and lasts 1134 - 1001 = 133, so it ends at 60126; the third lasts 668.
  ExpectImport(dir_, Write("df29.edl", edl29), "--fps 29.97", 0,
               {{"media/a b.mkv", 501, 1502, 1.0}, {"media/a b.mkv", 59993, 60126, 0.0}, {"gone.mkv", 0, 668, 1.0}},
               {"black (reel BL) of 10 frames not carried over", "sound-only event at 01:00:01;10 not carried over",
                "transition 'D' not carried over", "speed change (M2) not carried over", "item 2: media 'gone.mkv' is missing"},
               "29.97");
  // 59.94 drop-frame drops four labels a minute; a sound-only list is a sound-only project.
  const std::string edl59 =
      "TITLE: hand 59\n"
      "FCM: DROP FRAME\n\n"
      "001  TONE     AA    C        00:00:59;58 00:01:00;06 01:00:00;00 01:00:00;04\n"
      "* SOURCE FILE: media/tone.wav\n"
      "002  TONE     AA    C        00:00:00;30 00:00:01;00 01:00:00;04 01:00:00;34\n";
  // Label 59;58 is frame 3598, and 01:00;06 is 3606 less the four dropped labels, 3602. The four
  // frames between them last 67 ms, from 60027 to 60094. The second event names no file of its own
  // but shares its reel with the first, and so gets the same source.
  ExpectImport(dir_, Write("df59.edl", edl59), "--fps 59.94", 2,
               {{"media/tone.wav", 60027, 60094, 1.0}, {"media/tone.wav", 501, 1001, 1.0}}, {}, "59.94");
  // Non-drop at 25, with a gap and a reel that names no file.
  const std::string edl25 =
      "001  AX       B     C        00:00:01:00 00:00:02:00 00:00:10:00 00:00:11:00\n"
      "* SOURCE FILE: media/b.mkv\n"
      "002  SPARE    B     C        00:00:00:05 00:00:00:10 00:00:12:00 00:00:12:05\n";
  // At 25 fps each frame is 40 ms, so frames 5 to 10 give 200 to 400. A reel without a file name
  // becomes the source itself and is then reported as missing, so the item is not lost.
  ExpectImport(dir_, Write("nd25.edl", edl25), "--fps 25", 0, {{"media/b.mkv", 1000, 2000, 1.0}, {"SPARE", 200, 400, 1.0}},
               {"gap of 25 frames before it not carried over", "reel 'SPARE' names no file", "item 1: media 'SPARE' is missing"},
               "25");
}

TEST_F(Interchange, ImportsFinalCutSevenXmlWrittenByHand) {
  // The second clipitem refers to file f1 by its id alone, so the import has to remember the
  // definition from the first. The same file in the audio track is matched to the picture by place
  // and file, which is how clip 'one' gets its level and fade.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\"><project><name>p</name><children>\n"
      "<sequence id=\"s1\"><name>hand</name><duration>200</duration><marker><name>act 2</name><in>40</in><out>-1</out></marker><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>\n"
      "<media><video><format><samplecharacteristics><width>640</width><height>480</height></samplecharacteristics></format>\n"
      "<track>\n"
      " <clipitem id=\"c1\"><name>one</name><start>0</start><end>30</end><in>15</in><out>45</out>\n"
      "  <file id=\"f1\"><name>a b.mkv</name><pathurl>file://localhost" + root_ + "/media/a%20b.mkv</pathurl>\n"
      "   <media><video><samplecharacteristics><width>160</width><height>120</height></samplecharacteristics></video></media></file>\n"
      "  <filter><effect><name>Crop</name><effectid>crop</effectid><parameter><parameterid>left</parameterid><value>25</value></parameter>\n"
      "   <parameter><parameterid>bottom</parameterid><value>50</value></parameter></effect></filter>\n"
      "  <filter><effect><name>Gaussian Blur</name><effectid>gaussianblur</effectid></effect></filter>\n"
      "  <filter><effect><name>Basic Motion</name><effectid>basic</effectid><parameter><parameterid>scale</parameterid><value>100</value>"
      "</parameter><parameter><parameterid>center</parameterid><value><horiz>0</horiz><vert>0</vert></value></parameter></effect></filter>"
      "</clipitem>\n"
      " <transitionitem><name>Cross Dissolve</name><start>25</start><end>35</end></transitionitem>\n"
      " <clipitem id=\"c2\"><name>two</name><start>40</start><end>70</end><in>0</in><out>30</out><file id=\"f1\"/>\n"
      "  <logginginfo><description>take 2</description></logginginfo><marker><name>look</name><in>5</in><out>-1</out></marker>\n"
      "  <filter><effect><name>Basic Motion</name><effectid>basic</effectid><parameter><parameterid>scale</parameterid>"
      "<value>150</value></parameter></effect></filter></clipitem>\n"
      " <generatoritem><name>Slug</name><start>70</start><end>100</end></generatoritem>\n"
      " <clipitem id=\"c3\"><name>gone</name><start>100</start><end>130</end><in>0</in><out>30</out>\n"
      "  <file id=\"f2\"><name>gone.mov</name><pathurl>file:///nowhere/gone%20now.mov</pathurl></file></clipitem>\n"
      "</track>\n"
      "<track><clipitem id=\"c4\"><name>title</name><start>0</start><end>10</end><in>0</in><out>10</out><file id=\"f1\"/></clipitem></track>\n"
      "</video><audio><track>\n"
      " <clipitem id=\"a1\"><name>one</name><start>0</start><end>30</end><in>15</in><out>45</out><file id=\"f1\"/>\n"
      "  <filter><effect><name>Audio Levels</name><effectid>audiolevels</effectid><parameter><parameterid>level</parameterid>\n"
      "   <value>0.5</value><keyframe><when>0</when><value>0</value></keyframe><keyframe><when>9</when><value>0.5</value></keyframe>\n"
      "  </parameter></effect></filter></clipitem>\n"
      " <clipitem id=\"a3\"><name>gone</name><start>100</start><end>130</end><in>0</in><out>30</out><file id=\"f2\"/></clipitem>\n"
      " <clipitem id=\"a9\"><name>music</name><start>0</start><end>90</end><in>0</in><out>90</out>\n"
      "  <file id=\"f3\"><pathurl>media/tone.wav</pathurl></file></clipitem>\n"
      "</track></audio></media></sequence>\n"
      "<sequence id=\"s2\"><name>other</name></sequence>\n"
      "</children></project></xmeml>\n";
  // Crop values are percentages of the file's own 160x120 picture, not of the 640x480 sequence:
  // 25% of 160 is 40 and 50% of 120 is 60. The level rises from 0 to 0.5 over 9 frames, a fade of
  // 300 ms. Basic Motion at scale 100 and centre 0 changes nothing, so only the one at 150 may be
  // reported.
  ExpectImport(dir_, Write("hand.xml", doc), "", 0,
               {{root_ + "/media/a b.mkv", 501, 1502, 0.5, 300, 40, 60},
                {root_ + "/media/a b.mkv", 0, 1001, 0.0},
                {"/nowhere/gone now.mov", 0, 1001, 1.0}},
               {"filter 'Gaussian Blur' not carried over", "transition not carried over", "generator not carried over",
                "gap of 10 frames", "track V2 (video, 1 clips) not carried over", "clip 'music' at frame 0 not carried over",
                "sequence 'other' not carried over", "item 2: media '/nowhere/gone now.mov' is missing",
                "clip 'two' at frame 40: filter 'Basic Motion' (scale) not carried over",
                "clip 'two' at frame 40: 1 marker(s) not carried over", "sequence: 1 marker(s) not carried over"},
               "29.97", {"clip 'one' at frame 0: filter 'Basic Motion'"});
}

TEST_F(Interchange, ImportsMltAsEditorsWriteIt) {
  // As an editor writes it: a bin playlist named as the producer, a black
  // background track, chains with clock-time in/out, a fade-in filter on a
  // chain, a gain filter and an unknown filter on an entry, a blank, a muted
  // producer, a colour generator, missing media, a second video track and an
  // audio track.
  const std::string doc =
      "<?xml version=\"1.0\" standalone=\"no\"?>\n"
      "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"hand\" producer=\"main_bin\">\n"
      " <profile description=\"HD 720p 25 fps\" width=\"1280\" height=\"720\" progressive=\"1\" sample_aspect_num=\"1\" "
      "sample_aspect_den=\"1\" display_aspect_num=\"16\" display_aspect_den=\"9\" frame_rate_num=\"25\" frame_rate_den=\"1\" colorspace=\"709\"/>\n"
      " <playlist id=\"main_bin\"><property name=\"xml_retain\">1</property></playlist>\n"
      " <producer id=\"black\" in=\"00:00:00.000\" out=\"00:00:09.960\"><property name=\"length\">00:00:10.000</property>"
      "<property name=\"resource\">0</property><property name=\"mlt_service\">color</property></producer>\n"
      " <playlist id=\"background\"><entry producer=\"black\" in=\"00:00:00.000\" out=\"00:00:09.960\"/></playlist>\n"
      " <chain id=\"chain0\" out=\"00:00:03.960\"><property name=\"length\">00:00:04.000</property>"
      "<property name=\"resource\">media/a b.mkv</property><property name=\"mlt_service\">avformat-novalidate</property>\n"
      "  <filter id=\"f0\" in=\"00:00:00.480\" out=\"00:00:01.480\"><property name=\"level\">00:00:00.000=-60;00:00:00.400=0</property>"
      "<property name=\"mlt_service\">volume</property><property name=\"shotcut:filter\">fadeInVolume</property></filter></chain>\n"
      " <chain id=\"chain1\"><property name=\"resource\">" + root_ + "/media/b.mkv</property><property name=\"mlt_service\">avformat</property>"
      "<property name=\"audio_index\">-1</property></chain>\n"
      " <producer id=\"red\"><property name=\"resource\">#ff0000ff</property><property name=\"mlt_service\">color</property></producer>\n"
      " <chain id=\"chain3\"><property name=\"resource\">gone.mkv</property><property name=\"mlt_service\">avformat</property></chain>\n"
      " <playlist id=\"playlist0\"><property name=\"shotcut:video\">1</property><property name=\"shotcut:name\">V1</property>\n"
      "  <entry producer=\"chain0\" in=\"00:00:00.480\" out=\"00:00:02.000\">\n"
      "   <filter><property name=\"level\">-6.0206</property><property name=\"mlt_service\">volume</property></filter>\n"
      "   <filter><property name=\"mlt_service\">frei0r.glow</property><property name=\"shotcut:filter\">glow</property></filter></entry>\n"
      "  <blank length=\"00:00:00.520\"/>\n"
      "  <entry producer=\"chain1\" in=\"10\" out=\"34\"/>\n"
      "  <entry producer=\"red\" in=\"0\" out=\"24\"/>\n"
      "  <entry producer=\"chain3\" in=\"0\" out=\"49\"/>\n"
      " </playlist>\n"
      " <playlist id=\"playlist1\"><property name=\"shotcut:video\">1</property><property name=\"shotcut:name\">V2</property>"
      "<entry producer=\"chain1\" in=\"0\" out=\"24\"/></playlist>\n"
      " <playlist id=\"playlist2\"><property name=\"shotcut:audio\">1</property><property name=\"shotcut:name\">A1</property>"
      "<entry producer=\"chain0\" in=\"0\" out=\"99\"/></playlist>\n"
      " <tractor id=\"tractor0\" title=\"hand\" in=\"00:00:00.000\" out=\"00:00:09.960\">\n"
      "  <track producer=\"background\"/><track producer=\"playlist0\"/><track producer=\"playlist1\"/>"
      "<track producer=\"playlist2\" hide=\"video\"/>\n"
      "  <transition id=\"transition0\"><property name=\"mlt_service\">mix</property></transition>\n"
      " </tractor>\n</mlt>\n";
  // In MLT the out point is the last frame played. The first entry runs from frame 12 to frame 50
  // inclusive, so it ends at frame 51, 2040 ms; entry 10 to 34 gives 400 to 1400. The -6.0206 dB
  // gain is a volume of 0.5, and audio_index -1 makes the second item silent.
  ExpectImport(dir_, Write("hand.mlt", doc), "", 0,
               {{"media/a b.mkv", 480, 2040, 0.5, 400}, {root_ + "/media/b.mkv", 400, 1400, 0.0}, {"gone.mkv", 0, 2000, 1.0}},
               {"filter 'glow' not carried over", "blank of 13 frames not carried over", "generator (color) not carried over",
                "track 'V2' (video, 1 clips) not carried over", "track 'A1' (audio, 1 clips) not carried over",
                "item 2: media 'gone.mkv' is missing"},
               "25");
  // A plain playlist as the whole document, out given by the producer's length.
  const std::string plain =
      "<mlt><profile width=\"320\" height=\"240\" frame_rate_num=\"30000\" frame_rate_den=\"1001\"/>\n"
      "<producer id=\"p\"><property name=\"resource\">media/b.mkv</property><property name=\"length\">60</property>"
      "<property name=\"mlt_service\">avformat</property></producer>\n"
      "<playlist id=\"only\"><entry producer=\"p\" in=\"00:00:00;15\"/></playlist></mlt>\n";
  // With a length of 60 the last frame is 59, so the entry plays 45 frames from frame 15. The
  // start, 500.5 ms, rounds to 501 and the length, 1501.5, to 1502, which together give 2003
  // although frame 60 by itself is 2002 ms.
  ExpectImport(dir_, Write("plain.mlt", plain), "", 0, {{"media/b.mkv", 501, 2003, 1.0}}, {}, "29.97");
}

// ------------------------------------------------------------ melt

// Per-frame PSNR (average of the planes) of two videos, from ffmpeg's psnr filter.
std::vector<double> FramePsnr(const std::string& a, const std::string& b, const std::string& stats) {
  // The filter writes its figures to the stats file and the picture output is thrown away. The
  // path stands inside a filter string, where a colon separates options, so it must not contain
  // one.
  Shell("ffmpeg -nostdin -v error -i " + Q(a) + " -i " + Q(b) + " -lavfi " + Q("[0:v][1:v]psnr=stats_file=" + stats) + " -f null -");
  std::vector<double> out;
  const std::string text = ReadFile(stats);
  // Identical pictures are reported as "inf" and count as 100 dB, which keeps the minimum and the
  // printed figure finite. The 9 is the length of "psnr_avg:".
  for (size_t at = text.find("psnr_avg:"); at != std::string::npos; at = text.find("psnr_avg:", at + 1))
    out.push_back(text.compare(at + 9, 3, "inf") == 0 ? 100.0 : std::atof(text.c_str() + at + 9));
  return out;
}

// Sound level (RMS, dB) of each 40 ms of `file` (44100 Hz).
std::vector<double> Levels(const std::string& file, const std::string& stats) {
  // 1764 samples are 40 ms at 44100 Hz, one frame at 25 fps, and reset=1 makes astats measure each
  // block by itself. A file at another sample rate would give windows of another length.
  Shell("ffmpeg -nostdin -v error -i " + Q(file) + " -af " +
        Q("asetnsamples=n=1764,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=" + stats) +
        " -f null -");
  std::vector<double> out;
  const std::string text = ReadFile(stats);
  // Full silence is reported as "-inf" and is taken as -120 dB, so that differences and amplitudes
  // can still be calculated from it.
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
  // With --strict a warning would be an error, so success means the export claims that melt can
  // play everything in this project. The comparison below tests that claim.
  const Result ex = Seix("export " + Q(project) + " -o " + Q(mlt) + " --strict");
  ASSERT_EQ(ex.status, 0) << ex.err;
  const Result seix = Seix("render " + Q(project) + " -o " + Q(dir_ + "/seix.nut"));
  ASSERT_EQ(seix.status, 0) << seix.err;
  // The command runs in the export's folder and writes melt.nut one level up, beside seix.nut. Raw
  // video and PCM add no coding loss, and real_time=-1 keeps melt from dropping frames when it
  // falls behind.
  const Result melt = Shell("cd " + Q(dir_ + "/out") + " && melt -quiet p.mlt -consumer avformat:../melt.nut vcodec=rawvideo "
                            "pix_fmt=yuv420p acodec=pcm_s16le frequency=44100 channels=2 real_time=-1 terminate_on_pause=1");
  ASSERT_EQ(melt.status, 0) << melt.err;

  const Stream sv = StreamOf(Probe(dir_ + "/seix.nut"), "video"), mv = StreamOf(Probe(dir_ + "/melt.nut"), "video");
  ASSERT_FALSE(sv.empty());
  ASSERT_FALSE(mv.empty());
  const double frames = Number(sv, "nb_read_frames");
  EXPECT_NEAR(Number(mv, "nb_read_frames"), frames, 1);
  // The three items last 2507 - 1013, 1999 - 17 and 4000 - 2000 ms, together 5476 ms or 136.9
  // frames. This ties the count to the project, so two renders that are wrong in the same way do
  // not pass.
  EXPECT_NEAR(frames, (1494 + 1982 + 2000) / 40.0, 1);
  EXPECT_NEAR(PacketSeconds(dir_ + "/melt.nut", "a"), PacketSeconds(dir_ + "/seix.nut", "a"), 0.04);

  // The frames at the cuts (0.0, 1.494 and 3.476 s: frames 0, 37 and 87) may
  // show either side's picture; every other one must match.
  const std::vector<int> cuts = {0, 37, 87};
  const std::vector<double> psnr = FramePsnr(dir_ + "/seix.nut", dir_ + "/melt.nut", dir_ + "/psnr.txt");
  // Guards against a comparison that broke off early or did not run: with few or no figures the
  // loop below would find nothing wrong.
  ASSERT_GE(psnr.size(), static_cast<size_t>(frames - 1));
  // Starts above the 100 dB used for identical pictures, so the first frame compared sets it.
  double worst = 1000;
  for (size_t n = 0; n < psnr.size(); ++n) {
    if (std::find(cuts.begin(), cuts.end(), static_cast<int>(n)) != cuts.end()) continue;
    worst = std::min(worst, psnr[n]);
    EXPECT_GT(psnr[n], 30.0) << "frame " << n;
  }
  std::printf("melt against seix: %.0f frames, worst PSNR away from cuts %.2f dB\n", frames, worst);

  const std::vector<double> a = Levels(dir_ + "/seix.nut", dir_ + "/seix.rms"), b = Levels(dir_ + "/melt.nut", dir_ + "/melt.rms");
  // 5.476 s holds about 137 windows. Asking for 130 makes sure that the single windows read
  // further down exist and that the loop covers the third item too.
  ASSERT_GE(std::min(a.size(), b.size()), 130u);
  // Windows 0..8 and 28..36 are item 0's fades (8 and 10 frames); 37 and 86/87 cuts.
  for (size_t n = 0; n + 1 < std::min(a.size(), b.size()); ++n) {
    // The cut at 1494 ms lies in window 37, but melt makes it at frame 37, where that window
    // begins. The cut at 3476 lies in window 86 and melt's at the start of 87. In these windows
    // the two programs may play different items.
    if (n == 36 || n == 37 || n == 86 || n == 87) continue;
    // The fade-in of 333 ms reaches into window 8. The fade-out begins at 1494 - 411 = 1083 ms,
    // which is in window 27.
    const bool fading = n <= 8 || (n >= 27 && n <= 36);
    if (fading) {
      // Amplitudes, against the steady 0.7 (-27.2 dB): the ramps are 333 and 320 ms.
      const double steady = std::pow(10.0, -27.2 / 20);
      // Amplitudes are compared because near silence a tiny difference is many decibels. The
      // steady amplitude is about 0.044, so the two may differ by about 0.0065.
      EXPECT_NEAR(std::pow(10.0, a[n] / 20), std::pow(10.0, b[n] / 20), 0.15 * steady) << "40 ms window " << n;
    } else {
      EXPECT_NEAR(a[n], b[n], 0.5) << "40 ms window " << n;
    }
  }
  // Window 20 starts at 800 ms, in the steady part of item 0, and window 60 at 2400 ms, inside
  // item 1. Fixed levels are needed besides the comparison, since both renders could share the
  // same wrong volume.
  EXPECT_NEAR(a[20], -27.2, 0.5);  // 0.7 of a -24.1 dB tone
  EXPECT_NEAR(a[60], -30.1, 0.5);  // 0.5
  // Both renders are checked for a rise of more than 10 dB from 40 ms to 320 ms. If the fade were
  // missing from both, the comparison of their levels would still pass.
  EXPECT_LT(a[1], a[8] - 10);      // the fade-in
  EXPECT_LT(b[1], b[8] - 10);
}

}  // namespace
}  // namespace seixtest
