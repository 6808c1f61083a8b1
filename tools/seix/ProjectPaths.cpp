#include "tools/seix/ProjectPaths.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/seix/Session.h"

namespace seix {

namespace fs = std::filesystem;

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path == "-") return path;
  return fs::absolute(fs::path(path)).lexically_normal().string();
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

std::string SourceForProject(const std::string& source, const std::string& project_folder) {
  if (source.empty() || source[0] == '/' || source.find("://") != std::string::npos) return source;
  const size_t query = source.find('?');
  const std::string path = source.substr(0, query);
  const std::string rest = query == std::string::npos ? "" : source.substr(query);
  std::error_code ec;
  if (!fs::exists(path, ec)) return source;
  const fs::path absolute = fs::absolute(path).lexically_normal();
  const fs::path relative = absolute.lexically_relative(project_folder);
  return (relative.empty() ? absolute : relative).string() + rest;
}

}  // namespace seix
