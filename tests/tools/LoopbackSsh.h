// An ssh server of the test's own on 127.0.0.1: a fresh host key and user
// key in a temporary folder, the current user let in by that key only, and
// a client configuration naming it by host aliases. Stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace seixtest {

class LoopbackSsh {
 public:
  // Starts sshd in `folder` (which must exist); `aliases` name the server
  // in the client configuration. ok() false with why() when it could not.
  LoopbackSsh(const std::string& folder, const std::vector<std::string>& aliases);
  LoopbackSsh(const LoopbackSsh&) = delete;
  LoopbackSsh& operator=(const LoopbackSsh&) = delete;
  ~LoopbackSsh();

  bool ok() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  // "ssh -F CONFIG": an ssh command that reaches the aliases.
  std::string ssh_command() const { return "ssh -F " + folder_ + "/ssh_config"; }

 private:
  bool Start();
  std::string folder_;
  std::vector<std::string> aliases_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

}  // namespace seixtest
