/*
 * Turns command lines into a plan of timeline segments, and joins what the workers made of it.
 * Planning and the farm render both go through ReadPlanInputs, which builds a request from the
 * arguments and the opened project, and MakePlanIn, which makes the plan and its work folder; a
 * join starts from a saved plan instead. ReadPlanInputs enters the project's folder, so a path
 * typed relative to the caller's folder has to be made absolute before that. Bad arguments leave
 * as UsageError, failed work as ToolError, and a command that returns at all returns 0.
 */
#include "tools/farm/FarmCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include "tools/farm/Join.h"
#include "tools/farm/ParallelRunner.h"
#include "tools/farm/Plan.h"
#include "tools/farm/SlurmScript.h"
#include "tools/seix/Commands.h"
#include "tools/seix/Container.h"
#include "tools/seix/MovieFacts.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/TimeText.h"

namespace seix {

namespace fs = std::filesystem;

namespace {

// Options of seix render that every worker's render gets as given.
const std::set<std::string>& ForwardedOptions() {
  // Used from two sides: ReadPlanInputs copies the given values into the workers' options, and
  // PlanCommand borrows the definitions so that plan accepts them. An option whose value is a path
  // does not belong here, because values are passed on as typed; --module is handled apart for
  // that reason.
  static const std::set<std::string> names = {"vcodec", "acodec",   "crf",      "preset", "video-bitrate",
                                              "audio-bitrate", "pix-fmt", "size", "fps", "rate",
                                              "channels", "queue", "host-options"};
  return names;
}

// Takes the definitions from render's own table, so spelling and help text cannot drift apart
// between the two commands. The result follows the table's order, and a name that render does not
// define is left out without an error.
std::vector<OptionDef> RenderOptionsNamed(const std::set<std::string>& names) {
  std::vector<OptionDef> picked;
  for (const OptionDef& o : RenderCommand().def.options)
    if (names.count(o.name) != 0) picked.push_back(o);
  return picked;
}

// Shared by PlanCommand and RenderFarmOptions; the latter looks for the entry called "segments" by
// name to give it another help text, so renaming it here needs a change there. In these tables 0
// stands for no short letter and a null third field for an option without a value.
std::vector<OptionDef> SegmentingOptions() {
  return {
      {"segments", 0, "N", "cut the timeline into N segments of about equal length"},
      {"segment-length", 0, "TIME", "cut it into segments of about TIME each (e.g. 30s, 1:00)"},
      {"work", 0, "DIR", "folder the workers write the segments and the sound to"},
      {"seix", 0, "PATH", "the seix program on the workers (default: this one's path)"},
  };
}

// Reads the link Linux keeps to the running program. Where that fails, the bare name is left, to
// be found by whoever runs it.
std::string SelfPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("seix") : self.string();
}

// stat follows links, so a link to nothing counts as absent, and so does a path that cannot be
// looked up. A folder counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The extension without its dot: "film.tar.gz" gives "gz". "film" and "film." give an empty
// string, and so does ".mp4", which std::filesystem takes as a name without extension.
std::string ExtensionOf(const std::string& path) {
  const fs::path p(path);
  const std::string ext = p.extension().string();
  return ext.size() > 1 ? ext.substr(1) : "";
}

// The output's container can hold that kind of stream.
bool Holds(const Container& c, AVMediaType kind) {
  // A codec named in the container's own entry settles it; otherwise the muxer's default codec
  // decides. A format libavformat does not know holds nothing, and a kind other than video is
  // treated as sound.
  if (!(kind == AVMEDIA_TYPE_VIDEO ? c.video_codec : c.audio_codec).empty()) return true;
  const AVOutputFormat* of = av_guess_format(c.format.c_str(), nullptr, nullptr);
  return of != nullptr && (kind == AVMEDIA_TYPE_VIDEO ? of->video_codec : of->audio_codec) != AV_CODEC_ID_NONE;
}

struct PlanInputs {
  farm::PlanRequest request;
  // True when --work was not given. MakePlanIn then names the folder itself, and RenderOnFarm
  // deletes it whole after a successful join, so this must stay false for a folder the user chose.
  bool default_work = false;
};

// Everything a plan needs from the command line and the opened project.
// Paths on the command line are made absolute before the project's folder
// is entered.
PlanInputs ReadPlanInputs(const Args& args, const char* command, int32_t default_segments) {
  PlanInputs in;
  farm::PlanRequest& r = in.request;
  r.project = AbsolutePath(TakeProject(args, command));
  if (args.Has("output")) {
    if (args.Get("output") == "-") throw UsageError{"a farm's output is a file, not standard output"};
    r.output = AbsolutePath(args.Get("output"));
  }
  r.format = args.Get("format");
  // Without -o a made-up name stands in, so that a container is still chosen and can be checked.
  const Container container = ChooseContainer(r.format, r.output ? *r.output : std::string("out.mp4"));
  // The null muxer is refused by name because it writes no file that could be joined later.
  if (container.format == "null" || !Holds(container, AVMEDIA_TYPE_VIDEO))
    throw UsageError{"a farm joins pictures: " + container.format + " holds none"};
  r.extension = r.output ? ExtensionOf(*r.output) : std::string("mp4");
  // An output such as "film" has no extension; its segments get the muxer's name instead.
  if (r.extension.empty()) r.extension = container.format;
  r.work = args.Has("work") ? AbsolutePath(args.Get("work")) : "";
  in.default_work = !args.Has("work");
  // Passed on as typed, not made absolute, since it names a program on the workers and not on this
  // machine.
  r.seix = args.Has("seix") ? args.Get("seix") : SelfPath();
  // Equal answers mean both options or neither. Both is an error; neither is accepted when the
  // caller brings a default above 0. RunPlan passes 0 and so insists on one, while RenderOnFarm
  // passes a count worked out from its job slots.
  if (args.Has("segments") == args.Has("segment-length")) {
    if (args.Has("segments") || default_segments <= 0)
      throw UsageError{std::string("seix ") + command + " wants one of --segments N and --segment-length TIME"};
    r.segments = default_segments;
  } else if (args.Has("segments")) {
    const long long n = args.GetInt("segments", 0);
    if (n < 1 || n > 100000) throw UsageError{"--segments wants 1..100000"};
    r.segments = static_cast<int32_t>(n);
  } else {
    const std::optional<int32_t> ms = ParseTimeMs(args.Get("segment-length"));
    if (!ms || *ms <= 0) throw UsageError{"--segment-length wants a time above 0 (" + std::string(kTimeForms) + ")"};
    r.segment_length_ms = *ms;
  }
  // The set is sorted, so options of different names end up in the same order however they were
  // typed. Name and value travel as one word, e.g. "--crf=20".
  for (const std::string& name : ForwardedOptions()) {
    for (const std::string& value : args.All(name)) r.render_options.push_back("--" + name + "=" + value);
  }
  if (args.Has("module")) r.render_options.push_back("--module=" + AbsolutePath(args.Get("module")));

  // The session is made while the caller's folder is still current; the project's folder is
  // entered after it and before the project is opened.
  Session session = MakeSession(args);
  EnterProjectFolder(r.project);
  AVBased::HostPtr<AVBased::IAVImporter> importer = session.OpenProject(r.project);
  const MovieFacts movie = DescribeOpened(*importer);
  if (!movie.video) throw ToolError("the movie has no pictures to cut into segments; render it in one pass");
  // The frame grid the segments are cut on. --fps replaces the movie's own rate here because it is
  // also forwarded to the workers, and the grid has to match the pictures they render.
  AVRational rate{static_cast<int>(movie.rate), static_cast<int>(movie.scale)};
  if (args.Has("fps") && (av_parse_video_rate(&rate, args.Get("fps").c_str()) < 0 || rate.num <= 0))
    throw UsageError{"--fps wants a rate such as 25 or 30000/1001, not '" + args.Get("fps") + "'"};
  if (rate.num <= 0 || rate.den <= 0) throw ToolError("the movie has no frame rate to cut on");
  // Brings the rate to lowest terms, so 25025/1001 becomes 25/1 and equal rates give the same
  // pair. Terms above 1 << 30 would be approximated to fit.
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
  r.rate = SlotRate{rate.num, rate.den};
  // Rounded to the nearest millisecond: 12.3456 s becomes 12346.
  r.duration_ms = static_cast<int64_t>(std::llround(movie.duration_seconds * 1000.0));
  // Sound is asked for when the movie has it, --no-audio is not given and the container can carry
  // it; otherwise the farm goes on with pictures alone.
  r.sound = movie.audio && !args.Has("no-audio") && Holds(container, AVMEDIA_TYPE_AUDIO);
  return in;
}

// The default folder's name contains the start of the plan's id, so it can be set only after
// MakePlan: an id beginning 0123456789 gives "seix-farm-01234567". A folder that already exists is
// no error, so a plan with the same id and place uses it again.
farm::Plan MakePlanIn(const PlanInputs& in, const std::string& default_folder) {
  farm::Plan plan = farm::MakePlan(in.request);
  if (in.default_work) plan.work = default_folder + "/seix-farm-" + plan.id.substr(0, 8);
  std::error_code error;
  fs::create_directories(plan.work, error);
  if (error) throw ToolError("cannot make the work folder " + plan.work + ": " + error.message());
  return plan;
}

// Writes beside the target and renames, so a reader finds either the old file or the complete new
// one. The process id in the name keeps two runs from writing into the same temporary file.
void WriteFileOrFail(const std::string& path, const std::string& text, bool executable) {
  const std::string temporary = path + ".part-" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed by hand so that a write error that shows up at the last flush, such as a full disk,
    // is caught by the test below; the destructor would drop it.
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      throw ToolError("cannot write " + path);
    }
  }
  // The mode is set before the rename, so the script never appears under its final name without
  // being executable for want of this step.
  if (executable) chmod(temporary.c_str(), 0755);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw ToolError("cannot write " + path);
  }
}

