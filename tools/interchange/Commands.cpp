// seix import / seix export: a project from or to OpenTimelineIO, CMX 3600,
// Final Cut Pro 7 XML or MLT XML, through the neutral timeline.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/interchange/Format.h"
#include "tools/interchange/FrameTime.h"
#include "tools/interchange/MediaPath.h"
#include "tools/interchange/ProjectBridge.h"
#include "tools/seix/Commands.h"
#include "tools/seix/KnownNames.h"
#include "tools/seix/OutputFile.h"
#include "tools/seix/ProjectPaths.h"

namespace seix {

namespace {

using namespace interchange;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True for folders as well as files. Any failure of stat, such as a folder that may not be
// searched, counts as not existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string FormatNames() {
  std::string names;
  for (const Format& f : Formats()) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

// An explicit --format wins over the extension, and an unknown name is an error even where the
// extension would have fitted. RunExport passes no text, so an .xml output means xmeml, and an
// empty path for standard output, which makes --format necessary there. The reference stays valid
// because it points into the static table of Formats.
const Format& ChooseFormat(const Args& args, const std::string& path, const std::string& text) {
  if (args.Has("format")) {
    const std::string name = args.Get("format");
    if (const Format* f = FormatNamed(name)) return *f;
    std::vector<std::string> names;
    for (const Format& f : Formats()) names.push_back(f.name);
    const std::string near = NearestName(name, names);
    throw UsageError{"--format " + name + " is none of " + FormatNames() + (near.empty() ? "" : "; did you mean " + near + "?")};
  }
  if (const Format* f = FormatOfFile(path, text)) return *f;
  throw UsageError{"cannot tell the format of " + path + " from its name; give --format (" + FormatNames() + ")"};
}

// A rate with num 0 stands for "not given"; both commands test for it before they count in frames.
FrameRate FpsOption(const Args& args) {
  if (!args.Has("fps")) return FrameRate{0, 1};
  const std::optional<FrameRate> rate = ParseFrameRate(args.Get("fps"));
  if (!rate || rate->value() > 160) throw UsageError{"--fps wants a frame rate up to 160 (25, 29.97, 30000/1001), not '" + args.Get("fps") + "'"};
  // 23.976024 (as a project stores it) is the NTSC rate, as 23.976 is.
  if (rate->den != 1 && rate->den != 1001) {
    // Only a snap to a 1001 denominator is taken. Otherwise the rate stays exactly as it was
    // parsed, so an unusual one is not bent to a neighbour.
    const FrameRate snapped = RateOfFps(rate->value());
    if (snapped.den == 1001) return snapped;
  }
  return *rate;
}

// Prints the warnings; with --strict they are errors and nothing is written.
void Report(const Warnings& warnings, const Args& args, const char* command) {
  // All lines are printed before the throw, so a strict run shows everything that stands in the
  // way at once. Callers must run this before they open the output, or "nothing written" would not
  // hold.
  const bool strict = args.Has("strict");
  for (const std::string& line : warnings.lines())
    std::fprintf(stderr, "seix %s: %s%s\n", command, strict ? "" : "warning: ", line.c_str());
  if (strict && !warnings.empty())
    throw ToolError(std::to_string(warnings.lines().size()) + " thing(s) would not be carried over (--strict); nothing written");
}

void RefuseOverwrite(const Args& args, const std::string& output) {
  // Standard output has nothing to replace, so "-" passes without -y.
  if (output != "-" && Exists(output) && !args.Has("yes"))
    throw ToolError(output + " exists; give -y to replace it");
}

// Media the project will not find, in the words seix check uses.
void MissingMedia(const Timeline& t, const std::string& project_folder, Warnings& warnings) {
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const Clip& c = t.clips[i];
    const std::string path = AbsoluteMediaPath(c.source, project_folder);
    // An empty path means there is no file to look for, and such a source is passed over. The
    // message leaves out the stream selection after the question mark.
    if (!path.empty() && !Exists(path))
      warnings.Add("item " + std::to_string(i) + ": media '" + c.source.substr(0, c.source.find('?')) + "' is missing");
  }
}

// RunExport calls this before it enters the project folder, so a relative output is taken from
// where the command was started. "-" is handed on unchanged as the mark for standard output.
std::string OutputOf(const Args& args, const char* command) {
  if (!args.Has("output")) throw UsageError{std::string("seix ") + command + " needs -o OUT"};
  return args.Get("output") == "-" ? "-" : AbsolutePath(args.Get("output"));
}

// Reads, parses and reports before the session is made and the output opened, so bad input, a
// strict refusal or an existing output ends the command with nothing written. The project then
// goes to a temporary file, and Commit is reached only if WriteProject did not throw.
int RunImport(const Args& args) {
  const std::string input = AbsolutePath(TakeProjectName(args, "import"));  // any format; read below
  const std::string output = OutputOf(args, "import");
  if (output == "-") throw UsageError{"seix import writes a project file; give -o OUT.seix"};
  const std::string text = ReadAll(input);
  const Format& format = ChooseFormat(args, input, text);
  // References in the document start from the input's folder, while the project's sources are
  // relative to the output's folder; swapping the two would break relative media paths.
  ReadContext context{FolderOf(input), FolderOf(output), FpsOption(args)};
  // Checked before parsing, since timecodes cannot be turned into frames without a rate.
  if (format.needs_fps_to_read && context.fps.num == 0)
    throw UsageError{std::string("an ") + format.title + " does not say its frame rate; give --fps (25, 29.97, ...)"};
  Warnings warnings;
  Timeline timeline;
  try {
    timeline = format.read(text, context, warnings);
  } catch (const ToolError& e) {
    // The readers know only the text, so the file and format names are added here.
    throw ToolError("cannot read " + input + " as " + format.title + ": " + e.what());
  }
  // Has to come before Report, so that missing media also counts under --strict.
  MissingMedia(timeline, context.project_folder, warnings);
  Report(warnings, args, "import");
  RefuseOverwrite(args, output);
  Session session = MakeSession(args);
  OutputFile file(output);
  WriteProject(session, timeline, file.temporary());
  file.Commit();
  std::fprintf(stderr, "seix import: %s: %zu items from %s%s\n", output.c_str(), timeline.clips.size(), format.title,
               warnings.empty() ? "" : (", " + std::to_string(warnings.lines().size()) + " warning(s)").c_str());
  return 0;
}

// The reverse of RunImport: the project is read through a session, and the chosen format turns the
// timeline into text. The text is complete in memory before Report and RefuseOverwrite run, so a
// refusal leaves no half-written output, on standard output either.
int RunExport(const Args& args) {
  const std::string project = AbsolutePath(TakeProject(args, "export"));
  const std::string output = OutputOf(args, "export");
  const Format& format = ChooseFormat(args, output == "-" ? "" : output, "");
  const FrameRate fps = FpsOption(args);
  Session session = MakeSession(args);
  EnterProjectFolder(project);
  Timeline timeline = ReadProject(session, project);
  // --fps replaces the rate found by ReadProject. If both are missing, num is still 0 and a
  // frame-based format cannot go on.
  if (fps.num > 0) timeline.rate = fps;
  if (format.frame_based && timeline.rate.num == 0)
    throw ToolError(std::string(format.title) + " counts in frames, and neither the project nor its items give a frame rate; give --fps");
  // Standard output has no folder, so the project's folder serves as the base for media paths.
  const WriteContext context{output == "-" ? FolderOf(project) : FolderOf(output), FolderOf(project)};
  Warnings warnings;
  const std::string text = format.write(timeline, context, warnings);
  Report(warnings, args, "export");
  RefuseOverwrite(args, output);
  // Warnings go to standard error, so the document is all that reaches standard output.
  if (output == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  OutputFile file(output);
  {
    std::ofstream out(file.temporary(), std::ios::binary);
    out << text;
    // Closing flushes what is still buffered, so a full disk shows in the stream's state now,
    // before Commit, rather than in a destructor that reports nothing.
    out.close();
    if (!out) throw ToolError("cannot write " + output + ": " + std::strerror(errno));
  }
  file.Commit();
  std::fprintf(stderr, "seix export: %s: %zu items as %s%s\n", output.c_str(), timeline.clips.size(), format.title,
               warnings.empty() ? "" : (", " + std::to_string(warnings.lines().size()) + " warning(s)").c_str());
  return 0;
}

// Shared by both commands. The names are the ones args.Has and args.Get ask for above, so a rename
// has to be made in both places.
std::vector<OptionDef> CommonOptions() {
  std::vector<OptionDef> options = {
      {"output", 'o', "OUT", "the file to write ('-' = standard output, export only)"},
      {"format", 0, "NAME", "otio, edl, xmeml or mlt (default: from the file's extension)"},
      {"fps", 0, "RATE", "frame rate to count frames in (25, 29.97, 30000/1001); an EDL import needs it"},
      {"strict", 0, nullptr, "fail, writing nothing, when anything cannot be carried over"},
      {"yes", 'y', nullptr, "replace OUT when it exists"},
  };
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  return options;
}

}  // namespace

Command ImportCommand() {
  return {{"import", "IN -o OUT.seix [--format NAME] [--fps RATE] [--strict] [-y]",
           "Make a project from an OpenTimelineIO, CMX 3600 EDL, FCP 7 XML or MLT XML file.",
           "Formats by extension: .otio, .edl, .xml (xmeml; an <mlt> root reads as MLT), .mlt.\n"
           "One line is printed for everything that cannot be carried over (transitions,\n"
           "speed changes, nested sequences, extra tracks, generators, gaps) and for media\n"
           "that is missing. Media paths are kept relative where the input has them so.\n"
           "The mapping: tools/interchange/README.md.",
           CommonOptions()},
          RunImport};
}

Command ExportCommand() {
  return {{"export", "PROJECT -o OUT [--format NAME] [--fps RATE] [--strict] [-y]",
           "Write a project as OpenTimelineIO, CMX 3600 EDL, FCP 7 XML or MLT XML.",
           "Frame-based formats (EDL, xmeml, MLT) count in the timeline's frame rate (the\n"
           "project's fps, else its items', else --fps); every cut goes to the nearest frame.\n"
           "One line is printed for each setting the format cannot carry.\n"
           "The mapping: tools/interchange/README.md.",
           CommonOptions()},
          RunExport};
}

}  // namespace seix
