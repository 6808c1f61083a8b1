// An exported item put on the frames of a frame-based format, and a
// document of an XML format read: the steps every exporter and XML
// importer shares.
#pragma once

#include <string>

#include "tools/interchange/FrameTime.h"
#include "tools/interchange/Record.h"
#include "tools/interchange/Warnings.h"

class TiXmlDocument;

namespace seix::interchange {

// The frames item `what` (clip `c`) takes next along `place`; false, with a
// warning naming the item, when it cannot be carried over: its length is
// unknown (its media was not found) or it is shorter than a frame where it
// lies.
bool PlaceClip(FramePlacement& place, const Clip& c, const std::string& what, Warnings& warnings, FrameSpan* span);

// Parses `text` into `doc`; ToolError with the line, column and TinyXML's
// reason when it is not well-formed.
void ParseXmlDocument(const std::string& text, TiXmlDocument* doc);

}  // namespace seix::interchange