int RunPlan(const Args& args) {
  std::string script;
  if (args.Has("slurm")) {
    // Resolved and tested before ReadPlanInputs, which changes the current folder and would give a
    // relative path another meaning.
    script = AbsolutePath(args.Get("slurm"));
    if (Exists(script) && !args.Has("yes")) throw UsageError{script + " exists; give -y to replace it"};
  }
  const PlanInputs in = ReadPlanInputs(args, "plan", 0);
  // Where a default work folder goes: beside the output, or without -o in the current folder,
  // which by now is the one ReadPlanInputs entered.
  const std::string folder = in.request.output ? FolderOf(*in.request.output) : fs::current_path().string();
  const farm::Plan plan = MakePlanIn(in, folder);
  const std::string json = farm::ToJson(plan);
  if (!script.empty()) {
    if (!plan.output) throw UsageError{"--slurm needs -o OUT: the join job writes it"};
    if (Exists(*plan.output) && !args.Has("yes")) throw UsageError{*plan.output + " exists; give -y to let the join replace it"};
    farm::SlurmOptions o;
    o.script = script;
    o.plan_file = plan.PathOf("plan-" + plan.id + ".json");
    o.output = *plan.output;
    o.replace = args.Has("yes");
    o.retries = static_cast<int32_t>(args.GetInt("retries", 3));
    if (o.retries < 1 || o.retries > 100) throw UsageError{"--retries wants 1..100"};
    o.partition = args.Get("partition");
    o.cpus_per_task = static_cast<int32_t>(args.GetInt("cpus-per-task", 0));
    if (o.cpus_per_task < 0) throw UsageError{"--cpus-per-task wants a count"};
    // The plan goes first, because the script refers to it by name; if this write fails, no script
    // is left pointing at a plan that was not written.
    WriteFileOrFail(o.plan_file, json, false);
    WriteFileOrFail(script, farm::SlurmScript(plan, o), true);
    std::fprintf(stderr, "seix plan: wrote %s (%d tasks) and %s; submit with: bash %s\n", script.c_str(),
                 farm::SlurmTaskCount(plan), o.plan_file.c_str(), script.c_str());
  }
  // The plan is printed with or without --slurm. Messages go to stderr, so redirected output holds
  // nothing but JSON.
  std::fputs(json.c_str(), stdout);
  return 0;
}

