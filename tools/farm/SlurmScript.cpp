/*
 * Builds the text of one bash script that plays three parts, chosen by its first argument: submit,
 * task or join. The plan's sound and segments first become quoted command lines, and a command's
 * position in that list is both its Slurm array index and the case label that selects it.
 * Submitting queues the array before the join, since the join's dependency needs the array's job
 * id. Nothing is written or run here; the caller gets the text.
 */
#include "tools/farm/SlurmScript.h"

#include <vector>

namespace seix::farm {

// Must count as SlurmScript fills its list: 12 segments and a sound make 13 tasks, indices 0 to
// 12.
int32_t SlurmTaskCount(const Plan& plan) { return static_cast<int32_t>(plan.segments.size()) + (plan.sound ? 1 : 0); }

std::string SlurmScript(const Plan& plan, const SlurmOptions& o) {
  std::vector<std::string> tasks;
  // The sound goes in first, so segment k is task k + 1 with a sound and task k without.
  if (plan.sound) tasks.push_back(ShellLine(plan.seix, plan.SoundArguments(plan.project, plan.PathOf(*plan.sound))));
  for (const Segment& s : plan.segments) tasks.push_back(ShellLine(plan.seix, plan.SegmentArguments(s, plan.project, plan.PathOf(s.name))));
  const std::string last = std::to_string(tasks.size() - 1);
  const std::string job = "seix-" + plan.id.substr(0, 8);
  std::string sbatch_options;
  if (!o.partition.empty()) sbatch_options += " --partition=" + ShellQuote(o.partition);
  if (o.cpus_per_task > 0) sbatch_options += " --cpus-per-task=" + std::to_string(o.cpus_per_task);

  std::string s;
  s += "#!/bin/bash\n";
  s += "# seix render of " + plan.project + "\n";
  s += "# in " + std::to_string(plan.segments.size()) + " segments" + (plan.sound ? " and the sound" : "") +
       " on Slurm, joined into " + o.output + ".\n";
  s += "#\n";
  s += "#   bash " + o.script + "      submits the job array and the join (which waits for all of it)\n";
  s += "#\n";
  s += "# Every node needs " + plan.seix + ", and the project, its media and\n";
  s += "# " + plan.work + " at the same paths. Task logs: " + plan.work + "/" + job + "-TASK.log\n";
  s += "set -euo pipefail\n";
  s += "script=$(readlink -f \"${BASH_SOURCE[0]}\")\n";
  s += "case \"${1:-submit}\" in\n";
  s += "submit)\n";
  s += "  array=$(sbatch --parsable --job-name=" + job + " --array=0-" + last + sbatch_options + " --output=" +
       ShellQuote(plan.work + "/" + job + "-%a.log") + " \"$script\" task)\n";
  // With --parsable, sbatch may print the id as id;cluster; the dependency needs the bare id.
  s += "  array=${array%%;*}\n";
  // After a failed task afterok can no longer be met; kill-on-invalid-dep then removes the join
  // instead of leaving it queued.
  s += "  join=$(sbatch --parsable --job-name=" + job + "-join --dependency=afterok:\"$array\" --kill-on-invalid-dep=yes" +
       sbatch_options + " --output=" + ShellQuote(plan.work + "/" + job + "-join.log") + " \"$script\" join)\n";
  s += "  echo \"seix: submitted job array $array (" + std::to_string(tasks.size()) + " tasks) and the join ${join%%;*}\"\n";
  s += "  ;;\n";
  s += "task)\n";
  s += "  case \"${SLURM_ARRAY_TASK_ID:-}\" in\n";
  for (size_t i = 0; i < tasks.size(); ++i) s += "  " + std::to_string(i) + ") command=(" + tasks[i] + ") ;;\n";
  s += "  *) echo \"seix: no task '${SLURM_ARRAY_TASK_ID:-}' in this plan\" >&2; exit 2 ;;\n";
  s += "  esac\n";
  s += "  for try in $(seq 1 " + std::to_string(o.retries) + "); do\n";
  // A failure on the left of && does not trip set -e, so the loop reaches the next try.
  s += "    \"${command[@]}\" && exit 0\n";
  s += "    echo \"seix: task $SLURM_ARRAY_TASK_ID failed (try $try of " + std::to_string(o.retries) + ")\" >&2\n";
  s += "  done\n";
  s += "  exit 1\n";
  s += "  ;;\n";
  s += "join)\n";
  std::vector<std::string> join = {"join", o.plan_file, "-o", o.output};
  if (o.replace) join.push_back("-y");
  s += "  exec " + ShellLine(plan.seix, join) + "\n";
  s += "  ;;\n";
  s += "*) echo \"usage: $script [submit|task|join]\" >&2; exit 2 ;;\n";
  s += "esac\n";
  return s;
}

}  // namespace seix::farm
