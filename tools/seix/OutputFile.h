// Outputs of every command that writes a file: checked before any work
// starts, written under a temporary name in their own folder, and renamed
// over the real name only when complete. Until then a failure, an exception
// or SIGINT/SIGTERM removes the temporary file, so no half-written output
// is ever left under the real name or beside it.
#pragma once

#include <string>
#include <vector>

namespace seix {

// A file an output must never replace, and what it is to the user
// ("the project", "item 2's media", ...).
struct KeptFile {
  std::string path;  // absolute
  std::string role;
};

// Refuses (ToolError naming the reason) an output at `path` (absolute) when
// its folder is missing or not a folder, when it is a folder, when it is one
// of `kept` (the same file by any name, or the same path), or when it exists
// and `overwrite` (-y) was not given.
void CheckOutput(const std::string& path, bool overwrite, const std::vector<KeptFile>& kept);

class OutputFile {
 public:
  // `path` absolute. Installs the signal handlers for the file's lifetime.
  // `overwrite` false: Commit refuses to replace a file that appeared at
  // `path` meanwhile.
  explicit OutputFile(const std::string& path, bool overwrite = true);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::string& temporary() const { return temporary_; }
  // Renames the temporary file to the real name; ToolError on failure.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  bool overwrite_;
  bool committed_ = false;
};

}  // namespace seix
