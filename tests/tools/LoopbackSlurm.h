// A one-node Slurm cluster of the test's own: munged with a fresh random
// key, slurmctld and slurmd on free ports of 127.0.0.1, their
// configuration, state, spool and logs in a folder of the test (munged's
// socket in a folder of its own, which munged wants open to all). The
// clients (sbatch, squeue, scontrol) find it through SLURM_CONF, which the
// object sets in this process's environment while it lives. Stopped, every
// daemon waited for, with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace seixtest {

class LoopbackSlurm {
 public:
  // Starts the cluster in `folder` (which must exist). ok() false with
  // why() when it could not (Slurm's daemons must run as root to start
  // jobs).
  explicit LoopbackSlurm(const std::string& folder);
  LoopbackSlurm(const LoopbackSlurm&) = delete;
  LoopbackSlurm& operator=(const LoopbackSlurm&) = delete;
  ~LoopbackSlurm();

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

  // The state Slurm gives job `id` ("PENDING", "RUNNING", "COMPLETED",
  // "FAILED", "CANCELLED", ...), or "" when it knows no such job. For an
  // array, the states of its tasks, space-separated.
  std::string JobState(const std::string& id) const;
  // Waits until job `id` has ended (or `seconds` passed); its last state.
  std::string WaitForEnd(const std::string& id, int seconds) const;
  // The daemons' logs, for a failure message.
  std::string Logs() const;

 private:
  bool Start();
  void Stop();
  std::string folder_;
  std::string socket_folder_;  // munged's socket
  pid_t munged_ = -1;
  pid_t slurmctld_ = -1;
  pid_t slurmd_ = -1;
  bool ok_ = false;
  std::string why_;
  bool had_conf_ = false;  // SLURM_CONF as it was before, put back at the end
  std::string old_conf_;
};

}  // namespace seixtest
