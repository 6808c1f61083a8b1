/*
 * Hands a plan's jobs to GNU parallel, waits for it, and turns a failure into a ToolError that
 * names the files concerned. RunWithParallel writes the job table, lists the files to send along
 * when transfer is asked for, builds the argument list and spawns parallel in the plan's work
 * folder. After a failure it reads the job log back through FailedJobs. Three places depend on one
 * another and must change together: the columns ParallelJobs writes, the {1} {2} {3} in
 * ParallelArguments' command, and the " -o " that FailedJobs searches for.
 */
#include "tools/farm/ParallelRunner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "projectfile/SourceLocator.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/Session.h"

extern char** environ;

namespace seix::farm {

namespace {

namespace fs = std::filesystem;

// Each media source string of the project, with what names it.
std::vector<std::pair<std::string, std::string>> MediaSources(const AVBased::CSimpleEditTimeLine& timeline) {
  std::vector<std::pair<std::string, std::string>> sources;
  if (!timeline.replace_audio_source.empty()) sources.emplace_back("the timeline's sound", timeline.replace_audio_source);
  for (size_t i = 0; i < timeline.items.size(); ++i) {
    const auto& item = *timeline.items[i];
    const std::string who = "item " + std::to_string(i);
    // An item's own source is listed even when empty, while the optional sound and watermark
    // sources are listed only when set.
    sources.emplace_back(who, item.source);
    if (!item.replace_audio_source.empty()) sources.emplace_back(who + "'s sound", item.replace_audio_source);
    for (const auto& w : item.watermarks)
      if (!w.source.empty()) sources.emplace_back(who + "'s watermark", w.source);
  }
  return sources;
}

// Compares whole path components, so /p/ab and /p/ac share /p and not /p/a. The result is empty
// when even the first components differ.
fs::path CommonFolder(const fs::path& a, const fs::path& b) {
  fs::path common;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end() && *i == *j; ++i, ++j) common /= *i;
  return common;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
  return out;
}

}  // namespace

Travel FilesToTravel(const std::string& project) {
  const std::unique_ptr<AVBased::CSimpleEditTimeLine> model = LoadModel(nullptr, project);
  const fs::path folder = fs::path(project).parent_path();
  std::vector<fs::path> files = {fs::path(project)};
  for (const auto& [who, source] : MediaSources(*model)) {
    const AVBased::SourceLocator locator(source);
    // A source without a scheme counts as a plain file path, just like one with "file".
    if (!locator.scheme.empty() && locator.scheme != "file")
      throw ToolError(who + "'s source '" + source + "' is not a file and cannot be sent to workers; use a shared path");
    const fs::path path(locator.path);
    if (path.is_absolute())
      throw ToolError(who + "'s source '" + source +
                      "' is an absolute path, where a worker would look for it; use a shared path or a path relative to the project");
    // Normalizing takes the ".." out, so one file reached by two spellings compares equal below
    // and CommonFolder sees real folder names: ../m/v.mp4 beside /p/a/x becomes /p/m/v.mp4.
    const fs::path absolute = (folder / path).lexically_normal();
    if (!fs::is_regular_file(absolute)) throw ToolError(who + "'s source " + absolute.string() + " is not a file");
    bool known = false;
    // A file used by several items is sent once.
    for (const fs::path& f : files) known = known || f == absolute;
    if (!known) files.push_back(absolute);
  }
  // The root starts at the project's folder and only moves up. With the project /p/a/x and a
  // picture file /p/m/v.mp4 it ends at /p, so they travel as a/x and m/v.mp4, and the project's
  // relative sources still resolve on the worker.
  fs::path root = folder;
  for (const fs::path& f : files) root = CommonFolder(root, f.parent_path());
  Travel travel;
  travel.root = root.string();
  travel.project = fs::path(project).lexically_relative(root).string();
  for (const fs::path& f : files) travel.files.push_back(f.lexically_relative(root).string());
  return travel;
}

std::string ParallelJobs(const Plan& plan) {
  // Columns: the file the job writes, then the two options that make it
  // that file (the render's other options are the same for all).
  std::string jobs;
  // A row is three tab-separated columns, which --colsep splits into {1}, {2} and {3}; a column
  // more or less would shift the command's options.
  if (plan.sound) jobs += *plan.sound + "\t--range=0:end\t--no-video\n";
  for (const Segment& s : plan.segments) jobs += s.name + "\t--range=" + FormatTimeRange(s.range) + "\t--no-audio\n";
  return jobs;
}

