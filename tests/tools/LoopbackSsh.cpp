/*
 * Starts a private sshd as a child process and writes the server and client configuration that
 * lets ssh reach it without touching the user's own settings. The constructor makes the keys once;
 * Start then picks a port, writes the files and waits until sshd accepts connections, and is tried
 * up to three times. pid_ is set only on success, so it both answers ok() and tells the destructor
 * whether there is a server to end.
 */
#include "tests/tools/LoopbackSsh.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/tools/LoopbackPort.h"
#include "tests/tools/ToolHarness.h"

namespace seixtest {

LoopbackSsh::LoopbackSsh(const std::string& folder, const std::vector<std::string>& aliases)
    : folder_(folder), aliases_(aliases) {
  const std::string f = Q(folder_);
  const Result keys = Shell("cd " + f + " && ssh-keygen -q -t ed25519 -N '' -f host_key && ssh-keygen -q -t ed25519 -N '' -f user_key"
                            " && cp user_key.pub authorized_keys && chmod 600 authorized_keys user_key");
  if (keys.status != 0) {
    why_ = "ssh-keygen failed: " + keys.err;
    return;
  }
  // sshd wants its privilege separation folder even when it never uses it.
  mkdir("/run/sshd", 0755);
  for (int attempt = 0; attempt < 3 && !ok(); ++attempt) Start();
}

bool LoopbackSsh::Start() {
  port_ = FreePort();
  const char* user = std::getenv("USER");
  const Result who = Shell("id -un");
  // The name goes into AllowUsers and the client's User alike, so both must agree. id's answer is
  // cut at its newline; USER and then "root" stand in when id fails.
  const std::string name = who.status == 0 && !who.out.empty() ? who.out.substr(0, who.out.find('\n')) : (user ? user : "root");
  WriteFile(folder_ + "/sshd_config",
            "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + folder_ + "/host_key\n"
            "AuthorizedKeysFile " + folder_ + "/authorized_keys\nPidFile " + folder_ + "/sshd.pid\n"
            "PermitRootLogin prohibit-password\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
            "UsePAM no\nStrictModes no\nAllowUsers " + name + "\nLogLevel ERROR\n");
  // The host key is filed under the name that HostKeyAlias gives below, so strict checking passes
  // whatever port or alias is used.
  WriteFile(folder_ + "/known_hosts", "seix-loopback " + ReadFile(folder_ + "/host_key.pub"));
  std::string hosts;
  for (const std::string& a : aliases_) hosts += " " + a;
  WriteFile(folder_ + "/ssh_config",
            "Host" + hosts + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) + "\n  User " + name +
                "\n  IdentityFile " + folder_ + "/user_key\n  IdentitiesOnly yes\n  UserKnownHostsFile " + folder_ +
                "/known_hosts\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n  HostKeyAlias seix-loopback\n"
                "  BatchMode yes\n  LogLevel ERROR\n");
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string config = folder_ + "/sshd_config";
    const std::string log = folder_ + "/sshd.log";
    execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    why_ = "cannot fork";
    return false;
  }
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    // Checked before Accepts: if another process took the port, sshd exits, and a connection would
    // reach that process instead.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      why_ = "sshd stopped: " + ReadFile(folder_ + "/sshd.log");
      return false;
    }
    if (Accepts(port_)) {
      pid_ = pid;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // No answer after about 100 x 50 ms = 5 s. The child is ended and reaped here because pid_ was
  // never set and the destructor would not do it.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  why_ = "sshd did not listen on port " + std::to_string(port_);
  return false;
}

LoopbackSsh::~LoopbackSsh() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace seixtest
