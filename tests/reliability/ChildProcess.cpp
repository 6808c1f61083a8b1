/*
 * Runs a program by fork and execv and collects what it printed, how it ended and what it used.
 * Both output streams go to unlinked temporary files, which are read back once wait4 has reaped
 * the child. With files in place of pipes, a child that prints a lot cannot block on a full pipe
 * while the parent waits.
 */
#include "tests/reliability/ChildProcess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace reliability {

namespace {

std::string Drain(int fd) {
  std::string text;
  char buf[65536];
  // The child wrote through the same open file description, so the offset stands at the end of its
  // output.
  lseek(fd, 0, SEEK_SET);
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// An unlinked temporary file: the child writes, the parent reads it back.
int ScratchFile() {
  char name[] = "/tmp/reliability-child-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildRun run;
  if (argv.empty()) return run;
  const int out_fd = ScratchFile();
  const int err_fd = ScratchFile();
  if (out_fd < 0 || err_fd < 0) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; a failed exec shows
    // as status 127.
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      // A child ended by SIGKILL, signal 9, gives 137.
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      run.max_rss_kb = usage.ru_maxrss;
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.out = Drain(out_fd);
  run.err = Drain(err_fd);
  return run;
}

}  // namespace reliability
