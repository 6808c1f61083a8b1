/*
 * Turns document references into seix sources and back by text alone: paths are joined and
 * normalized without looking at the disk. SourceOfReference sorts a reference into file URL,
 * foreign URL, absolute path or relative path; PathForDocument goes the other way, and both send
 * relative paths through Rebase. Text after a "?" belongs to a source but not to its path, so the
 * outgoing functions cut it off and QueryOf hands it back.
 */
#include "tools/interchange/MediaPath.h"

#include <cctype>
#include <filesystem>

namespace seix::interchange {

namespace fs = std::filesystem;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowers the characters of s but not those of prefix, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::string Rebase(const std::string& relative, const std::string& from_folder, const std::string& to_folder) {
  const fs::path absolute = (fs::path(from_folder) / relative).lexically_normal();
  // Empty when no relative form exists, as between an absolute and a relative path; the joined
  // path is used then. media/a.mov from /w/doc, seen from /w/cut, becomes ../doc/media/a.mov.
  const fs::path rebased = absolute.lexically_relative(to_folder);
  return rebased.empty() ? absolute.string() : rebased.string();
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A % without two hex digits after it is copied as it stands. Decoded bytes are not scanned
    // again, so %2541 gives %41.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string PercentEncodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 index kHex with 8 to 15 and not with a negative number.
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string SourceOfReference(std::string_view reference, const std::string& document_folder,
                              const std::string& project_folder, bool* foreign) {
  if (foreign != nullptr) *foreign = false;
  if (StartsWithNoCase(reference, "file://")) {
    std::string_view rest = reference.substr(7);
    const size_t slash = rest.find('/');
    const std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    if (!host.empty() && !StartsWithNoCase(host, "localhost") ) {
      if (foreign != nullptr) *foreign = true;
      return std::string(reference);
    }
    // Decoding starts at the slash, which keeps the path absolute; a host with no slash after it
    // means the root folder.
    return PercentDecode(slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash));
  }
  if (StartsWithNoCase(reference, "file:/")) return PercentDecode(reference.substr(5));  // file:/abs
  if (reference.find("://") != std::string_view::npos) {
    if (foreign != nullptr) *foreign = true;
    return std::string(reference);
  }
  const std::string path(reference);
  if (path.empty() || path[0] == '/') return path;
  return Rebase(path, document_folder, project_folder);
}

std::string AbsoluteMediaPath(const std::string& source, const std::string& project_folder) {
  if (source.find("://") != std::string::npos) return "";
  const std::string path = source.substr(0, source.find('?'));
  if (path.empty() || path[0] == '/') return fs::path(path).lexically_normal().string();
  return (fs::path(project_folder) / path).lexically_normal().string();
}

std::string PathForDocument(const std::string& source, const std::string& project_folder,
                            const std::string& document_folder) {
  const std::string path = source.substr(0, source.find('?'));
  if (path.empty() || path[0] == '/' || source.find("://") != std::string::npos) return path;
  return Rebase(path, project_folder, document_folder);
}

// The path has to begin with "/"; otherwise its first folder would be read as the host.
std::string FileUrl(const std::string& absolute_path, bool localhost) {
  return std::string("file://") + (localhost ? "localhost" : "") + PercentEncodePath(absolute_path);
}

std::string QueryOf(const std::string& source) {
  if (source.find("://") != std::string::npos) return "";
  const size_t q = source.find('?');
  return q == std::string::npos ? "" : source.substr(q);
}

std::string BaseName(std::string_view path) {
  const size_t q = path.find('?');
  // In a URL the "?" stays, as it is not a seix query there.
  if (q != std::string_view::npos && path.find("://") == std::string_view::npos) path = path.substr(0, q);
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace seix::interchange
