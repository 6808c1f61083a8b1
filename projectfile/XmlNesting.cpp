/*
 * Measures element depth in one forward pass, with the open elements in a vector instead of on the
 * call stack. Exceeds drives the pass: it handles text and end tags itself and hands other nodes
 * to ParseNode, which moves p_ past the node and pushes a start tag that has content. The helpers
 * take a position and return the one after what they read; nullptr means parsing ends there. The
 * encoding, settled by a byte order mark or a document-level declaration, changes how later white
 * space and characters are stepped over. A stop before the limit is passed answers false.
 */
#include "projectfile/XmlNesting.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// The scan walks the text exactly as TinyXML 2.6 reads it: the same node
// kinds, the same white space, the same multi-byte and entity steps, and the
// same places where TinyXML gives up. What TinyXML would only step over
// (text, attribute values, comments, CDATA, unknown and declaration nodes)
// the scan steps over in the same way, so that no "<" or "</" it counts is
// one TinyXML would not see, and none it skips is one TinyXML would see.
// Where TinyXML stops, the scan stops: nothing after that point is parsed.

namespace AVBased {

namespace {

// kUnknown and kLegacy step through text alike, one byte per character; they differ in that a
// document-level declaration can still settle kUnknown.
enum class Encoding { kUnknown, kUtf8, kLegacy };

// The cast matters: isspace is undefined for the negative values a signed char gives for bytes
// from 0x80 up.
bool IsWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }
// Bytes from 127 up count as letters, so names with multi-byte characters pass in any encoding.
bool IsAlpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
bool IsAlphaNum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }

// Bytes that cannot start a multi-byte character (continuation bytes, 0xC0, 0xC1, 0xF5 and up)
// count as one byte, so the scan still moves on. For example 0xE2 gives 3 and 0x80 gives 1.
int32_t Utf8Length(unsigned char lead) {
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 1;
}

class NestingScan {
 public:
  NestingScan(const char* text, int32_t limit) : p_(text), limit_(limit) {
    // A push happens only below the limit, so the stack never outgrows this. Widening before the +
    // 1 keeps the largest limit from overflowing.
    open_names_.reserve(static_cast<size_t>(limit) + 1);
  }

  bool Exceeds();

 private:
  // Points into the scanned text and owns nothing, so the text must outlive the scan.
  struct Name {
    const char* start;
    size_t length;
  };

  int ToLower(char c) const {
    const int v = c;  // TinyXML widens the plain char, sign and all
    if (encoding_ == Encoding::kUtf8) return v < 128 ? std::tolower(v) : v;
    return std::tolower(v);
  }
  bool StringEqual(const char* p, const char* tag, bool ignore_case) const;
  const char* SkipWhiteSpace(const char* p) const;
  const char* ReadName(const char* p) const;
  const char* GetEntity(const char* p, std::string* value) const;
  const char* GetChar(const char* p, std::string* value) const;
  const char* ReadText(const char* p, const char* end_tag, bool trim, std::string* value) const;
  const char* ParseAttribute(const char* p, std::string* value) const;
  const char* ParseDeclaration(const char* p, std::string* declared_encoding) const;
  const char* ParseComment(const char* p) const;
  const char* ParseCdata(const char* p) const;
  const char* ParseUnknown(const char* p) const;
  const char* ParseText(const char* p) const;
  // The start tag of an element; sets *opened when it has content to read.
  const char* ParseStartTag(const char* p, bool* opened, Name* name) const;
  // The node at p_ ('<' seen); false when TinyXML stops there or the limit
  // is passed (exceeded_).
  bool ParseNode(bool document_level);

  const char* p_;
  int32_t limit_;
  Encoding encoding_ = Encoding::kUnknown;
  bool exceeded_ = false;
  // The size is the current depth; the last entry is the element whose end tag is due next.
  std::vector<Name> open_names_;
};

// A prefix test, not equality: "-->" matches at "--> more". An exhausted text matches nothing.
bool NestingScan::StringEqual(const char* p, const char* tag, bool ignore_case) const {
  if (p == nullptr || *p == '\0') return false;
  while (*p != '\0' && *tag != '\0' && (ignore_case ? ToLower(*p) == ToLower(*tag) : *p == *tag)) {
    ++p;
    ++tag;
  }
  return *tag == '\0';
}

