// The nesting scan agrees with what TinyXML itself builds.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "projectfile/XmlNesting.h"

namespace {

using AVBased::kXmlTextPadding;
using AVBased::XmlNestingExceeds;

// Checks XmlNestingExceeds against the tree TinyXML builds from the same text. Each text is copied
// into a zero-padded buffer, then measured twice: once by walking the parsed document, once by
// raising the limit until the scan stops objecting. Well-formed chains must give the exact depth,
// while odd or broken markup may leave the scan one level below the tree but not above it.
std::vector<char> Padded(const std::string& text) {
  std::vector<char> padded(text.begin(), text.end());
  // One zero ends the text and kXmlTextPadding more follow, so that a reader stepping over the
  // end, as after a lone lead byte, still meets zeros inside the buffer.
  padded.resize(text.size() + 1 + kXmlTextPadding, '\0');
  return padded;
}

// Counts levels by recursion and takes the deepest branch; text and comments add nothing. For
// <r><a/><c/></r> each child gives 1, so the document gives 2.
int32_t ElementDepth(const TiXmlNode* node) {
  int32_t deepest = 0;
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
    if (child->ToElement() != nullptr) deepest = std::max(deepest, 1 + ElementDepth(child));
  return deepest;
}

// Elements TinyXML opened (read the content of): its elements below the
// deepest, which may be one whose start tag it gave up on.
int32_t TinyXmlDepth(const std::string& text) {
  const std::vector<char> padded = Padded(text);
  TiXmlDocument document;
  // Starting with the encoding open lets a byte order mark or the declaration choose it, and that
  // decides whether a lead byte swallows the characters behind it. Parse errors are not looked at,
  // as the partial tree is what gets measured.
  document.Parse(padded.data(), nullptr, TIXML_DEFAULT_ENCODING);
  return ElementDepth(&document);
}

// The answer is the smallest limit the text does not exceed. The text is scanned again for each
// limit, so a depth of 257 takes 258 scans.
int32_t ScannedDepth(const std::string& text) {
  const std::vector<char> padded = Padded(text);
  int32_t depth = 0;
  while (XmlNestingExceeds(padded.data(), depth)) ++depth;
  return depth;
}

TEST(NestingTest, TheLimitIsExact) {
  for (int32_t depth : {0, 1, 2, 255, 256, 257}) {
    SCOPED_TRACE(depth);
    std::string text;
    for (int32_t i = 0; i < depth; ++i) text += "<a x='1'>";
    // The self-closing leaf adds no level to the scan, so the expected depth is the number of <a>
    // elements alone.
    text += "<leaf/>";
    for (int32_t i = 0; i < depth; ++i) text += "</a>";
    const std::vector<char> padded = Padded(text);
    // 256 levels still pass a limit of 256; 257 is the first depth refused.
    EXPECT_EQ(XmlNestingExceeds(padded.data(), 256), depth > 256);
    EXPECT_EQ(ScannedDepth(text), depth);
  }
}

TEST(NestingTest, MarkupTinyXmlStepsOverIsNotCounted) {
  // Eight elements left open behind a doubtful spot: a scan that reads on where TinyXML has given
  // up, as after the mismatched end, counts them and lands above the built depth.
  const std::string repeat = "<b><b><b><b><b><b><b><b>";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"siblings", "<r><a/><a></a><a x=\"1\" /></r>"},
      {"quoted values", "<r x=\"<b><b></r>\" y='/>'><c/></r>"},
      {"unquoted values", "<r x=a/><r y=b>text</r>"},
      {"comments", "<r><!-- <b><b><b> </r> --><c/></r>"},
      {"cdata", "<r><![CDATA[<b><b></r>]]><c/></r>"},
      {"unknown nodes", "<r><!DOCTYPE <b>><?pi <b>?><c/></r>"},
      {"declaration with a quoted close", "<?xml version=\"><b><b>\"?><r><c/></r>"},
      {"declaration skipping a quote", "<?xml foo=\"><r><b><b></b></b></r>"},
      {"hex entity over a close", "<r><a>&#x</a>x41;" + repeat + "</a></r>"},
      {"decimal entity over a close", "<r><a>&#</a>#65;" + repeat + "</a></r>"},
      {"entity in a value over its quote", "<r x=\"&#x\"/>x41;\">" + repeat + "</r>"},
      {"utf-8 lead byte over a close", "\xEF\xBB\xBF<r><a>\xE0</" + repeat + "</a></r>"},
      {"utf-8 lead byte over a quote", "\xEF\xBB\xBF<r><a x=\"\xE0\"/>\">" + repeat + "</a></r>"},
      {"declared utf-8", "<?xml version='1.0' encoding='utf-8'?><r><a>\xE0</" + repeat + "</a></r>"},
      {"declared by entity", "<?xml encoding='&#85;TF-8'?><r><a>\xE0</" + repeat + "</a></r>"},
      {"legacy encoding", "<?xml encoding='latin1'?><r><a>\xE0</a>" + repeat + "</r>"},
      {"empty encoding", "<?xml encoding=''?><r><a>\xE0</" + repeat + "</a></r>"},
      {"white space before an end tag's close", "<r><a></a \n ><b></b ></r>"},
      {"end tag with a longer name", "<r><a></ab>" + repeat},
      {"mismatched end", "<r><a></b>" + repeat},
      {"unclosed", "<r><a><b"},
      {"bad attribute", "<r><a x=\"1\"" + repeat},
      {"white space in names", "<r>< a><b></b></r>"},
      {"text at document level", "<r/>text<b><b><b>"},
      {"end tag at document level", "</r><r><b></b></r>"},
      {"byte order marks inside", "\xEF\xBB\xBF<r>\xEF\xBB\xBF<\xEF\xBB\xBF" "a><c/></a></r>"},
      {"cut-off comment", "<r><a><!-- " + repeat},
      {"cut-off value", "\xEF\xBB\xBF<r><a x=\"\xF0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t built = TinyXmlDepth(c.text);
    const int32_t scanned = ScannedDepth(c.text);
    // TinyXML may hold one element below the deepest it opened: the one
    // whose start tag it gave up on.
    EXPECT_GE(scanned + 1, built);
    // Counting more than TinyXML builds would turn down documents whose real depth is within the
    // limit.
    EXPECT_LE(scanned, built);
  }
}

}  // namespace
