// How deeply TinyXML would nest the elements of a text, found by a byte scan
// that follows TinyXML's own reading rules without building anything.
// TinyXML parses and destroys elements recursively, so a deeply enough
// nested document would overflow the stack; the reader asks this first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace AVBased {

// Zero bytes that must follow the terminating NUL of a text handed to the
// scan or to TinyXML: both may step up to four bytes past the end of a text
// that stops inside a character, an entity or a closing mark.
constexpr size_t kXmlTextPadding = 8;

// True when TiXmlDocument::Parse of `text` with TinyXML's default encoding
// handling would nest elements more than `limit` deep before it stops.
// `text` is NUL-terminated and followed by kXmlTextPadding zero bytes.
bool XmlNestingExceeds(const char* text, int32_t limit);

}  // namespace AVBased