int RunJoin(const Args& args) {
  if (args.positional.size() != 1) throw UsageError{"seix join wants one plan file (see seix join --help)"};
  // "-" is handed over untouched, as making it absolute would turn it into a file name.
  const farm::Plan plan = farm::ReadPlanFile(args.positional[0] == "-" ? "-" : AbsolutePath(args.positional[0]));
  // -o wins over the output stored in the plan; with neither, the string is empty and refused
  // next.
  std::string output = args.Has("output") ? AbsolutePath(args.Get("output")) : plan.output.value_or("");
  if (output.empty()) throw UsageError{"seix join needs -o OUT (the plan names none)"};
  if (output == "-") throw UsageError{"the join writes a file, not standard output"};
  if (Exists(output) && !args.Has("yes")) throw UsageError{output + " exists; give -y to replace it"};
  // An empty --format makes the joiner fall back to the plan's format.
  const farm::JoinResult r = farm::Join(plan, output, args.Get("format"));
  if (!args.Has("quiet")) {
    // The temporary string behind the sound text lives until the end of this whole statement, so
    // its pointer holds during the call; it could not be kept in a variable beforehand.
    std::fprintf(stderr, "seix join: wrote %s, %lld frames from %zu segments%s (%s)\n", output.c_str(),
                 static_cast<long long>(r.frames), plan.segments.size(),
                 plan.sound ? (", " + std::to_string(r.sound_packets) + " sound packets").c_str() : "", r.format.c_str());
  }
  return 0;
}

