// Local media files, opened so that nothing waits: only regular files are
// media. A path is examined by name before anything opens it, so a FIFO, a
// device, a socket or a folder named as media is refused by what it is and
// never opened (opening a FIFO waits for a writer; opening a device may
// start it, reading one never ends). The file is then opened without
// waiting and examined again, so one swapped for another kind in between
// is refused as well.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct AVIOContext;

namespace vorel {

// A local file as a source found it: a file replaced or written since then
// no longer matches.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified_ns == o.modified_ns;
  }
};

// False when `path` cannot be examined or is not a regular file.
bool IdentifyFile(const std::string& path, FileIdentity* identity);

class LocalMediaFile {
 public:
  // Null with the reason ("a FIFO (named pipe), not a regular file", or the
  // system's) when `path` is not a regular file or cannot be opened.
  static std::unique_ptr<LocalMediaFile> Open(const std::string& path, std::string* error);
  ~LocalMediaFile();
  LocalMediaFile(const LocalMediaFile&) = delete;
  LocalMediaFile& operator=(const LocalMediaFile&) = delete;

  // Reads and seeks the file; owned by this object.
  AVIOContext* io() const { return io_; }
  // Reads fail (AVERROR_EXIT) once `interrupt` answers non-zero: the
  // owner's deadline covers reading a local file too.
  void SetInterrupt(int (*interrupt)(void*), void* opaque) {
    interrupt_ = interrupt;
    interrupt_opaque_ = opaque;
  }
  // The opened file's identity.
  const FileIdentity& identity() const { return identity_; }

 private:
  LocalMediaFile() = default;
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  int fd_ = -1;
  int (*interrupt_)(void*) = nullptr;
  void* interrupt_opaque_ = nullptr;
  AVIOContext* io_ = nullptr;
  FileIdentity identity_;
};

}  // namespace vorel
