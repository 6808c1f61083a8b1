/*
 * Holds the table of interchange formats and the lookups into it, by name and by file. Callers
 * pick a row and call its read or write function, so a new format needs a row here and its two
 * functions. The table is built on first use and never changes, which keeps returned pointers
 * valid.
 */
#include "tools/interchange/Format.h"

namespace seix::interchange {

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"otio", ".otio", "OpenTimelineIO (JSON)", false, false, ReadOtio, WriteOtio},
      {"edl", ".edl", "CMX 3600 edit decision list", true, true, ReadEdl, WriteEdl},
      {"xmeml", ".xml", "Final Cut Pro 7 XML (xmeml)", true, false, ReadXmeml, WriteXmeml},
      {"mlt", ".mlt", "MLT XML (melt)", true, false, ReadMlt, WriteMlt},
  };
  return formats;
}

const Format* FormatNamed(std::string_view name) {
  for (const Format& f : Formats())
    if (name == f.name) return &f;
  if (name == "fcp7" || name == "fcpxml7") return FormatNamed("xmeml");
  return nullptr;
}

const Format* FormatOfFile(const std::string& path, const std::string& text) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: my.cuts/edit has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".xml" && !text.empty()) {
    // The first element's name decides: <mlt> or <xmeml>.
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
      const char next = at + 1 < text.size() ? text[at + 1] : '\0';
      // The XML declaration, a DOCTYPE and the start of a comment come before the root element and
      // do not decide.
      if (next == '?' || next == '!') continue;
      if (text.compare(at + 1, 3, "mlt") == 0) return FormatNamed("mlt");
      break;
    }
  }
  for (const Format& f : Formats())
    if (ext == f.extension) return &f;
  return nullptr;
}

}  // namespace seix::interchange
