// seix check: every problem of a project at once (ProjectCheck.h), each
// with its place in the document where it has one. Exit status: 0 clean,
// 1 problems found, 2 the project could not be read.
#include <cstdio>

#include "tools/seix/Commands.h"
#include "tools/seix/ProjectCheck.h"
#include "tools/seix/ProjectPaths.h"

namespace seix {

namespace {

// Carries out the command and returns its exit status. `shown` keeps the name as given for the
// messages, while the checker gets the absolute path, which is worked out before
// EnterProjectFolder is called.
int Run(const Args& args) {
  const std::string shown = TakeProjectName(args, "check");
  const std::string project = AbsolutePath(shown);
  Session session = MakeSession(args);
  EnterProjectFolder(project);
  const ProjectFindings found = CheckProject(session.host(), project);
  // Tested before anything is printed: an unreadable project leaves through a ToolError carrying
  // status 2, so it cannot be mistaken for one with findings.
  if (!found.unreadable.empty()) throw ToolError(found.unreadable, 2);
  for (const Finding& f : found.findings) std::printf("%s\n", FormatFinding(shown, f).c_str());
  const size_t n = found.findings.size();
  if (n == 0) {
    // `quiet` silences only this line; findings and their count are printed regardless.
    if (!args.Has("quiet")) std::printf("%s: no problems\n", shown.c_str());
    return 0;
  }
  std::printf("%zu problem%s\n", n, n == 1 ? "" : "s");
  return 1;
}

}  // namespace

// Pairs the command's name, help text and options with Run. The module options join `quiet` in the
// list, and Run hands the same parsed arguments to MakeSession.
Command CheckCommand() {
  std::vector<OptionDef> options = {{"quiet", 'q', nullptr, "print nothing when there are no problems"}};
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  return {{"check", "PROJECT", "Report every problem of a project at once.",
           "Finds XML errors (with line and column), unknown elements and attributes (with the\n"
           "nearest known name), values that do not read as their type or lie outside what can\n"
           "be rendered, missing media, media without a stream the mode needs, media that cannot\n"
           "be decoded or whose data ends before its stated length, trims outside the media,\n"
           "crops that leave nothing, and effects, effect parameters and watermarks the host\n"
           "would drop or fail on. seix render refuses to start with any of these.\n"
           "Exit status: 0 clean, 1 problems found, 2 the project could not be read.",
           options},
          Run};
}

}  // namespace seix
