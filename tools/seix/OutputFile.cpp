#include "tools/seix/OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Session.h"

namespace seix {

namespace {

namespace fs = std::filesystem;

// The one temporary file a signal must remove; a fixed buffer because the
// handler may use only async-signal-safe calls.
char g_pending[4096];

extern "C" void RemovePendingAndExit(int sig) {
  if (g_pending[0] != '\0') unlink(g_pending);
  static const char kMessage[] = "\nseix: interrupted; nothing written\n";
  ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  _exit(128 + sig);
}

void Install(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The path with its links and "..", as far as it exists, resolved.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

void CheckOutput(const std::string& path, bool overwrite, const std::vector<KeptFile>& kept) {
  const std::string folder = FolderOf(path);
  struct stat folder_st {};
  if (stat(folder.c_str(), &folder_st) != 0)
    throw ToolError("cannot write " + path + ": the folder " + folder + " does not exist");
  if (!S_ISDIR(folder_st.st_mode)) throw ToolError("cannot write " + path + ": " + folder + " is not a folder");
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw ToolError("cannot write " + path + ": it is a folder");
  // The output is renamed over its name when complete: a FIFO, device or
  // socket there would be replaced by a plain file, never written to.
  if (exists && !S_ISREG(st.st_mode))
    throw ToolError("cannot write " + path + ": it is " +
                    (S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device" : "not a regular file") +
                    ", and only a regular file is replaced; name a file");
  const std::string resolved = Resolved(path);
  for (const KeptFile& k : kept) {
    struct stat kst {};
    const bool same = (exists && stat(k.path.c_str(), &kst) == 0 && kst.st_dev == st.st_dev && kst.st_ino == st.st_ino) ||
                      Resolved(k.path) == resolved;
    if (same) throw ToolError("refusing to write " + path + ": it is " + k.role + "; name another output");
  }
  if (exists && !overwrite) throw ToolError(path + " exists; give -y (--overwrite) to replace it");
}

OutputFile::OutputFile(const std::string& path, bool overwrite) : path_(path), overwrite_(overwrite) {
  const std::string folder = FolderOf(path);
  const std::string name = path.substr(folder.size() + (folder == "/" ? 0 : 1));
  temporary_ = folder + "/." + name + ".part-" + std::to_string(getpid());
  if (temporary_.size() >= sizeof g_pending) throw ToolError("output path too long: " + path);
  std::memcpy(g_pending, temporary_.c_str(), temporary_.size() + 1);
  Install(RemovePendingAndExit);
}

OutputFile::~OutputFile() {
  Install(SIG_DFL);
  g_pending[0] = '\0';
  if (!committed_) unlink(temporary_.c_str());
}

void OutputFile::Commit() {
  // Without -y a file that appeared at the real name while this one was
  // written stays: the rename refuses to replace it.
  int rc = overwrite_ ? std::rename(temporary_.c_str(), path_.c_str())
                      : renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && !overwrite_ && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: the same answer, with a window.
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0) errno = EEXIST;
    else rc = std::rename(temporary_.c_str(), path_.c_str());
  }
  if (rc != 0) {
    if (errno == EEXIST) throw ToolError(path_ + " appeared while it was written; give -y (--overwrite) to replace it");
    throw ToolError("cannot rename " + temporary_ + " to " + path_ + ": " + std::strerror(errno));
  }
  committed_ = true;
}

}  // namespace seix