// Empty parts are dropped: "a,,b," gives a and b, and an empty text gives no parts, which
// RenderOnFarm refuses. Spaces are kept. The loop may run with `at` equal to the size, after a
// trailing comma, which find and substr both accept.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return parts;
}

}  // namespace

namespace farm {

// Also the list WantsFarm refuses without --farm, so an option added here is covered there too.
// One that a plain render should accept must not be added.
std::vector<OptionDef> RenderFarmOptions() {
  std::vector<OptionDef> options = {
      {"farm", 0, "ENGINE", "render in segments on other machines: 'parallel' (GNU parallel over ssh)"},
      {"hosts", 0, "H1,H2,...", "with --farm parallel: the workers, as parallel's --sshlogin takes them (':' is this machine)"},
      {"shared", 0, nullptr, "the project, its media and the work folder have the same paths on every worker"},
      {"transfer", 0, nullptr, "parallel sends the project and its media to each worker and fetches the segments back"},
      {"ssh", 0, "COMMAND", "ssh command parallel uses (e.g. 'ssh -F farm.config')"},
      {"retries", 0, "N", "tries of a failing job, on other workers first (default 3)"},
      {"jobs-per-host", 0, "N", "jobs each worker runs at once (default 1)"},
      {"joblog", 0, "FILE", "parallel's job log (default: in the work folder)"},
      {"remote-dir", 0, "DIR", "with --transfer: the folder on each worker (default: seix-farm-ID in its home folder)"},
  };
  for (const OptionDef& o : SegmentingOptions()) {
    // Same option, other text: a farm render has a default count, while plan demands a choice.
    if (std::string(o.name) == "segments") {
      options.push_back({"segments", 0, "N", "with --farm: N segments (default: three a job slot)"});
    } else {
      options.push_back(o);
    }
  }
  return options;
}

// Returns true before the loop when --farm is given, so the loop meets the options just when they
// have no farm to belong to.
bool WantsFarm(const Args& args) {
  if (args.Has("farm")) return true;
  for (const OptionDef& o : RenderFarmOptions())
    if (args.Has(o.name)) throw UsageError{std::string("--") + o.name + " is for --farm parallel"};
  return false;
}

// Checks the arguments first, then plans, runs the jobs, joins and cleans up. Checks that need
// nothing but the arguments stand above ReadPlanInputs, so a typing error is reported before the
// project is opened or a folder made.
int RenderOnFarm(const Args& args) {
  if (args.Get("farm") != "parallel") throw UsageError{"--farm knows 'parallel', not '" + args.Get("farm") + "'"};
  if (!args.Has("output")) throw UsageError{"--farm needs -o OUT"};
  if (args.Has("range")) throw UsageError{"--farm renders the whole timeline; --range is for one segment"};
  if (args.Has("no-video")) throw UsageError{"--farm cuts pictures; without them render in one pass"};
  const std::vector<std::string> hosts = SplitList(args.Get("hosts"));
  if (hosts.empty()) throw UsageError{"--farm parallel needs --hosts H1,H2,... (':' is this machine)"};
  bool all_local = true;
  // When each host is ":", the files are already in place and no way of sharing need be named. A
  // mix such as "a,:" still has to choose one.
  for (const std::string& h : hosts) all_local = all_local && h == ":";
  if (args.Has("shared") && args.Has("transfer")) throw UsageError{"--shared and --transfer exclude each other"};
  if (!all_local && !args.Has("shared") && !args.Has("transfer"))
    throw UsageError{"say how the files reach the workers: --shared (same paths on every worker) or --transfer "
                     "(parallel sends the project and its media)"};

  ParallelOptions o;
  o.hosts = hosts;
  o.transfer = args.Has("transfer");
  o.ssh = args.Get("ssh");
  o.retries = static_cast<int32_t>(args.GetInt("retries", 3));
  if (o.retries < 1 || o.retries > 100) throw UsageError{"--retries wants 1..100"};
  o.jobs_per_host = static_cast<int32_t>(args.GetInt("jobs-per-host", 1));
  if (o.jobs_per_host < 1 || o.jobs_per_host > 256) throw UsageError{"--jobs-per-host wants 1..256"};
  o.remote_dir = args.Get("remote-dir");
  o.bar = isatty(STDERR_FILENO) && !args.Has("no-progress");
  // Made absolute here because ReadPlanInputs changes the current folder.
  const std::string joblog = args.Has("joblog") ? AbsolutePath(args.Get("joblog")) : "";

  // Three segments a job slot: two hosts with two jobs each give 3 * 2 * 2 = 12. Used when neither
  // --segments nor --segment-length is given.
  const PlanInputs in = ReadPlanInputs(args, "render", 3 * static_cast<int32_t>(hosts.size()) * o.jobs_per_host);
  const std::string output = *in.request.output;
  if (o.transfer) FilesToTravel(in.request.project);  // refuses what cannot travel before anything is made
  const farm::Plan plan = MakePlanIn(in, FolderOf(output));
  // By default the log lies in the work folder and disappears with it if that folder is removed
  // after success; --joblog puts it where it stays.
  o.joblog = joblog.empty() ? plan.PathOf("jobs-" + plan.id + ".log") : joblog;
  std::fprintf(stderr, "seix render: %zu segments%s on %zu worker(s) through GNU parallel, in %s\n", plan.segments.size(),
               plan.sound ? " and the sound" : "", hosts.size(), plan.work.c_str());
  try {
    RunWithParallel(plan, o);
    const JoinResult r = Join(plan, output, plan.format);
    if (!args.Has("quiet")) {
      std::fprintf(stderr, "seix render: wrote %s, %lld frames from %zu segments (%s)\n", output.c_str(),
                   static_cast<long long>(r.frames), plan.segments.size(), r.format.c_str());
    }
  } catch (const ToolError& e) {
    // Adds the folder to the message and keeps the exit code. The clean-up below is skipped on
    // this path, so finished segments remain.
    throw ToolError(std::string(e.what()) + "; the segments made so far are in " + plan.work, e.exit_code());
  }
  // Errors of the clean-up are dropped, since the output is already complete by then.
  std::error_code ignored;
  if (in.default_work) {
    fs::remove_all(plan.work, ignored);
  } else {
    // A worker killed mid-job leaves its temporary file; the job was run again.
    for (const fs::directory_entry& e : fs::directory_iterator(plan.work, ignored)) {
      // In a folder the user chose, a file goes only if its name starts with a dot and holds both
      // this plan's id and ".part-". Finished segments and the files of other plans stay.
      const std::string name = e.path().filename().string();
      if (name.size() > 1 && name[0] == '.' && name.find(plan.id) != std::string::npos && name.find(".part-") != std::string::npos)
        fs::remove(e.path(), ignored);
    }
  }
  return 0;
}

}  // namespace farm

