/*
 * Puts clips on whole frames for the exporters and parses XML for the importers, reporting a clip
 * that cannot be placed by a warning and false, and a malformed document by a thrown ToolError.
 */
#include "tools/interchange/ClipFrames.h"

#include <tinyxml.h>

#include "tools/seix/Session.h"

namespace seix::interchange {

bool PlaceClip(FramePlacement& place, const Clip& c, const std::string& what, Warnings& warnings, FrameSpan* span) {
  const int32_t length = PlayedMs(c);
  if (length <= 0) {
    warnings.Add(what + ": length unknown (media not found); not carried over");
    return false;
  }
  *span = place.Place(c.trim_start, length);
  // Rounding can put both ends of a short clip on the same frame, which leaves nothing to write.
  if (span->source_out <= span->source_in) {
    warnings.Add(what + ": shorter than a frame where it lies; not carried over");
    return false;
  }
  return true;
}

void ParseXmlDocument(const std::string& text, TiXmlDocument* doc) {
  doc->Parse(text.c_str());
  if (doc->Error())
    throw ToolError("XML error at line " + std::to_string(doc->ErrorRow()) + ", column " +
                    std::to_string(doc->ErrorCol()) + ": " + doc->ErrorDesc());
}

}  // namespace seix::interchange
