// The interchange formats by name: each one's reader (a document into the
// neutral timeline) and writer (the neutral timeline into a document).
// Readers and writers add one warning line for everything they cannot
// carry over; malformed documents raise ToolError with the reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/interchange/Record.h"
#include "tools/interchange/Warnings.h"

namespace seix::interchange {

struct ReadContext {
  std::string document_folder;  // absolute: where relative references start
  std::string project_folder;   // absolute: what the project's sources are relative to
  FrameRate fps{0, 1};          // --fps, num 0 when not given
};

struct WriteContext {
  std::string document_folder;
  std::string project_folder;
};

struct Format {
  const char* name;       // --format NAME
  const char* extension;  // with the dot
  const char* title;
  bool frame_based;       // counts in frames of a rate (rounding applies)
  bool needs_fps_to_read;
  Timeline (*read)(const std::string& text, const ReadContext& context, Warnings& warnings);
  std::string (*write)(const Timeline& timeline, const WriteContext& context, Warnings& warnings);
};

const std::vector<Format>& Formats();
const Format* FormatNamed(std::string_view name);
// By the file's extension; an ".xml" is told apart by its root element
// (xmeml or mlt) when `text` is given. Null when none fits.
const Format* FormatOfFile(const std::string& path, const std::string& text = "");

// The readers and writers, one pair per format.
Timeline ReadOtio(const std::string& text, const ReadContext& context, Warnings& warnings);
std::string WriteOtio(const Timeline& timeline, const WriteContext& context, Warnings& warnings);
Timeline ReadEdl(const std::string& text, const ReadContext& context, Warnings& warnings);
std::string WriteEdl(const Timeline& timeline, const WriteContext& context, Warnings& warnings);
Timeline ReadXmeml(const std::string& text, const ReadContext& context, Warnings& warnings);
std::string WriteXmeml(const Timeline& timeline, const WriteContext& context, Warnings& warnings);
Timeline ReadMlt(const std::string& text, const ReadContext& context, Warnings& warnings);
std::string WriteMlt(const Timeline& timeline, const WriteContext& context, Warnings& warnings);

}  // namespace seix::interchange
