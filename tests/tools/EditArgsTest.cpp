// The compact edit descriptions of seix add and set, taken apart: times in
// every form, escapes, watermark alignment by name, and text styles.
#include "tools/seix/EditArgs.h"

#include <gtest/gtest.h>

#include "tools/seix/Cli.h"

namespace seix {
namespace {

// Feeds tables of short texts to ParseEffect, ParseWatermark, ParseTrim and ParseFade and compares
// what they take apart with the columns beside each text. A row marked not ok must throw
// UsageError, and its other columns are mere fillers that are not compared. Times come out in
// milliseconds, whichever form they were written in, and a negative number stands for an end that
// was not given as a time. Rows do not depend on one another, so a new form of input needs only a
// new row.
TEST(EditArgs, EffectsTakeTimesAndEscapedValues) {
  const struct {
    const char* text;
    bool ok;
    const char* name;
    // Milliseconds. A bare integer is taken as it is (500 is 500), but a decimal point without a
    // unit means seconds (62.5 is 62500). A duration of -1 is expected both when none is written
    // and for "end".
    int32_t start, duration;
    // Parallel lists: names[i] belongs to values[i]. An unescaped ':' parts the pairs and an
    // escaped one stays in the value, so color=red\:0.5:t=2 gives color with red:0.5 and t with 2.
    std::vector<std::string> names, values;
  } cases[] = {
      {"hflip", true, "hflip", 0, -1, {}, {}},
      {"hue@1.5s,2s:s=0", true, "hue", 1500, 2000, {"s"}, {"0"}},
      {"hue@00:01:02.5:s=0", false, "", 0, 0, {}, {}},  // a timecode's ':' would end the timing; write 62.5s
      {"hue@62.5,end:s=0", true, "hue", 62500, -1, {"s"}, {"0"}},
      {"hue@00\\:01\\:02.5,1s", true, "hue", 62500, 1000, {}, {}},
      {"eq@500", true, "eq", 500, -1, {}, {}},  // a bare integer stays milliseconds
      {"drawbox:color=red\\:0.5:t=2", true, "drawbox", 0, -1, {"color", "t"}, {"red:0.5", "2"}},
      {"geq:lum=p(X\\,Y)", true, "geq", 0, -1, {"lum"}, {"p(X\\,Y)"}},  // only \\: and \\\\ are escapes
      {"x:a=1\\\\:b=2", true, "x", 0, -1, {"a", "b"}, {"1\\", "2"}},
      {"hue@soon", false, "", 0, 0, {}, {}},
      {"@1s", false, "", 0, 0, {}, {}},
      {"hue:s", false, "", 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.ok) {
      EXPECT_THROW(ParseEffect(c.text, "effect", -1), UsageError);
      continue;
    }
    const EffectArgument e = ParseEffect(c.text, "effect", -1);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.duration, c.duration);
    EXPECT_EQ(e.names, c.names);
    EXPECT_EQ(e.values, c.values);
  }
}

TEST(EditArgs, WatermarksTakeTimesAlignmentNamesStylesAndEscapedSources) {
  const struct {
    const char* text;
    bool ok;
    const char* source;
    // In accepted rows either this or the source is empty. The font tag appears only when a style
    // is given, and a quote inside an attribute is written as &quot;.
    const char* stored_text;  // WatermarkText
    // Here -2 means that no duration was given, apart from -1 for "end". Alignments are numbers on
    // both axes: left and top are 0, center is 2, right and bottom are 3. A name counts only on
    // its own axis, so xAlign=top is refused.
    int32_t start, duration, offset, x_align, y_align;
  } cases[] = {
      {"logo.png", true, "logo.png", "", 0, -2, 0, 0, 3},  // bottom-left by default
      {"logo.png:start=1.5s:duration=2s:offset=250ms", true, "logo.png", "", 1500, 2000, 250, 0, 3},
      {"logo.png:duration=end", true, "logo.png", "", 0, -1, 0, 0, 3},
      {"logo.png:xAlign=right:yAlign=top", true, "logo.png", "", 0, -2, 0, 3, 0},
      {"logo.png:xAlign=center:yAlign=2", true, "logo.png", "", 0, -2, 0, 2, 2},
      {"art/10\\:30.png:x=4", true, "art/10:30.png", "", 0, -2, 0, 0, 3},
      {":text=a:b=c", true, "", "a:b=c", 0, -2, 0, 0, 3},  // text takes the rest as written
      {":fontsize=48:color=red:text=Hi", true, "", "<font size=\"48\" color=\"#ff0000\">Hi</font>", 0, -2, 0, 0, 3},
      {":color=#00FF00:font=f \"1\".ttf:text=x\\:y", true, "", "<font color=\"#00ff00\" face=\"f &quot;1&quot;.ttf\">x\\:y</font>",
       0, -2, 0, 0, 3},
      {"logo.png\\:text=x", true, "logo.png:text=x", "", 0, -2, 0, 0, 3},  // an escaped ':' starts no text
      {"logo.png:fontsize=40", false, "", "", 0, 0, 0, 0, 0},               // a style without a text
      {":fontsize=3:text=x", false, "", "", 0, 0, 0, 0, 0},
      {":color=nocolour:text=x", false, "", "", 0, 0, 0, 0, 0},
      {"logo.png:xAlign=top", false, "", "", 0, 0, 0, 0, 0},
      {"logo.png:start=later", false, "", "", 0, 0, 0, 0, 0},
      {"logo.png:size=3", false, "", "", 0, 0, 0, 0, 0},
      {"", false, "", "", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.ok) {
      EXPECT_THROW(ParseWatermark(c.text, "watermark"), UsageError);
      continue;
    }
    const WatermarkArgument w = ParseWatermark(c.text, "watermark");
    EXPECT_EQ(w.source, c.source);
    EXPECT_EQ(WatermarkText(w), c.stored_text);
    EXPECT_EQ(w.info.start, c.start);
    EXPECT_EQ(w.info.duration, c.duration);
    EXPECT_EQ(w.info.watermark_item_offset, c.offset);
    EXPECT_EQ(w.info.xAlign, c.x_align);
    EXPECT_EQ(w.info.yAlign, c.y_align);
  }
}

TEST(EditArgs, TrimsAndFadesTakeEveryTimeForm) {
  const struct {
    const char* text;
    bool ok;
    // An empty start reads as 0, and "end" is allowed only as the second time, where it gives -1.
    // The separator is found even among timecodes: 00:01:02.5:00:01:05 splits into 62500 and
    // 65000.
    int32_t start, end;
  } trims[] = {
      {"1000:8000", true, 1000, 8000},        {"1.5s:4s", true, 1500, 4000},
      {"00:01:02.5:00:01:05", true, 62500, 65000}, {"0:end", true, 0, -1},
      {"2s..end", true, 2000, -1},            {":3s", true, 0, 3000},
      {"1000:-1", true, 1000, -1},            {"end:5s", false, 0, 0},
      {"1x:2", false, 0, 0},                  {"5", false, 0, 0},
  };
  for (const auto& c : trims) {
    SCOPED_TRACE(c.text);
    // No row expects -7, so a result that the parser leaves unwritten shows up as a mismatch.
    int32_t start = -7, end = -7;
    if (!c.ok) {
      EXPECT_THROW(ParseTrim(c.text, &start, &end), UsageError);
      continue;
    }
    ParseTrim(c.text, &start, &end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
  const struct {
    const char* text;
    bool ok;
    // Both are lengths in milliseconds, read by the same rules as trim times: 0.5:1.25s gives 500
    // and 1250.
    int32_t in, out;
  } fades[] = {
      {"500:500", true, 500, 500}, {"0.5:1.25s", true, 500, 1250}, {"250ms..1s", true, 250, 1000},
      {"500", false, 0, 0},        {"a:b", false, 0, 0},            {"end:1s", false, 0, 0},
  };
  for (const auto& c : fades) {
    SCOPED_TRACE(c.text);
    int32_t in = -7, out = -7;
    if (!c.ok) {
      EXPECT_THROW(ParseFade(c.text, &in, &out), UsageError);
      continue;
    }
    ParseFade(c.text, &in, &out);
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace seix
