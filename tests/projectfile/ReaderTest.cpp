// Reading seix documents: failures, defaults, value conversions and the
// elements that are skipped. Every item here carries its media information,
// so nothing is probed.
#include <cmath>
#include <functional>
#include <limits>

#include "projectfile/ProjectReader.h"
#include "tests/projectfile/ProjectFileFixture.h"

namespace projectfiletest {
namespace {

using namespace AVBased;

// Feeds the reader generated documents and compares the resulting timeline, or the error left,
// with what each text should give. Project and Item wrap attribute strings in the surrounding
// elements, and LoadText writes the result to the scratch folder and loads it. Loads within a test
// go to the same timeline, so a refused document can be checked against the state before it, and a
// good one must replace that state entirely. These three attributes give an item enough media
// information to keep the probe from opening its source.
constexpr char kKnown[] = "org_width='1' org_height='1' org_samplerate='1'";

// The attributes go into a start tag as they are, so the strings passed quote their own values.
std::string Project(const std::string& timeline_attributes, const std::string& content = "") {
  return "<seix><timeline " + timeline_attributes + ">" + content + "</timeline></seix>";
}

// The attributes passed must not repeat one of kKnown, as XML allows a name only once in a tag.
// The conversion to std::string is needed because two character arrays cannot be added.
std::string Item(const std::string& attributes, const std::string& content = "") {
  return "<item " + std::string(kKnown) + " " + attributes + ">" + content + "</item>";
}

using ReaderTest = ProjectFileTest;

TEST_F(ReaderTest, BadDocumentsLeaveThePreviousTimeline) {
  std::string nested;
  // TinyXML goes one call deeper for each level, so nesting like this could exhaust the stack and
  // has to be turned down before it is parsed.
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"white space only", " \n\t"},
      {"not xml", "hello"},
      {"root is not seix", "<project><timeline/></project>"},
      {"names are case-sensitive", "<SEIX><timeline/></SEIX>"},
      {"seix without timeline", "<seix><item/></seix>"},
      {"empty seix", "<seix/>"},
      {"seix below another root", "<x><seix><timeline/></seix></x>"},
      {"unclosed timeline", "<seix><timeline>"},
      {"mismatched end tag", "<seix><timeline></seix></timeline>"},
      {"text after a lone lead byte", "\xEF\xBB\xBF<seix><timeline/></seix><a>\xEF"},
      {"lead byte at the very end", "\xEF"},
      {"lead byte inside a value", "\xEF\xBB\xBF<seix><timeline mode=\"\xEF"},
      {"declaration cut off", "<?xml version=\"1.0\" "},
      {"declaration cut off after a BOM", "\xEF\xBB\xBF<?xml version=\"1.0\" "},
      {"deeply nested", "<seix><timeline>" + nested},
      {"deeply nested but closed", "<seix><timeline><x>" + nested + "</x></timeline></seix>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good project is loaded again before each bad one, so every case starts from the same known
    // state. Mode 1 is not the default, so a reset would show as well.
    ASSERT_EQ(LoadText(Project("mode='1'", Item("source='keep'"))), 0);
    EXPECT_EQ(LoadText(c.text), kErrBadFile);
    EXPECT_EQ(testhost::LastError().message, "Bad seix file");
    EXPECT_EQ(testhost::LastError().file, "SimpleEditImporter");
    // Several cases break off only after the timeline element has been opened. A reader that
    // filled the live timeline while it was still reading would already have lost the kept item.
    ASSERT_EQ(timeline_.items.size(), 1u);
    EXPECT_EQ(timeline_.items[0]->source, "keep");
    EXPECT_EQ(timeline_.mode, 1);
  }
}

TEST_F(ReaderTest, FilesThatCannotBeReadAreBadFiles) {
  ASSERT_EQ(LoadText(Project("", Item("source='keep'"))), 0);
  const std::string missing = PathOf("missing.seix");
  // A file that is not there, a folder in place of a file, and an empty name. The last is a bad
  // file, unlike a null name, which is a bad pointer.
  for (const std::string& path : {missing, folder_.string(), std::string()}) {
    SCOPED_TRACE(path);
    // Without this, the code left by the round before would satisfy the check.
    testhost::ClearError();
    EXPECT_TRUE(timeline_.Load(path.c_str()));
    EXPECT_EQ(testhost::LastError().code, kErrBadFile);
    ASSERT_EQ(timeline_.items.size(), 1u);
  }
}

TEST_F(ReaderTest, AnEmptyTimelineGetsEveryDefault) {
  // Both fields are moved off their defaults first, so the values below must come from the load
  // and not from a freshly built timeline.
  timeline_.fps = 30.0;
  timeline_.littlendian = false;
  ASSERT_EQ(LoadText("<seix><timeline/></seix>"), 0);
  EXPECT_EQ(timeline_.mode, 0);
  EXPECT_EQ(timeline_.width, 0);
  EXPECT_EQ(timeline_.height, 0);
  // Missing and empty attributes differ: without pix_fmt the value is -1, while pix_fmt='' gives
  // 0.
  EXPECT_EQ(timeline_.pix_fmt, -1);
  EXPECT_EQ(timeline_.fps, 0.0);
  EXPECT_EQ(timeline_.samplerate, 0);
  EXPECT_EQ(timeline_.channels, 0);
  EXPECT_TRUE(timeline_.littlendian);
  EXPECT_EQ(timeline_.sampleformat, 0);
  EXPECT_EQ(timeline_.replace_audio_source, "");
  EXPECT_FALSE(timeline_.replace_audio_loop);
  EXPECT_TRUE(timeline_.items.empty());
}

TEST_F(ReaderTest, LineEndingsDeclarationsAndCommentsAreAccepted) {
  // Mixes CRLF with lone carriage returns behind a byte order mark; the tag inside the comment
  // must not be taken for the root.
  const std::string text =
      "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n<!-- a <seix> in a comment -->\r"
      "<seix>\r\n<timeline mode='2'>\r<item source='a' " + std::string(kKnown) + "/></timeline></seix>";
  ASSERT_EQ(LoadText(text), 0);
  EXPECT_EQ(timeline_.mode, 2);
  ASSERT_EQ(timeline_.items.size(), 1u);
}

// Numbers are read as far as they make sense and never refuse the document: leading blanks and a
// plus sign are skipped, reading stops at the first character that does not fit, and no digits at
// all give 0. So '4000ms' is 4000, '1,5' is 1 and '0x10' is 0.
TEST_F(ReaderTest, ValueConversions) {
  using Get = std::function<double(const CSimpleEditTimeLine&)>;
  // Each getter answers a double, which holds 32-bit integers and flags exactly, so one table can
  // cover fields of different types.
  const Get mode = [](const CSimpleEditTimeLine& t) { return t.mode; };
  const Get width = [](const CSimpleEditTimeLine& t) { return t.width; };
  const Get samplerate = [](const CSimpleEditTimeLine& t) { return t.samplerate; };
  const Get pix_fmt = [](const CSimpleEditTimeLine& t) { return t.pix_fmt; };
  const Get fps = [](const CSimpleEditTimeLine& t) { return t.fps; };
  const Get littlendian = [](const CSimpleEditTimeLine& t) { return t.littlendian; };
  // With at(), a load that left no item throws and fails the test, where plain indexing would read
  // out of bounds.
  const Get trim_end = [](const CSimpleEditTimeLine& t) { return t.items.at(0)->trim_end; };
  const Get crop_left = [](const CSimpleEditTimeLine& t) { return t.items.at(0)->crop_left; };
  const Get scale = [](const CSimpleEditTimeLine& t) { return t.items.at(0)->sound_scale; };
  // A double cannot hold every 64-bit value, so the expected figures are cast in the same way and
  // both sides round alike.
  const Get rate = [](const CSimpleEditTimeLine& t) {
    return static_cast<double>(t.items.at(0)->org.org_framerate);
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Values too large for their field wrap: a width of -1 becomes 65535, and a sample rate of 70000
  // becomes 70000 - 65536 = 4464. Mode is different, as numbers outside its range fall back to 0.
  // A frame rate is packed with the numerator in the upper 32 bits: 107374182401 is 25 *
  // 4294967296 + 1, which is 25/1. The rate '-1.9' is cut to -1 and then wraps to the highest
  // 64-bit value.
  const struct {
    std::string timeline, item;
    Get get;
    double expected;
  } cases[] = {
      {"mode='7'", "", mode, 0},
      {"mode='-1'", "", mode, 0},
      {"mode='2'", "", mode, 2},
      {"mode=' 1x'", "", mode, 1},
      {"mode=''", "", mode, 0},
      {"width='-1'", "", width, 65535},
      {"width='65536'", "", width, 0},
      {"samplerate='70000'", "", samplerate, 70000 % 65536},
      {"samplerate='44100'", "", samplerate, 44100},
      {"", "", pix_fmt, -1},
      {"pix_fmt=''", "", pix_fmt, 0},
      {"pix_fmt='  +30'", "", pix_fmt, 30},
      {"pix_fmt='4294967295'", "", pix_fmt, -1},
      {"pix_fmt='abc'", "", pix_fmt, 0},
      {"fps='25.5'", "", fps, 25.5},
      {"fps=' -1e1x'", "", fps, -10},
      {"fps='+.5'", "", fps, 0.5},
      {"fps='1,5'", "", fps, 1},
      {"fps='--1'", "", fps, 0},
      {"fps='0x10'", "", fps, 0},
      {"fps='1e400'", "", fps, inf},
      {"fps='-1e400'", "", fps, -inf},
      {"fps='1e-400'", "", fps, 0},
      {"", "", littlendian, 1},
      {"littlendian='0'", "", littlendian, 0},
      {"littlendian=''", "", littlendian, 0},
      {"littlendian='2'", "", littlendian, 1},
      {"littlendian='-1'", "", littlendian, 1},
      {"", "", trim_end, -1},
      {"", "trim_end=''", trim_end, 0},
      {"", "trim_end='4000ms'", trim_end, 4000},
      {"", "crop_left='-2'", crop_left, 65534},
      {"", "", scale, 1.0},
      {"", "sound_scale='0.5'", scale, 0.5},
      {"", "sound_scale=''", scale, 0.0},
      {"", "org_framerate='107374182401.000000'", rate, static_cast<double>(PackFrameRate(25, 1))},
      {"", "org_framerate='-1.9'", rate, static_cast<double>(std::numeric_limits<uint64_t>::max())},
      {"", "org_framerate='nan'", rate, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeline + " | " + c.item);
    ASSERT_EQ(LoadText(Project(c.timeline, Item(c.item))), 0);
    // Exact comparison is intended, and it also holds for the infinities expected from 1e400 and
    // -1e400.
    EXPECT_EQ(c.get(timeline_), c.expected);
  }
}

TEST_F(ReaderTest, ItemSettingsAndStringsAreTakenAsTheyStand) {
  ASSERT_EQ(LoadText(Project(
                "replace_audio_source='track.wav?x=1' replace_audio_importer='imp' replace_audio_loop='1' "
                "channels='2' sampleformat='3'",
                "<item source='a&amp;b&lt;&#x41;&#66;&quot;' source_importer='si' replace_audio_source='r' "
                "replace_audio_importer='ri' replace_audio_loop='5' trim_start='100' trim_end='500' "
                "crop_left='1' crop_top='2' crop_right='3' crop_bottom='4' deinterlace='-3' audio_fadein='10' "
                "audio_fadeout='20' org_duration='300' org_width='640' org_height='480' org_samplerate='48000' "
                "org_channels='6' org_aspect='7' org_framerate='4294967297'/>"
                "<item source='D:\\clips\\\xC3\xA9.avi' " + std::string(kKnown) + "/>")),
            0);
  EXPECT_EQ(timeline_.replace_audio_source, "track.wav?x=1");
  EXPECT_EQ(timeline_.replace_audio_importer, "imp");
  EXPECT_TRUE(timeline_.replace_audio_loop);
  EXPECT_EQ(timeline_.channels, 2);
  EXPECT_EQ(timeline_.sampleformat, 3);
  ASSERT_EQ(timeline_.items.size(), 2u);
  const TimelineItem& item = *timeline_.items[0];
  // Named, hexadecimal and decimal entities are all decoded: &#x41; is A and &#66; is B.
  EXPECT_EQ(item.source, "a&b<AB\"");
  EXPECT_EQ(item.source_importer, "si");
  EXPECT_EQ(item.replace_audio_source, "r");
  EXPECT_EQ(item.replace_audio_importer, "ri");
  // Any number other than 0 switches a flag on, here 5.
  EXPECT_TRUE(item.replace_audio_loop);
  EXPECT_EQ(item.trim_start, 100);
  EXPECT_EQ(item.trim_end, 500);
  EXPECT_EQ(item.crop_left, 1);
  EXPECT_EQ(item.crop_top, 2);
  EXPECT_EQ(item.crop_right, 3);
  EXPECT_EQ(item.crop_bottom, 4);
  EXPECT_EQ(item.deinterlace, -3);
  EXPECT_EQ(item.audio_fadein, 10);
  EXPECT_EQ(item.audio_fadeout, 20);
  EXPECT_EQ(item.org.org_duration, 300);
  EXPECT_EQ(item.org.org_width, 640);
  EXPECT_EQ(item.org.org_height, 480);
  EXPECT_EQ(item.org.org_channels, 6);
  EXPECT_EQ(item.org.org_aspect, 7);
  // 4294967297 is 4294967296 + 1, so both halves hold 1.
  EXPECT_EQ(item.org.org_framerate, PackFrameRate(1, 1));
  // trim 100..500 clamped to the 300 ms of media
  EXPECT_EQ(item.length, 300);
  // Backslashes and UTF-8 bytes come through unchanged.
  EXPECT_EQ(timeline_.items[1]->source, "D:\\clips\\\xC3\xA9.avi");
  // Media information given: only the timeline's track is opened, and it
  // rules out the items' own tracks.
  ASSERT_EQ(host_.opens.size(), 1u);
  // The track's own query is kept and the video switch is appended to it.
  EXPECT_EQ(host_.opens[0].path, "track.wav?x=1&vstreamid=-1");
  EXPECT_EQ(host_.opens[0].importer, "imp");
  // The item names a track of its own, but that was not tried and so cannot have failed.
  EXPECT_FALSE(item.replace_audio_failed);
  // The file's value stays although a timeline track is in force, because the item was not probed.
  EXPECT_EQ(item.org.org_samplerate, 48000);
}

TEST_F(ReaderTest, EffectsParamsAndWatermarks) {
  const std::string content = Item(
      "source='a'",
      "<video_effects>"
      "<effect name='First' start='5'><param name='b' value='2'/><param name='a' value='1'/>"
      "<param name='b' value='other'/><param value='no name'/><param name='no value'/></effect>"
      "<effect start='1'/>"
      "<junk/>"
      "<effect name='Second' duration='2000'/>"
      "</video_effects>"
      "<video_effects><effect name='Ignored'/></video_effects>"
      "<watermarks>"
      "<watermark text='no source'/>"
      "<watermark source='D:\\a.png' source_importer='X'/>"
      "<watermark source='net://server/a.png' source_importer='X' text='hi' loop='0' start='1' duration='2' "
      "watermark_item_offset='3' x='-4' y='5' xAlign='6' yAlign='7' width='8' height='9' zIndex='10' "
      "sound_scale='0.1'>"
      "<video_effects><effect name='Blur' start='3'><param name='r' value='4'/></effect><effect/></video_effects>"
      "</watermark>"
      "</watermarks>");
  ASSERT_EQ(LoadText(Project("", content)), 0);
  ASSERT_EQ(timeline_.items.size(), 1u);
  const TimelineItem& item = *timeline_.items[0];
  // First and Second remain: the effect without a name and the unknown element are passed over,
  // and a second video_effects block is not read.
  ASSERT_EQ(item.video_effects.size(), 2u);
  EXPECT_EQ(item.video_effects[0].name, "First");
  EXPECT_EQ(item.video_effects[0].start, 5);
  // An effect of an item that gives no duration gets -1; one inside a watermark gets -2, as
  // checked further down.
  EXPECT_EQ(item.video_effects[0].duration, -1);
  // The first b wins over the later one with the value 'other', and a param lacking its name or
  // its value is dropped.
  EXPECT_EQ(item.video_effects[0].params, (EffectParams{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(item.video_effects[1].name, "Second");
  EXPECT_EQ(item.video_effects[1].start, 0);
  EXPECT_EQ(item.video_effects[1].duration, 2000);
  // Three are written, but the one without a source is dropped, even though it has a text.
  ASSERT_EQ(item.watermarks.size(), 2u);
  const Watermark& plain = item.watermarks[0];
  EXPECT_EQ(plain.source, "D:\\a.png");
  EXPECT_EQ(plain.text, "");
  EXPECT_TRUE(plain.loop);
  EXPECT_EQ(plain.start, 0);
  // The defaults are not all zero: duration is -2, yAlign 3, zIndex -1, and both sizes are 65535,
  // the highest 16-bit value.
  EXPECT_EQ(plain.duration, -2);
  EXPECT_EQ(plain.watermark_item_offset, 0);
  EXPECT_EQ(plain.x, 0);
  EXPECT_EQ(plain.y, 0);
  EXPECT_EQ(plain.xAlign, 0);
  EXPECT_EQ(plain.yAlign, 3);
  EXPECT_EQ(plain.width, 65535);
  EXPECT_EQ(plain.height, 65535);
  EXPECT_EQ(plain.zIndex, -1);
  EXPECT_TRUE(plain.video_effects.empty());
  const Watermark& full = item.watermarks[1];
  EXPECT_EQ(full.source, "X://net://server/a.png");
  EXPECT_EQ(full.text, "hi");
  EXPECT_FALSE(full.loop);
  EXPECT_EQ(full.start, 1);
  EXPECT_EQ(full.duration, 2);
  EXPECT_EQ(full.watermark_item_offset, 3);
  EXPECT_EQ(full.x, -4);
  EXPECT_EQ(full.y, 5);
  EXPECT_EQ(full.xAlign, 6);
  EXPECT_EQ(full.yAlign, 7);
  EXPECT_EQ(full.width, 8);
  EXPECT_EQ(full.height, 9);
  EXPECT_EQ(full.zIndex, 10);
  // The rule that an effect needs a name holds inside watermarks too.
  ASSERT_EQ(full.video_effects.size(), 1u);
  EXPECT_EQ(full.video_effects[0].name, "Blur");
  EXPECT_EQ(full.video_effects[0].start, 3);
  EXPECT_EQ(full.video_effects[0].duration, -2);
  EXPECT_EQ(full.video_effects[0].params, (EffectParams{{"r", "4"}}));
}

TEST_F(ReaderTest, OnlyTheNamedChildrenCount) {
  // Unlike the documents whose only root is a foreign one, this has a seix element after another
  // root element, and that is accepted. Only the first seix and its first timeline count, and only
  // items directly below that timeline.
  const std::string text =
      "<other/><seix><timeline mode='1'><item source='1' " + std::string(kKnown) +
      "/><note/><item source='2' " + std::string(kKnown) +
      "><item source='nested'/></item></timeline><timeline mode='2'><item source='3'/></timeline></seix>"
      "<seix><timeline mode='2'/></seix>";
  ASSERT_EQ(LoadText(text), 0);
  EXPECT_EQ(timeline_.mode, 1);
  // The item nested in item 2 and the one in the second timeline are both left out.
  ASSERT_EQ(timeline_.items.size(), 2u);
  EXPECT_EQ(timeline_.items[0]->source, "1");
  EXPECT_EQ(timeline_.items[1]->source, "2");
  // An item's setting on the timeline element is no item's setting.
  ASSERT_EQ(LoadText(Project("sound_scale='0.5' trim_end='7'", Item("source='a'"))), 0);
  // Both values are the defaults of an item, not the 0.5 and 7 written on the timeline.
  EXPECT_EQ(timeline_.items.at(0)->sound_scale, 1.0);
  EXPECT_EQ(timeline_.items.at(0)->trim_end, -1);
}

// A load resets settings that the document leaves out, but the host and the callback are set by
// the program and are not part of a document, so they have to survive it.
TEST_F(ReaderTest, LoadKeepsTheHostAndTheCallback) {
  struct Callback : ItemCallback {
    bool OnItem(ISimpleEditTimeLine*, int32_t, IAVSource*) override { return true; }
  } callback;
  timeline_.item_callback = &callback;
  ASSERT_EQ(LoadText(Project("", Item("source='a'"))), 0);
  EXPECT_EQ(timeline_.item_callback, &callback);
  EXPECT_EQ(timeline_.host, &host_);
}

}  // namespace
}  // namespace projectfiletest