Command PlanCommand() {
  std::vector<OptionDef> options = {
      {"output", 'o', "OUT", "the joined output (its name chooses the container; default mp4)"},
      {"format", 'f', "NAME", "container of the segments and the output (any libavformat muxer)"},
  };
  for (const OptionDef& o : SegmentingOptions()) options.push_back(o);
  options.push_back({"no-audio", 0, nullptr, "leave the sound out (no sound job)"});
  options.push_back({"slurm", 0, "SCRIPT", "also write a Slurm batch script: a job array of the jobs and the join after it"});
  options.push_back({"retries", 0, "N", "with --slurm: tries of each task's command (default 3)"});
  options.push_back({"partition", 0, "NAME", "with --slurm: the Slurm partition"});
  options.push_back({"cpus-per-task", 0, "N", "with --slurm: cores each task asks for"});
  options.push_back({"yes", 'y', nullptr, "with --slurm: replace an existing script, and let the join replace OUT"});
  // The same set ReadPlanInputs forwards, so an encoding option accepted here reaches the workers.
  for (const OptionDef& o : RenderOptionsNamed(ForwardedOptions())) options.push_back(o);
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  return {{"plan", "PROJECT --segments N | --segment-length TIME [-o OUT] [options]",
           "Cut a render into segments for other machines; print the plan as JSON.",
           "Each segment is a range of output frames cut on the frame grid, rendered by its own\n"
           "'seix render --range' (pictures only, a key frame first); one more job renders the sound\n"
           "for the whole timeline. 'seix join PLAN' puts them together. The work folder (default:\n"
           "seix-farm-ID beside OUT) must be where the workers write. Encoding options are passed\n"
           "to every worker's render.",
           options},
          RunPlan};
}

// Few options are needed, because the plan file carries the work folder, the segments, the format
// and usually the output; -o and -f override the last two.
Command JoinCommand() {
  return {{"join", "PLAN -o OUT [options]", "Join the segments and the sound of a plan into one output.",
           "Copies the pictures of every segment one after another and the sound of the sound job\n"
           "beside them; nothing is encoded again. A missing, short or mismatched file is refused\n"
           "by its name. OUT is written under a temporary name and renamed when complete.",
           {
               {"output", 'o', "OUT", "file to write (default: the plan's output)"},
               {"format", 'f', "NAME", "container (default: from OUT's name)"},
               {"yes", 'y', nullptr, "replace an existing OUT"},
               {"quiet", 'q', nullptr, "no summary line when done"},
           }},
          RunJoin};
}

}  // namespace seix
