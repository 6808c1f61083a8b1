/*
 * Judges a font path the cheap way first, by what stat says of it, and only then has FreeType open
 * face 0, in a library made and torn down within the call.
 */
#include "tools/seix/FontFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace seix {

std::string FontFileProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return "FreeType does not start";
  FT_Face face = nullptr;
  const bool opened = FT_New_Face(library, path.c_str(), 0, &face) == 0;
  if (opened) FT_Done_Face(face);
  // Goes last, after the face it owns.
  FT_Done_FreeType(library);
  return opened ? "" : "FreeType cannot read it as a font";
}

}  // namespace seix
