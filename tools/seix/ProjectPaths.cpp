/*
 * Resolves paths and media source strings against either the caller's folder or the project's,
 * mostly by text alone, without asking whether the files exist. PathStart splits a prefix from the
 * path, and both LocalFileOf and SourceForProject build on it. CallerFolder has to be called
 * before EnterProjectFolder changes the process's folder, since its first answer is the one kept.
 */
#include "tools/seix/ProjectPaths.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/seix/Session.h"

namespace seix {

namespace fs = std::filesystem;

namespace {

// Where the path of a source string begins: after a "file://" prefix or an
// input-format prefix, at 0 without a prefix; npos for a protocol URL.
size_t PathStart(const std::string& source) {
  const size_t scheme_end = source.find("://");
  if (scheme_end == std::string::npos) return 0;
  const std::string scheme = source.substr(0, scheme_end);
  if (scheme == "file" || (!scheme.empty() && av_find_input_format(scheme.c_str()) != nullptr)) return scheme_end + 3;
  return std::string::npos;
}

}  // namespace

const std::string& CallerFolder() {
  static const std::string folder = [] {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    return ec ? std::string("/") : here.string();
  }();
  return folder;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path == "-") return path;
  // Joining with an absolute right-hand path drops the left one, so absolute input is only
  // normalized.
  return (fs::path(CallerFolder()) / fs::path(path)).lexically_normal().string();
}

std::string FolderOf(const std::string& absolute_path) {
  std::string folder = fs::path(absolute_path).parent_path().string();
  return folder.empty() ? "/" : folder;
}

void EnterProjectFolder(const std::string& absolute_project) {
  const std::string folder = FolderOf(absolute_project);
  if (chdir(folder.c_str()) != 0)
    throw ToolError("cannot enter the project folder " + folder + ": " + std::strerror(errno));
}

std::string LocalFileOf(const std::string& source, const std::string& base_folder) {
  const size_t start = PathStart(source);
  if (start == std::string::npos) return "";
  // Without a '?', npos minus start is still larger than what remains, and substr stops at the end
  // of the string.
  const std::string path = source.substr(start, source.find('?', start) - start);
  if (path.empty()) return "";
  return (fs::path(base_folder) / fs::path(path)).lexically_normal().string();
}

std::string SourceForProject(const std::string& source, const std::string& project_folder) {
  const size_t start = PathStart(source);
  if (start == std::string::npos || start >= source.size() || source[start] == '/') return source;
  const size_t query = source.find('?', start);
  const std::string absolute = LocalFileOf(source, CallerFolder());
  if (absolute.empty()) return source;
  const fs::path relative = fs::path(absolute).lexically_relative(project_folder);
  const std::string rest = query == std::string::npos ? "" : source.substr(query);
  return source.substr(0, start) + (relative.empty() ? absolute : relative.string()) + rest;
}

}  // namespace seix
