// Source strings taken apart and put together again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projectfile/SourceLocator.h"

namespace {

using AVBased::SourceLocator;

// Says which stream a row turns off between parsing and composing; kNone rows compose the parsed
// parts untouched.
enum class Disable { kNone, kVideo, kAudio };

TEST(SourceLocatorTest, ParseAndCompose) {
  // Each row gives the parts expected right after parsing, then the text after the optional
  // disable step. Turning a stream off sets its id to -1: a vstreamid=2 already there becomes
  // vstreamid=-1, while a missing astreamid is appended. Parameters with an empty value are parsed
  // but not composed, so "clip.avi?flag" comes back as "clip.avi".
  const struct {
    std::string source;
    std::string scheme, path;
    std::vector<std::string> names, values;
    Disable disable;
    std::string composed;
  } cases[] = {
      {"C:\\media\\clip.avi", "", "C:\\media\\clip.avi", {}, {}, Disable::kNone, "C:\\media\\clip.avi"},
      {"net://server/clip.mp4", "net", "server/clip.mp4", {}, {}, Disable::kNone, "net://server/clip.mp4"},
      {"clip.avi?vstreamid=2", "", "clip.avi", {"vstreamid"}, {"2"}, Disable::kAudio,
       "clip.avi?vstreamid=2&astreamid=-1"},
      {"clip.avi?vstreamid=2", "", "clip.avi", {"vstreamid"}, {"2"}, Disable::kVideo, "clip.avi?vstreamid=-1"},
      {"clip.avi?astreamid=1&astreamid=2", "", "clip.avi", {"astreamid", "astreamid"}, {"1", "2"},
       Disable::kAudio, "clip.avi?astreamid=-1&astreamid=2"},
      {"clip.avi?", "", "clip.avi", {}, {}, Disable::kNone, "clip.avi"},
      {"clip.avi?flag", "", "clip.avi", {"flag"}, {""}, Disable::kNone, "clip.avi"},
      {"clip.avi?k=1=2", "", "clip.avi", {"k"}, {"1"}, Disable::kNone, "clip.avi?k=1"},
      {"clip.avi?&&k=v&", "", "clip.avi", {"k"}, {"v"}, Disable::kNone, "clip.avi?k=v"},
      {"clip.avi?==&=v", "", "clip.avi", {"", "v"}, {"", ""}, Disable::kNone, "clip.avi"},
      {"clip.avi?K=1&k=2", "", "clip.avi", {"K", "k"}, {"1", "2"}, Disable::kNone, "clip.avi?K=1&k=2"},
      {"://clip.avi", "", "clip.avi", {}, {}, Disable::kNone, "clip.avi"},
      {"a?b://c", "a?b", "c", {}, {}, Disable::kNone, "a?b://c"},
      {"X://net://server/a.png", "X", "net://server/a.png", {}, {}, Disable::kNone, "X://net://server/a.png"},
      {"X://a.png?x=%20", "X", "a.png", {"x"}, {"%20"}, Disable::kVideo, "X://a.png?x=%20&vstreamid=-1"},
      {"", "", "", {}, {}, Disable::kAudio, "?astreamid=-1"},
      // A rest that itself holds the mark keeps an empty prefix.
      {"://://x", "", "://x", {}, {}, Disable::kNone, "://://x"},
      {"://a?k=net://b", "", "a", {"k"}, {"net://b"}, Disable::kNone, "://a?k=net://b"},
      // A source string ends at its first NUL.
      {std::string("a.avi\0?k=v", 10), "", "a.avi", {}, {}, Disable::kNone, "a.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    SourceLocator locator(c.source);
    EXPECT_EQ(locator.scheme, c.scheme);
    EXPECT_EQ(locator.path, c.path);
    EXPECT_EQ(locator.paramNames, c.names);
    EXPECT_EQ(locator.paramValues, c.values);
    if (c.disable == Disable::kVideo) locator.DisableVideoStream();
    if (c.disable == Disable::kAudio) locator.DisableAudioStream();
    // Entry i of one list belongs to entry i of the other, so a disable step that adds a name must
    // add its value too.
    ASSERT_EQ(locator.paramNames.size(), locator.paramValues.size());
    EXPECT_EQ(locator.Compose(), c.composed);
    // Composing may tidy the source, but only once: parsing the composed text and composing again
    // must change nothing.
    EXPECT_EQ(SourceLocator(locator.Compose()).Compose(), locator.Compose());
  }
}

TEST(SourceLocatorTest, SetParamReplacesTheFirstEqualNameOnly) {
  // The names differ by repetition, by case and by prefix. Setting "a" changes 1 to 9 and leaves
  // the later a=3 alone; "A" and "abc" equal no existing name, so both are appended in call order.
  SourceLocator locator("f?a=1&ab=2&a=3");
  locator.SetParam("a", "9");
  locator.SetParam("A", "8");
  locator.SetParam("abc", "7");
  EXPECT_EQ(locator.paramNames, (std::vector<std::string>{"a", "ab", "a", "A", "abc"}));
  EXPECT_EQ(locator.paramValues, (std::vector<std::string>{"9", "2", "3", "8", "7"}));
  EXPECT_EQ(locator.Compose(), "f?a=9&ab=2&a=3&A=8&abc=7");
}

}  // namespace
