// An output written under a temporary name in its own folder and renamed
// over the real name only when complete. Until then a failure, an exception
// or SIGINT/SIGTERM removes the temporary file, so no half-written output
// is ever left under the real name or beside it.
#pragma once

#include <string>

namespace seix {

class OutputFile {
 public:
  // `path` absolute. Installs the signal handlers for the file's lifetime.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::string& temporary() const { return temporary_; }
  // Renames the temporary file to the real name; ToolError on failure.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  bool committed_ = false;
};

}  // namespace seix
