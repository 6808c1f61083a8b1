// Relative media paths in a project are relative to the project's folder.
// The tool makes every path the user gave absolute, then works from inside
// the project folder, so the host resolves the project's own relative
// sources there and a saved project keeps them exactly as written.
#pragma once

#include <string>

namespace seix {

// `path` made absolute against the current folder (not resolving links).
std::string AbsolutePath(const std::string& path);
std::string FolderOf(const std::string& absolute_path);

// chdir into the folder of `absolute_project`; ToolError when that fails.
void EnterProjectFolder(const std::string& absolute_project);

// A media source string given on the command line, made usable from the
// project's folder: a plain relative path that names an existing file is
// rewritten relative to `project_folder`; absolute paths, source strings
// with a "prefix://" and names that are not files stay as given. Query
// parameters ("?...") are kept.
std::string SourceForProject(const std::string& source, const std::string& project_folder);

}  // namespace seix
