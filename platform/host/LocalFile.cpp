/*
 * Wraps a descriptor on a regular file in an AVIOContext, so that FFmpeg reads local media through
 * the callbacks here. Open does the checks and builds the context, and FFmpeg then calls Read and
 * Seek with the object itself as opaque pointer. Both work on the one descriptor and its kernel
 * file position. The object must outlive any use of its context, since the destructor frees both.
 */
#include "platform/host/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace vorel {
namespace {

constexpr int kBufferBytes = 32768;

// Why a file of this mode is no media file; "" for a regular file.
std::string NotRegular(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode)) return "a character device, not a regular file";
  if (S_ISBLK(mode)) return "a block device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISDIR(mode)) return "a folder, not a regular file";
  return "not a regular file";
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  // Whole nanoseconds, so a rewrite within the same second can still differ: 5 s and 20 ns give
  // 5000000020.
  identity.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return identity;
}

}  // namespace

// Follows symbolic links, and leaves `identity` untouched when it returns false.
bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *identity = IdentityOf(st);
  return true;
}

std::unique_ptr<LocalMediaFile> LocalMediaFile::Open(const std::string& path, std::string* error) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(named.st_mode)) {
    *error = NotRegular(named.st_mode);
    return nullptr;
  }
  std::unique_ptr<LocalMediaFile> file(new LocalMediaFile());
  file->fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file->fd_ < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  struct stat opened {};
  if (fstat(file->fd_, &opened) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(opened.st_mode)) {
    *error = NotRegular(opened.st_mode);
    return nullptr;
  }
  // Regular files never wait; reads are plain ones from here on.
  fcntl(file->fd_, F_SETFL, fcntl(file->fd_, F_GETFL) & ~O_NONBLOCK);
  // From the descriptor, not the earlier stat by name: the path may have come to name another
  // file.
  file->identity_ = IdentityOf(opened);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (!buffer) throw std::bad_alloc();
  file->io_ = avio_alloc_context(buffer, kBufferBytes, 0, file.get(), &LocalMediaFile::Read, nullptr,
                                 &LocalMediaFile::Seek);
  // On failure the buffer still belongs to this function; the destructor frees it only through
  // io_.
  if (!file->io_) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  file->io_->seekable = AVIO_SEEKABLE_NORMAL;
  return file;
}

LocalMediaFile::~LocalMediaFile() {
  if (io_) {
    // Freed through the context, as FFmpeg may have replaced the buffer Open allocated;
    // avio_context_free leaves it alone.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) close(fd_);
}

int LocalMediaFile::Read(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<LocalMediaFile*>(opaque);
  if (self->interrupt_ && self->interrupt_(self->interrupt_opaque_)) return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = read(self->fd_, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    // FFmpeg expects the end as an error code, not as 0 bytes.
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t LocalMediaFile::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<LocalMediaFile*>(opaque);
  // A question about the length: answered afresh, without moving the position.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(self->fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is FFmpeg's own flag, which lseek would not understand.
  const off_t at = lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace vorel
