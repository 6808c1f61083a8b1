// A plan as a Slurm batch script: a job array of one task a job (the sound
// and each segment) and a join job that waits for the whole array
// (--dependency=afterok) and joins. Run with bash, the script submits both
// with sbatch; Slurm runs it again as each task and as the join.
//
//   bash render.sbatch            submit (prints both job ids)
//   render.sbatch task            one task, by $SLURM_ARRAY_TASK_ID
//   render.sbatch join            the join
//
// Every node needs seix, and the project, its media and the work folder at
// the same paths (a shared file system).
#pragma once

#include <cstdint>
#include <string>

#include "tools/farm/Plan.h"

namespace seix::farm {

struct SlurmOptions {
  std::string script;     // absolute path the script is written to
  std::string plan_file;  // absolute path of the plan the join reads
  std::string output;     // absolute path the join writes
  bool replace = false;   // the join may replace an existing output
  int32_t retries = 3;    // tries of a task's command before the task fails
  std::string partition;  // empty = the cluster's default
  int32_t cpus_per_task = 0;  // 0 = the cluster's default
};

std::string SlurmScript(const Plan& plan, const SlurmOptions& options);

// Tasks of the array: the sound (when there is one) is task 0.
int32_t SlurmTaskCount(const Plan& plan);

}  // namespace seix::farm
