// Reads a seix project file into a timeline, then probes item media.
#pragma once

#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// Deepest element nesting a project file may have: far above the nine
// levels of the schema, far below what TinyXML's recursive parse and
// destruction need of a small thread stack.
constexpr int32_t kMaxElementNesting = 256;

// Raises "Bad seix file" (10021017) before touching the timeline when the
// document is unusable; otherwise resets and refills it.
void ReadProject(const char* utf8_path, CSimpleEditTimeLine& timeline);

// The media probe after a load: OrgInfo, lengths, replacement-track formats.
void ProbeTimelineMedia(CSimpleEditTimeLine& timeline);

}  // namespace AVBased
