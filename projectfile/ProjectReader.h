// Reads a seix project file into a timeline, then probes item media.
#pragma once

#include <vector>

#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// The file's text as TinyXML's LoadFile would hand it to its parser: up to
// the first NUL, CR LF and lone CR read as LF; then zero padding, because
// TinyXML steps past the end of a text cut off inside a character, an
// attribute value or a comment. False when the file cannot be read.
bool ReadProjectText(const char* utf8_path, std::vector<char>& text);
// Deepest element nesting a project file may have: far above the nine
// levels of the schema, far below what TinyXML's recursive parse and
// destruction need of a small thread stack.
constexpr int32_t kMaxElementNesting = 256;

// Raises "Bad seix file" (10021017) before touching the timeline when the
// document is unusable; otherwise resets and refills it.
void ReadProject(const char* utf8_path, CSimpleEditTimeLine& timeline);
// The same from the text ReadProjectText gave for `utf8_path`.
void ReadProjectFromText(const char* utf8_path, const std::vector<char>& text, CSimpleEditTimeLine& timeline);

// The media probe after a load: OrgInfo, lengths, replacement-track formats.
void ProbeTimelineMedia(CSimpleEditTimeLine& timeline);

}  // namespace AVBased
