/*
 * Runs munged, slurmctld and slurmd as child processes and asks them about jobs through Slurm's
 * own command line clients. The constructor checks root and the installed programs, then tries
 * Start up to three times, with Stop clearing up after each failed attempt. Start brings the
 * daemons up in the order they depend on each other and waits for each before going on. The three
 * pids, the socket folder and SLURM_CONF are the state that Start sets and that Stop and the
 * destructor undo.
 */
#include "tests/tools/LoopbackSlurm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/tools/LoopbackPort.h"
#include "tests/tools/ToolHarness.h"

namespace seixtest {

namespace {

using Clock = std::chrono::steady_clock;

// Runs a daemon in the foreground, what it prints going to `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = fork();
  // The parent gets the child's pid, or -1 when fork failed; Running and End both take -1 as no
  // daemon.
  if (pid != 0) return pid;
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which live until execv replaces the process.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
  // the test process.
  _exit(127);
}

// waitpid gives 0 only while the child lives. Once it has ended, this call reaps it, and a later
// waitpid in End returns -1, which ends the loop there at once.
bool Running(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

// SIGTERM, then SIGKILL when the daemon has not gone after 10 s.
void End(pid_t* pid) {
  // Makes End harmless for a daemon that never started or was already ended, so Stop may run after
  // a partial Start and again in the destructor.
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  while (waitpid(*pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(*pid, SIGKILL);
      waitpid(*pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *pid = -1;
}

// True when no task of the job is still waiting or running: "COMPLETED FAILED" has ended,
// "COMPLETED RUNNING" has not. An empty state counts as not ended, so WaitForEnd keeps asking
// until its time is up.
bool Ended(const std::string& state) {
  if (state.empty()) return false;
  std::istringstream in(state);
  std::string s;
  while (in >> s)
    if (s == "PENDING" || s == "RUNNING" || s == "CONFIGURING" || s == "COMPLETING" || s == "SUSPENDED") return false;
  return true;
}

}  // namespace

LoopbackSlurm::LoopbackSlurm(const std::string& folder) : folder_(folder) {
  const char* conf = std::getenv("SLURM_CONF");
  had_conf_ = conf != nullptr;
  // Copied, because the setenv in Start may invalidate the pointer getenv gave.
  if (had_conf_) old_conf_ = conf;
  if (geteuid() != 0) {
    why_ = "slurmd starts jobs as their user and runs only as root";
    return;
  }
  for (const char* tool : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/bin/sbatch"}) {
    if (access(tool, X_OK) != 0) {
      why_ = std::string("no ") + tool + " (Debian packages slurm-wlm and munge)";
      return;
    }
  }
  // Each attempt picks new ports, since a port FreePort found can be taken before the daemon binds
  // it. Stop runs before the next attempt, so no daemon of the failed one lives on.
  for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
    ok_ = Start();
    if (!ok_) Stop();
  }
}

LoopbackSlurm::~LoopbackSlurm() {
  Stop();
  // A variable that was not set before is removed, not left empty.
  if (had_conf_) setenv("SLURM_CONF", old_conf_.c_str(), 1);
  else unsetenv("SLURM_CONF");
}

bool LoopbackSlurm::Start() {
  const std::string& f = folder_;
  Shell("rm -rf " + Q(f + "/state") + " && mkdir -p " + Q(f + "/state"));
  // A key of this cluster alone; munged wants it readable by its owner only.
  const std::string key = f + "/munge.key";
  if (Shell("rm -f " + Q(key) + " && head -c 1024 /dev/urandom > " + Q(key) + " && chmod 400 " + Q(key)).status != 0) {
    why_ = "cannot make a munge key";
    return false;
  }
  // Sockets want a short path (108 bytes), and munged wants every folder
  // above its own open to all: the test's folder is neither, so they get a
  // folder of their own in /tmp.
  char socket_folder[] = "/tmp/seix-slurm.XXXXXX";
  // mkdtemp makes the folder with mode 0700, hence the chmod.
  if (mkdtemp(socket_folder) == nullptr || chmod(socket_folder, 0755) != 0) {
    why_ = "cannot make a folder for the daemons' sockets";
    return false;
  }
  // Kept in the member so that Stop removes the folder, even when a later step fails.
  socket_folder_ = socket_folder;
  const std::string socket = socket_folder_ + "/munge";
  const std::string spool = socket_folder_ + "/spool";
  mkdir(spool.c_str(), 0755);
  munged_ = Spawn({"/usr/sbin/munged", "--foreground", "--key-file=" + key, "--socket=" + socket,
                   "--pid-file=" + f + "/munged.pid", "--log-file=" + f + "/munged.log", "--seed-file=" + f + "/munge.seed"},
                  f + "/munged.out");
  // Waits up to 200 x 20 ms = 4 s for the socket, and gives up early when munged has exited.
  for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0 && Running(munged_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (access(socket.c_str(), F_OK) != 0) {
    why_ = "munged did not start: " + ReadFile(f + "/munged.out");
    return false;
  }

  const int controller_port = FreePort();
  // FreePort releases its port before returning, so a second call may give the same number; the
  // two daemons need different ones.
  int node_port = FreePort();
  while (node_port == controller_port) node_port = FreePort();
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const std::string conf = f + "/slurm.conf";
  WriteFile(conf, "ClusterName=seixtest\n"
                  "SlurmctldHost=localhost(127.0.0.1)\n"
                  "SlurmctldPort=" + std::to_string(controller_port) + "\n"
                  "SlurmdPort=" + std::to_string(node_port) + "\n"
                  "SlurmUser=root\n"
                  "AuthType=auth/munge\nCredType=cred/munge\n"
                  "AuthInfo=socket=" + socket + "\n"
                  "StateSaveLocation=" + f + "/state\n"
                  "SlurmdSpoolDir=" + spool + "\n"
                  "SlurmctldPidFile=" + f + "/slurmctld.pid\n"
                  "SlurmdPidFile=" + f + "/slurmd.pid\n"
                  "SlurmctldLogFile=" + f + "/slurmctld.log\n"
                  "SlurmdLogFile=" + f + "/slurmd.log\n"
                  // No cgroups: processes tracked by their parent, tasks not bound.
                  "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                  "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                  "MpiDefault=none\nSelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
                  "ReturnToService=2\nMinJobAge=600\n"
                  "NodeName=localhost NodeAddr=127.0.0.1 CPUs=" + std::to_string(cores) + " State=UNKNOWN\n"
                  "PartitionName=seix Nodes=localhost Default=YES MaxTime=INFINITE State=UP\n");
  // Set before the daemons are spawned and before sinfo runs, since child processes inherit the
  // environment as it is at the fork.
  setenv("SLURM_CONF", conf.c_str(), 1);
  slurmctld_ = Spawn({"/usr/sbin/slurmctld", "-D", "-i", "-f", conf}, f + "/slurmctld.out");
  // Up to 250 x 20 ms = 5 s, cut short when slurmctld exits.
  for (int i = 0; i < 250 && !Accepts(controller_port) && Running(slurmctld_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!Accepts(controller_port)) {
    why_ = "slurmctld did not listen on port " + std::to_string(controller_port) + ": " + ReadFile(f + "/slurmctld.log");
    return false;
  }
  slurmd_ = Spawn({"/usr/sbin/slurmd", "-D", "-f", conf, "-N", "localhost"}, f + "/slurmd.out");
  // The node is ready once the controller has it idle.
  for (int i = 0; i < 150 && Running(slurmd_); ++i) {
    const Result r = Shell("sinfo -h -N -o %t");
    // rfind with position 0 is a prefix test, so "idle" followed by a newline or a suffix passes
    // too.
    if (r.status == 0 && r.out.rfind("idle", 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  why_ = "the node did not come up: " + Logs();
  return false;
}

// Ends the daemons in the reverse order of their start, so munged outlives the two that
// authenticate through it. The socket folder goes last, when nothing uses it.
void LoopbackSlurm::Stop() {
  End(&slurmd_);
  End(&slurmctld_);
  End(&munged_);
  if (!socket_folder_.empty()) Shell("rm -rf " + Q(socket_folder_));
  socket_folder_.clear();
  ok_ = false;
}

std::string LoopbackSlurm::JobState(const std::string& id) const {
  // -r gives each array task a line of its own, and -t all includes finished jobs. Those stay
  // visible because MinJobAge=600 in the configuration makes the controller remember them for that
  // many seconds.
  const Result r = Shell("squeue -h -r -t all -j " + Q(id) + " -o %T 2>/dev/null");
  if (r.status != 0) return "";
  std::string states;
  std::istringstream in(r.out);
  std::string s;
  while (in >> s) states += (states.empty() ? "" : " ") + s;
  return states;
}

// On a timeout the result is the last state seen, which can be an unfinished one or "", so callers
// must check it.
std::string LoopbackSlurm::WaitForEnd(const std::string& id, int seconds) const {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
  std::string state = JobState(id);
  while (!Ended(state) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state = JobState(id);
  }
  return state;
}

std::string LoopbackSlurm::Logs() const {
  std::string text;
  for (const char* name : {"slurmctld.log", "slurmd.log", "munged.out"}) {
    const std::string log = ReadFile(folder_ + "/" + name);
    // Only the last 4000 bytes of each log are kept, where the reason for a failure is likely to
    // be.
    text += std::string("\n--- ") + name + "\n" + (log.size() > 4000 ? log.substr(log.size() - 4000) : log);
  }
  return text;
}

}  // namespace seixtest
