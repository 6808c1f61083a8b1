#include "tools/seix/OutputFile.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Session.h"

namespace seix {

namespace {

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

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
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
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
    throw ToolError("cannot rename " + temporary_ + " to " + path_ + ": " + std::strerror(errno));
  committed_ = true;
}

}  // namespace seix
