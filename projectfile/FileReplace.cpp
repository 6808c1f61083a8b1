#include "projectfile/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace AVBased {

namespace {

ssize_t SystemWrite(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int SystemFsync(int fd) { return ::fsync(fd); }
int SystemClose(int fd) { return ::close(fd); }
int SystemRename(const char* from, const char* to) { return ::rename(from, to); }

constexpr FileSystemCalls kSystemCalls = {SystemWrite, SystemFsync, SystemClose, SystemRename};

// A file that is the target's stand-in until it is renamed over it; removed
// again unless Commit succeeded.
class PendingFile {
 public:
  PendingFile(const FileSystemCalls& calls, std::string name, int fd)
      : calls_(calls), name_(std::move(name)), fd_(fd) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) calls_.close(fd_);
    if (!committed_) unlink(name_.c_str());
  }

  bool WriteAll(const std::string& content) {
    const char* at = content.data();
    size_t left = content.size();
    while (left > 0) {
      const ssize_t written = calls_.write(fd_, at, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      at += written;
      left -= static_cast<size_t>(written);
    }
    return true;
  }

  bool SyncAndClose() {
    if (calls_.fsync(fd_) != 0) return false;
    const int fd = fd_;
    fd_ = -1;
    return calls_.close(fd) == 0;
  }

  bool Commit(const std::string& target) {
    if (calls_.rename(name_.c_str(), target.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  const FileSystemCalls& calls_;
  std::string name_;
  int fd_;
  bool committed_ = false;
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a save replaces: through a symbolic link, the file it names.
std::string ResolvedTarget(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

// A fresh file beside the target, made exclusively; -1 when none can be made.
int CreateSibling(const std::string& folder, std::string& name) {
  const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (static_cast<uint64_t>(getpid()) << 32);
  for (uint64_t attempt = 0; attempt < 64; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof(suffix), "/.seix-save-%016llx",
                  static_cast<unsigned long long>(seed + attempt * 0x9E3779B97F4A7C15ull));
    name = folder + suffix;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// ReplaceFile's work; on a failure `*failure` is the errno that told it,
// taken before any cleanup can change errno.
bool Replace(const std::string& path, const std::string& content, const FileSystemCalls& calls, int* failure) {
  const auto failed = [failure](int reason) {
    *failure = reason != 0 ? reason : EIO;
    return false;
  };
  if (path.empty()) return failed(ENOENT);
  const std::string target = ResolvedTarget(path);
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return failed(EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) return failed(EINVAL);
  const std::string folder = FolderOf(target);
  std::string name;
  const int fd = CreateSibling(folder, name);
  if (fd < 0) return failed(errno);
  PendingFile pending(calls, name, fd);
  if (exists && fchmod(fd, existing.st_mode & 07777) != 0) return failed(errno);
  errno = 0;
  if (!pending.WriteAll(content) || !pending.SyncAndClose() || !pending.Commit(target)) return failed(errno);
  // The rename is done; syncing the folder only makes it durable sooner, and
  // some file systems cannot sync a folder at all.
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
  return true;
}

}  // namespace

const FileSystemCalls& SystemFileCalls() { return kSystemCalls; }

bool ReplaceFile(const std::string& path, const std::string& content, const FileSystemCalls& calls) {
  int failure = 0;
  if (Replace(path, content, calls, &failure)) return true;
  errno = failure;
  return false;
}

}  // namespace AVBased
