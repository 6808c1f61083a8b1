// Writes a timeline as a seix project file.
#pragma once

#include <string>

#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// The document text exactly as TinyXML prints it.
std::string PrintProject(const CSimpleEditTimeLine& timeline);

// Replaces the file atomically; "Can't save to file" (10021013) leaves any
// previous file as it was.
void WriteProject(const char* utf8_path, const CSimpleEditTimeLine& timeline);

}  // namespace AVBased