std::vector<std::string> ParallelArguments(const Plan& plan, const ParallelOptions& o, const std::string& jobs_file,
                                           const Travel* travel) {
  // With --halt now,fail=1 parallel stops the remaining jobs as soon as one has failed, since a
  // join needs all the files anyway.
  std::vector<std::string> a = {"--sshlogin", Joined(o.hosts, ","), "--jobs", std::to_string(o.jobs_per_host),
                                "--retries", std::to_string(o.retries), "--joblog", o.joblog, "--halt", "now,fail=1",
                                "--colsep", "\t", "--tag"};
  if (!o.ssh.empty()) a.insert(a.end(), {"--ssh", o.ssh});
  if (o.bar) a.push_back("--bar");
  std::string command = ShellQuote(plan.seix) + " render ";
  if (travel != nullptr) {
    // Sent once to each worker, relative to its work folder ("/./" ends the
    // part of the path that stays behind), and removed after.
    for (const std::string& f : travel->files) a.insert(a.end(), {"--basefile", travel->root + "/./" + f});
    // One folder a plan on each worker (parallel's own "..." would be one a
    // job, without the files sent before the first).
    const std::string remote = o.remote_dir.empty() ? "seix-farm-" + plan.id.substr(0, 8) : o.remote_dir;
    a.insert(a.end(), {"--workdir", remote, "--return", "{1}", "--cleanup"});
    // Relative, because the worker's copy lies under its work folder and not at this machine's
    // path.
    command += ShellQuote(travel->project);
  } else {
    // The same folder on every worker: the work folder, shared.
    a.insert(a.end(), {"--workdir", "."});
    command += ShellQuote(plan.project);
  }
  // The placeholders stay out of ShellQuote, as parallel fills them in itself. {1} is a bare file
  // name, so in both modes the job writes into the folder given by --workdir.
  command += " {2} {3} -o {1}";
  if (!plan.format.empty()) command += " -f " + ShellQuote(plan.format);
  for (const std::string& r : plan.render_options) command += " " + ShellQuote(r);
  a.push_back(command);
  a.insert(a.end(), {"::::", jobs_file});
  return a;
}

void RunWithParallel(const Plan& plan, const ParallelOptions& options) {
  // The plan's id in the name keeps plans that share a work folder from overwriting each other's
  // job table.
  const std::string jobs_file = plan.PathOf("jobs-" + plan.id + ".tsv");
  {
    // The block ends the stream's life, so the rows are flushed and the file closed before
    // parallel opens it.
    std::ofstream jobs(jobs_file, std::ios::binary | std::ios::trunc);
    jobs << ParallelJobs(plan);
    if (!jobs) throw ToolError("cannot write " + jobs_file);
  }
  std::optional<Travel> travel;
  if (options.transfer) travel = FilesToTravel(plan.project);
  // A null travel selects the shared-folder mode.
  std::vector<std::string> arguments = ParallelArguments(plan, options, jobs_file, travel ? &*travel : nullptr);
  arguments.insert(arguments.begin(), "parallel");
  // These pointers lead into the strings of `arguments`, which must not change or go away before
  // posix_spawnp returns.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // parallel runs in the work folder: shared workers write there, returned
  // segments land there. (The host's threads keep this process's folder.)
  posix_spawn_file_actions_addchdir_np(&actions, plan.work.c_str());
  pid_t pid = 0;
  // The error comes back as the return value and not in errno, hence strerror(rc) below.
  const int rc = posix_spawnp(&pid, "parallel", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw ToolError(std::string("cannot run GNU parallel (Debian package parallel): ") + std::strerror(rc));
  int status = 0;
  // A signal that interrupts the wait does not mean parallel has ended, so the wait is taken up
  // again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::remove(jobs_file.c_str());
  // Tested first, because WEXITSTATUS has a meaning only for a process that exited by itself.
  if (WIFSIGNALED(status)) throw ToolError("GNU parallel was stopped by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0) {
    // parallel can fail without a failed job in the log, for example when it rejects an argument;
    // then its own exit status is reported.
    const std::string failed = FailedJobs(options.joblog);
    throw ToolError((failed.empty() ? "GNU parallel failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                    : "failed after " + std::to_string(options.retries) + " tries: " + failed) +
                    "; the job log is " + options.joblog);
  }
}

// A log that cannot be opened yields no rows and so an empty result, the same as a log without
// failures.
std::string FailedJobs(const std::string& joblog) {
  // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command, tab-separated.
  std::ifstream in(joblog);
  std::string line;
  std::string failed;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t at = 0;
    // Splits off the first eight columns only; what remains from `at` is the command, which may
    // hold tabs of its own.
    for (size_t tab; f.size() < 8 && (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) f.push_back(line.substr(at, tab - at));
    if (f.size() < 8) continue;
    const std::string command = line.substr(at);
    // The signal is judged apart from the exit status, so a killed job counts as failed even if
    // its status column reads 0.
    const bool signalled = f[7] != "0";
    if (f[6] == "0" && !signalled) continue;
    // The job's file follows its "-o".
    const size_t o = command.find(" -o ");
    // Takes the word after "-o": "render p --no-audio -o segment-001-x.mp4 -f mp4" gives
    // segment-001-x.mp4. With no space after it the count is huge and substr stops at the end of
    // the text.
    const std::string name = o == std::string::npos ? command : command.substr(o + 4, command.find(' ', o + 4) - o - 4);
    failed += (failed.empty() ? "" : ", ") + name +
              (signalled ? " (signal " + f[7] + ")" : " (exit status " + f[6] + ")");
  }
  return failed;
}

}  // namespace seix::farm
