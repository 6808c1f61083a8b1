// Relative media paths in a project are relative to the project's folder;
// relative paths on the command line are relative to the folder seix was
// started in (the caller's folder). The tool makes every path the user gave
// absolute against the caller's folder, then works from inside the project
// folder, so the host resolves the project's own relative sources there and
// a saved project keeps them exactly as written.
//
//   caller's folder  /home/u          seix add q/f.seix q/media/a.mp4
//   project folder   /home/u/q        stored: media/a.mp4
#pragma once

#include <string>

namespace seix {

// The current folder when this was first called; Main calls it before any
// command can change folders, so it stays the caller's folder after
// EnterProjectFolder.
const std::string& CallerFolder();

// `path` made absolute against the caller's folder (not resolving links).
// "" and "-" stay as they are.
std::string AbsolutePath(const std::string& path);
std::string FolderOf(const std::string& absolute_path);

// chdir into the folder of `absolute_project`; ToolError when that fails.
void EnterProjectFolder(const std::string& absolute_project);

// The local file a media source string names, made absolute against
// `base_folder`, or "" when it names none (a protocol URL such as
// "http://..."). A "file://" prefix and an importer folded in as a prefix
// ("wav://clip.wav", an input format libavformat knows) name a file;
// query parameters ("?...") are not part of the path.
std::string LocalFileOf(const std::string& source, const std::string& base_folder);

// A media source string given on the command line, made usable from the
// project's folder: the file it names (see LocalFileOf), taken from the
// caller's folder, is rewritten relative to `project_folder`, with its
// prefix and query kept. Absolute paths and protocol URLs stay as given.
std::string SourceForProject(const std::string& source, const std::string& project_folder);

}  // namespace seix
