// A plan's jobs run by GNU parallel on the machines of --sshlogin: one
// job a segment and one for the sound, each retried on another machine
// when it fails, each recorded in a job log. The files reach the workers
// in one of two ways:
//
//   shared     the project, its media and the plan's work folder have the
//              same paths on every worker (one file system); each worker
//              writes its segment into the work folder itself
//   transfer   parallel sends the project and its media (relative to a
//              common folder) to each worker once (--basefile), the
//              worker renders in its own folder, and the segment comes
//              back into the work folder (--return), the remote copies
//              removed after (--cleanup)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/farm/Plan.h"

namespace seix::farm {

struct ParallelOptions {
  std::vector<std::string> hosts;  // sshlogin entries; ":" is this machine
  bool transfer = false;
  std::string ssh;         // ssh command parallel uses (--ssh); empty = its default
  int32_t retries = 3;     // tries of each job, on other machines first
  int32_t jobs_per_host = 1;
  std::string joblog;      // absolute
  std::string remote_dir;  // transfer: the workers' folder; empty = seix-farm-ID in their home folder
  bool bar = false;        // parallel's progress bar on standard error
};

// The files that must travel with the project (it and every media file it
// names), relative to their common folder `root`. ToolError naming the
// item whose source cannot travel: not a file, or an absolute path, which a
// worker would look for at that same path.
struct Travel {
  std::string root;
  std::string project;  // relative to root
  std::vector<std::string> files;  // relative to root, the project among them
};
Travel FilesToTravel(const std::string& project);

// The arguments of parallel (without the program) for `plan`, reading its
// jobs from `jobs_file` (ParallelJobs).
std::vector<std::string> ParallelArguments(const Plan& plan, const ParallelOptions& options, const std::string& jobs_file,
                                           const Travel* travel);
// The jobs file: one line a job, the sound first (it is the longest).
std::string ParallelJobs(const Plan& plan);

// The files of the jobs a job log shows failed, each with its exit status
// or signal ("segment-001-....mp4 (exit status 3)"); empty when none did.
std::string FailedJobs(const std::string& joblog);

// Runs parallel in the plan's work folder; ToolError when a job still
// failed after its retries (the job log says which).
void RunWithParallel(const Plan& plan, const ParallelOptions& options);

}  // namespace seix::farm
