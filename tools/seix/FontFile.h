// Whether a font file given for a text watermark is one the host draws
// with. The host takes a face that cannot be used for its default font
// without a word, so the tool asks before it stores one.
#pragma once

#include <string>

namespace seix {

// "" when `path` (absolute) is a regular file FreeType opens as a font;
// else why not ("no such file", "it is a folder", "FreeType cannot read it
// as a font").
std::string FontFileProblem(const std::string& path);

}  // namespace seix
