// The byte-string utilities and the file-name conversion.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dependency/VorelBased/sysutils.h"

namespace {

using namespace AVBased;

TEST(TextUtilitiesTest, FindString) {
  const struct {
    std::string haystack, needle;
    int32_t expected;
  } cases[] = {
      {"abc", "", -1},        {"", "a", -1},        {"", "", -1},           {"ab://c", "://", 2},
      {"ab", "abc", -1},      {"abc", "abc", 0},    {"abcabc", "ca", 2},    {"aab", "ab", 1},
      {"abc", "c", 2},        {"abC", "c", -1},     {"a:/b://", "://", 4},  {"x?y?z", "?", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haystack + " / " + c.needle);
    EXPECT_EQ(FindString(c.haystack, c.needle), c.expected);
  }
}

TEST(TextUtilitiesTest, LeftAndMidCountBytesAndStopAtNul) {
  EXPECT_EQ(LeftString("abc", 5), "abc");
  EXPECT_EQ(LeftString("abc", 3), "abc");
  EXPECT_EQ(LeftString("abc", 2), "ab");
  EXPECT_EQ(LeftString("abc", 0), "");
  EXPECT_EQ(MidString("abc", 3), "");
  EXPECT_EQ(MidString("abc", 7), "");
  EXPECT_EQ(MidString("abc", 1), "bc");
  EXPECT_EQ(MidString("abc", 0), "abc");
  // The largest start position must count as past the end, not wrap round to a valid index.
  EXPECT_EQ(MidString("abc", std::numeric_limits<uint32_t>::max()), "");
  // The explicit length keeps the bytes after the NUL, which construction from the bare literal
  // would drop.
  const std::string with_nul("ab\0cd", 5);
  EXPECT_EQ(LeftString(with_nul, 4), "ab");
  EXPECT_EQ(MidString(with_nul, 1), "b");
  // Index 3 is 'c' in the std::string, but the text already ended at index 2, so nothing is left
  // to return.
  EXPECT_EQ(MidString(with_nul, 3), "");
  // Bytes, not characters: "é" is two.
  EXPECT_EQ(LeftString("\xC3\xA9x", 1), "\xC3");
}

// Each byte of the delimiter string separates on its own: " ," cuts "a b,c" into three pieces.
// With no delimiters the whole text is one piece, and a NUL ends the text, so the "&c" behind it
// yields nothing.
TEST(TextUtilitiesTest, SplitStringDropsEmptyPieces) {
  const struct {
    std::string text, delimiters;
    std::vector<std::string> expected;
  } cases[] = {
      {"a&&b&", "&", {"a", "b"}},
      {"", "&", {}},
      {"=x=", "=", {"x"}},
      {"a=b=c", "=", {"a", "b", "c"}},
      {"===", "=", {}},
      {"a b,c", " ,", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
      {std::string("a&b\0&c", 6), "&", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitString(c.text, c.delimiters), c.expected);
  }
}

// The minimum is the risky value: its magnitude does not fit in int32_t, so negating it before
// printing would overflow.
TEST(TextUtilitiesTest, IntToStringIsPlainDecimal) {
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(-1), "-1");
  EXPECT_EQ(IntToString(1234567), "1234567");
  EXPECT_EQ(IntToString(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(IntToString(std::numeric_limits<int32_t>::max()), "2147483647");
}

// Restores the character-type locale a test changed.
class CtypeLocale {
 public:
  // Passing nullptr only asks for the current locale. The answer is copied into a string before
  // the body switches locales, because a later setlocale call may overwrite the returned buffer.
  explicit CtypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

TEST(TextUtilitiesTest, FileNamesPassAsUtf8BytesInPlainAndUtf8Locales) {
  const std::string names[] = {"", "plain.seix", "/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.seix",
                               "emoji-\xF0\x9F\x8E\xAC.seix"};
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    CtypeLocale scope(locale);
    // A locale that is not installed is passed over instead of failing the test. The scope ends
    // with each iteration, so the old locale is back before the next one is tried.
    if (!scope.ok()) continue;
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(locale) + ": " + name);
      EXPECT_EQ(Utf8ToAnsi(name), name);
    }
  }
}

TEST(TextUtilitiesTest, MalformedUtf8BecomesReplacementCharacters) {
  // Each byte the decoder refuses stands for one U+FFFD, as the system
  // converter does without flags; the rest of the name survives.
  EXPECT_EQ(Utf8ToAnsi("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // The name ends after two bytes of a three-byte sequence, and each of the two gives its own
  // replacement character.
  EXPECT_EQ(Utf8ToAnsi("cut\xE6\x97"), "cut\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToAnsi(std::string("ab\0cd", 5)), "ab");
}

TEST(TextUtilitiesTest, WideConversionsAreTerminatedAndRoundTrip) {
  // The input covers one, two and four byte sequences. The last one lies outside the basic plane
  // and becomes a surrogate pair, so four char16_t units come before the terminator.
  const auto wide = Utf8ToWide("a\xC3\xA9\xF0\x9F\x8E\xAC");
  ASSERT_NE(wide, nullptr);
  const std::u16string expected = u"a\u00E9\U0001F3AC";
  // Building the string from the bare pointer reads up to the terminator, so this also checks that
  // the terminator is in the right place.
  EXPECT_EQ(std::u16string(wide.get()), expected);
  const auto narrow = WideToAnsi(wide.get());
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow.get(), "a\xC3\xA9\xF0\x9F\x8E\xAC");
  EXPECT_EQ(Utf8ToWide(nullptr), nullptr);
  EXPECT_EQ(WideToAnsi(nullptr), nullptr);
  // A lone surrogate has no narrow form: one replacement character.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  // In this direction the replacement is a plain '?', not U+FFFD, and the characters on both sides
  // of the surrogate are kept.
  const auto replaced = WideToAnsi(lone);
  ASSERT_NE(replaced, nullptr);
  EXPECT_STREQ(replaced.get(), "x?y");
}

}  // namespace