// Answers nullptr when already at the end, but a pointer to the NUL when white space runs up to
// it, so callers test for both. In UTF-8 the byte order mark and the encoded U+FFFE and U+FFFF are
// skipped as well.
const char* NestingScan::SkipWhiteSpace(const char* p) const {
  if (p == nullptr || *p == '\0') return nullptr;
  if (encoding_ == Encoding::kUtf8) {
    while (*p != '\0') {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
        p += 3;
        continue;
      }
      if (!IsWhite(*p)) break;
      ++p;
    }
    return p;
  }
  while (*p != '\0' && IsWhite(*p)) ++p;
  return p;
}

// Digits, '-', '.' and ':' may continue a name but not start it. The result points just past the
// name, which may be the NUL.
const char* NestingScan::ReadName(const char* p) const {
  if (p == nullptr || *p == '\0') return nullptr;
  if (!IsAlpha(static_cast<unsigned char>(*p)) && *p != '_') return nullptr;
  while (*p != '\0' && (IsAlphaNum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.' || *p == ':'))
    ++p;
  return p;
}

// Called with p at '&'. A numeric reference needs its semicolon and valid digits, else nullptr
// ends the parse; an unknown named entity merely counts '&' as a plain character.
const char* NestingScan::GetEntity(const char* p, std::string* value) const {
  if (p[1] == '#' && p[2] != '\0') {
    unsigned long ucs = 0;
    unsigned mult = 1;
    const char* semicolon = nullptr;
    if (p[2] == 'x') {
      if (p[3] == '\0') return nullptr;
      semicolon = std::strchr(p + 3, ';');
      if (semicolon == nullptr) return nullptr;
      // Digits are summed from the last one back to the 'x'. For "&#x41;" that is 1 * 1, then 4 *
      // 16, giving 65, 'A'.
      for (const char* q = semicolon - 1; *q != 'x'; --q) {
        unsigned digit;
        if (*q >= '0' && *q <= '9') digit = static_cast<unsigned>(*q - '0');
        else if (*q >= 'a' && *q <= 'f') digit = static_cast<unsigned>(*q - 'a' + 10);
        else if (*q >= 'A' && *q <= 'F') digit = static_cast<unsigned>(*q - 'A' + 10);
        else return nullptr;
        ucs += static_cast<unsigned long>(mult) * digit;
        mult *= 16;
      }
    } else {
      semicolon = std::strchr(p + 2, ';');
      if (semicolon == nullptr) return nullptr;
      for (const char* q = semicolon - 1; *q != '#'; --q) {
        if (*q < '0' || *q > '9') return nullptr;
        ucs += static_cast<unsigned long>(mult) * static_cast<unsigned>(*q - '0');
        mult *= 10;
      }
    }
    if (value != nullptr) value->push_back(static_cast<char>(ucs));
    return semicolon + 1;
  }
  static constexpr struct {
    const char* text;
    size_t length;
    char character;
  } kEntities[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
  for (const auto& entity : kEntities) {
    if (std::strncmp(entity.text, p, entity.length) == 0) {
      if (value != nullptr) value->push_back(entity.character);
      return p + entity.length;
    }
  }
  if (value != nullptr) value->push_back(*p);
  return p + 1;
}

// Decoded text is wanted only while the encoding is still unknown, where
// every character is one byte.
const char* NestingScan::GetChar(const char* p, std::string* value) const {
  const int32_t length = encoding_ == Encoding::kUtf8 ? Utf8Length(static_cast<unsigned char>(*p)) : 1;
  if (length == 1) {
    if (*p == '&') return GetEntity(p, value);
    if (value != nullptr) value->push_back(*p);
    return p + 1;
  }
  // A character cut off by the end of the text carries p past the NUL, but still into the zero
  // padding, where the next read sees an end again.
  return p + length;
}

// Returns the position after end_tag. When the text runs out first, p still advances by the tag's
// length, into the padding, and callers see the end there rather than nullptr.
const char* NestingScan::ReadText(const char* p, const char* end_tag, bool trim, std::string* value) const {
  // The condensing switch is global to TinyXML, so it must hold the same value here as in the
  // parse that follows.
  if (!trim || !TiXmlBase::IsWhiteSpaceCondensed()) {
    while (p != nullptr && *p != '\0' && !StringEqual(p, end_tag, false)) p = GetChar(p, value);
  } else {
    p = SkipWhiteSpace(p);
    while (p != nullptr && *p != '\0' && !StringEqual(p, end_tag, false)) {
      if (IsWhite(*p)) ++p;
      else p = GetChar(p, value);
    }
  }
  if (p != nullptr) p += std::strlen(end_tag);
  return p;
}

// Needs a name, '=' and a value; "<a b>" fails because '>' stands where '=' is due. A quoted value
// may hold '>' or '<' without ending the tag.
const char* NestingScan::ParseAttribute(const char* p, std::string* value) const {
  p = SkipWhiteSpace(p);
  if (p == nullptr || *p == '\0') return nullptr;
  p = ReadName(p);
  if (p == nullptr || *p == '\0') return nullptr;
  p = SkipWhiteSpace(p);
  if (p == nullptr || *p == '\0' || *p != '=') return nullptr;
  p = SkipWhiteSpace(p + 1);
  if (p == nullptr || *p == '\0') return nullptr;
  if (value != nullptr) value->clear();
  if (*p == '\'') return ReadText(p + 1, "'", false, value);
  if (*p == '"') return ReadText(p + 1, "\"", false, value);
  // An unquoted value ends at white space, '/' or '>', and a quote inside it ends the whole parse.
  while (*p != '\0' && !IsWhite(*p) && *p != '/' && *p != '>') {
    if (*p == '\'' || *p == '"') return nullptr;
    if (value != nullptr) value->push_back(*p);
    ++p;
  }
  return p;
}

// Words other than the three known attributes are skipped, which also disposes of the closing '?'.
// If the encoding is given twice, the later value replaces the earlier.
const char* NestingScan::ParseDeclaration(const char* p, std::string* declared_encoding) const {
  p += 5;  // "<?xml"
  while (p != nullptr && *p != '\0') {
    if (*p == '>') return p + 1;
    p = SkipWhiteSpace(p);
    if (StringEqual(p, "version", true) || StringEqual(p, "standalone", true)) {
      p = ParseAttribute(p, nullptr);
    } else if (StringEqual(p, "encoding", true)) {
      p = ParseAttribute(p, declared_encoding);
    } else {
      while (p != nullptr && *p != '\0' && *p != '>' && !IsWhite(*p)) ++p;
    }
  }
  return nullptr;
}

const char* NestingScan::ParseComment(const char* p) const {
  p += 4;  // "<!--"
  while (*p != '\0' && !StringEqual(p, "-->", false)) ++p;
  // For an unclosed comment this lands three bytes past the NUL, inside the padding, and the main
  // loop then ends.
  return p + 3;
}

const char* NestingScan::ParseCdata(const char* p) const {
  p += 9;  // "<![CDATA["
  while (*p != '\0' && !StringEqual(p, "]]>", false)) ++p;
  return p + 3;
}

// Ends at the first '>', quoted or not; without one it stays on the NUL.
const char* NestingScan::ParseUnknown(const char* p) const {
  ++p;
  while (*p != '\0' && *p != '>') ++p;
  return *p == '>' ? p + 1 : p;
}

const char* NestingScan::ParseText(const char* p) const {
  p = ReadText(p, "<", true, nullptr);
  // Steps back onto the '<' that ReadText consumed, or onto the NUL if the text ended first.
  return p != nullptr ? p - 1 : nullptr;
}

// Nothing is pushed here: *opened tells ParseNode whether an end tag must follow. "<a/>" leaves it
// false, "<a>" sets it, and a '/' not directly followed by '>' ends the parse.
const char* NestingScan::ParseStartTag(const char* p, bool* opened, Name* name) const {
  *opened = false;
  p = SkipWhiteSpace(p + 1);
  const char* name_start = p;
  p = ReadName(p);
  if (p == nullptr || *p == '\0') return nullptr;
  *name = Name{name_start, static_cast<size_t>(p - name_start)};
  while (p != nullptr && *p != '\0') {
    p = SkipWhiteSpace(p);
    if (p == nullptr || *p == '\0') return nullptr;
    if (*p == '/') {
      ++p;
      return *p == '>' ? p + 1 : nullptr;
    }
    if (*p == '>') {
      *opened = true;
      return p + 1;
    }
    p = ParseAttribute(p, nullptr);
    if (p == nullptr || *p == '\0') return nullptr;
  }
  return nullptr;
}

bool NestingScan::ParseNode(bool document_level) {
  const char* p = p_;
  if (StringEqual(p, "<?xml", true)) {
    std::string declared;
    // A byte order mark or an earlier declaration has already settled the encoding, and a
    // declaration inside an element has no say.
    std::string* wanted = document_level && encoding_ == Encoding::kUnknown ? &declared : nullptr;
    p_ = ParseDeclaration(p, wanted);
    if (p_ != nullptr && wanted != nullptr) {
      // A declaration without an encoding means UTF-8, while one such as "ISO-8859-1" selects
      // kLegacy.
      if (declared.empty() || StringEqual(declared.c_str(), "UTF-8", true) ||
          StringEqual(declared.c_str(), "UTF8", true))
        encoding_ = Encoding::kUtf8;
      else
        encoding_ = Encoding::kLegacy;
    }
    return p_ != nullptr;
  }
  // The longer marks must be tried first, since "<!" is a prefix of both.
  if (StringEqual(p, "<!--", false)) {
    p_ = ParseComment(p);
  } else if (StringEqual(p, "<![CDATA[", false)) {
    p_ = ParseCdata(p);
  } else if (StringEqual(p, "<!", false)) {
    p_ = ParseUnknown(p);
  } else if (IsAlpha(static_cast<unsigned char>(p[1])) || p[1] == '_') {
    bool opened = false;
    Name name{};
    p_ = ParseStartTag(p, &opened, &name);
    if (p_ == nullptr) return false;
    if (opened) {
      // Tested before the push: with a limit of 2, the third element open at once sets exceeded_.
      if (static_cast<int32_t>(open_names_.size()) >= limit_) {
        exceeded_ = true;
        return false;
      }
      open_names_.push_back(name);
    }
  } else {
    // Takes what starts like no other node, such as "<?php" or an end tag at document level, where
    // no element is open.
    p_ = ParseUnknown(p);
  }
  return p_ != nullptr;
}

bool NestingScan::Exceeds() {
  const auto* u = reinterpret_cast<const unsigned char*>(p_);
  // Must come before the first SkipWhiteSpace, which steps over the mark only once the encoding is
  // UTF-8.
  if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) encoding_ = Encoding::kUtf8;
  p_ = SkipWhiteSpace(p_);
  while (p_ != nullptr && *p_ != '\0') {
    const bool document_level = open_names_.empty();
    if (document_level) {
      if (*p_ != '<') break;  // TinyXML ends the document here
    } else if (*p_ != '<') {
      p_ = ParseText(p_);
      // ParseText may have answered nullptr; SkipWhiteSpace passes it on and the loop ends.
      p_ = SkipWhiteSpace(p_);
      continue;
    } else if (StringEqual(p_, "</", false)) {
      // "</name", white space, ">"
      const Name& name = open_names_.back();
      // Compares just the open name's length; a longer name such as "</ab>" for "a" fails below,
      // where 'b' stands in place of '>'.
      if (std::strncmp(p_ + 2, name.start, name.length) != 0) break;
      p_ = SkipWhiteSpace(p_ + 2 + name.length);
      if (p_ == nullptr || *p_ != '>') break;
      ++p_;
      // name refers into the stack, so the pop has to follow its last use.
      open_names_.pop_back();
      p_ = SkipWhiteSpace(p_);
      continue;
    }
    if (!ParseNode(document_level)) break;
    p_ = SkipWhiteSpace(p_);
  }
  return exceeded_;
}

}  // namespace

// A null text nests nothing. A negative limit is exceeded by any other text, even an empty one,
// and never reaches the constructor, which needs a non-negative limit.
bool XmlNestingExceeds(const char* text, int32_t limit) {
  if (text == nullptr) return false;
  if (limit < 0) return true;
  return NestingScan(text, limit).Exceeds();
}

}  // namespace AVBased
