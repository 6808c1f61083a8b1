// Media references between a format and a seix project.
//
//   in a format                          in the project (relative to its folder)
//   file:///abs/a%20b.mov                /abs/a b.mov
//   file://localhost/abs/a.mov           /abs/a.mov
//   /abs/a.mov                           /abs/a.mov
//   media/a.mov (beside the document)    ../cut/media/a.mov when the project is elsewhere
//
// Relative stays relative (to the document on one side, to the project on
// the other), absolute stays absolute, and a file:// URL is percent-decoded
// into an absolute path. Writing, a relative path is kept relative where the
// format allows it; formats that want URLs get file:// URLs of absolute paths.
#pragma once

#include <string>
#include <string_view>

namespace seix::interchange {

std::string PercentDecode(std::string_view text);
// Every byte but the unreserved ones (RFC 3986) and '/' as %XX.
std::string PercentEncodePath(std::string_view path);

// `reference` from a document in `document_folder` as a seix source for a
// project in `project_folder` (both absolute). Sets `*foreign` when the
// reference is a URL of another scheme or host, which is kept as written.
std::string SourceOfReference(std::string_view reference, const std::string& document_folder,
                              const std::string& project_folder, bool* foreign = nullptr);

// The path part of a seix source (before any "?"), made absolute against
// `project_folder` when relative; empty for a source with a "prefix://".
std::string AbsoluteMediaPath(const std::string& source, const std::string& project_folder);

// A seix source as a path for a document in `document_folder`: relative
// sources re-based there, absolute ones kept. The query is left off.
std::string PathForDocument(const std::string& source, const std::string& project_folder,
                            const std::string& document_folder);

// "file://" + the percent-encoded absolute path, or with "localhost" as host.
std::string FileUrl(const std::string& absolute_path, bool localhost = false);

// The query of a seix source ("?..." included), or empty.
std::string QueryOf(const std::string& source);
// The file name of a path or URL, without folders.
std::string BaseName(std::string_view path);

}  // namespace seix::interchange
