// Runs a program as a child process and reports what it cost: exit status and
// the child's own peak resident memory (wait4), which a shell in between
// would blur.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

struct ChildRun {
  int status = -1;          // exit status; 128 + n for a signal n; -1 when it could not start
  int64_t max_rss_kb = 0;   // peak resident set of the child
  double seconds = 0;       // wall-clock time
  std::string out;          // standard output
  std::string err;          // standard error
};

// Runs `argv` (argv[0] a path) with standard input from /dev/null and the
// environment, with `env` ("NAME=VALUE") set on top of it.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace reliability
