// Replacing a file's whole content so that afterwards the file holds either
// all of the new content or, on any failure, exactly what it held before.
#pragma once

#include <sys/types.h>

#include <string>

namespace AVBased {

// The system calls the replacement makes; tests put failing ones in.
struct FileSystemCalls {
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};

// The real calls.
const FileSystemCalls& SystemFileCalls();

// Writes `content` to a new file beside `path` (a unique name, created
// exclusively, with the mode the old file had), syncs and closes it, and
// renames it over `path`. False on any failure, with errno the system's
// reason (EISDIR or EINVAL when `path` is a folder or another kind of
// non-regular file, EIO when a call failed without one); the new file is
// then removed and `path` is untouched.
bool ReplaceFile(const std::string& path, const std::string& content,
                 const FileSystemCalls& calls = SystemFileCalls());

}  // namespace AVBased
