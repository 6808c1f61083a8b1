// seix: plays, describes, checks and edits simple-edit projects through the
// importer module, as a host of the framework.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "plugin/BaseException.h"
#include "tools/seix/Commands.h"
#include "tools/seix/KnownNames.h"
#include "tools/seix/ProjectPaths.h"

namespace seix {

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong, so that piped output stays free of it.
void PrintOverview(std::FILE* to) {
  std::fprintf(to,
               "Usage: seix COMMAND [ARGS...]\n\n"
               "Plays, describes, checks and edits simple-edit projects (.seix) through the\n"
               "SimpleEditImporter module.\n\nCommands:\n");
  for (const Command& c : AllCommands()) std::fprintf(to, "  %-8s %s\n", c.def.name, c.def.summary);
  std::fprintf(to,
               "\nRun 'seix COMMAND --help' for the options of a command.\n"
               "Environment: SEIX_MODULE overrides where the module is loaded from; SEIX_AV_LOGLEVEL\n"
               "sets libav's log level (default 16, errors only; 32 for its information).\n");
}

}  // namespace

// Returns the process exit code: 2 for a wrong command line, the code a ToolError carries, 1 for
// other exceptions caught here, and otherwise what the command returns.
int Main(int argc, char** argv) {
  CallerFolder();  // before any command enters a project's folder
  // libav reports through our own messages; its chatter only on request.
  const char* level = std::getenv("SEIX_AV_LOGLEVEL");
  // atoi reads text that is not a number as 0, so such a value sets level 0 rather than the
  // default.
  av_log_set_level(level != nullptr ? std::atoi(level) : AV_LOG_ERROR);
  if (argc < 2) {
    PrintOverview(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    // "help NAME" prints that command's help. An unknown NAME falls through to the overview and
    // still exits with 0.
    if (argc >= 3) {
      for (const Command& c : AllCommands())
        if (argv[2] == std::string(c.def.name)) {
          std::fputs(HelpText(c.def).c_str(), stdout);
          return 0;
        }
    }
    PrintOverview(stdout);
    return 0;
  }
  if (name == "--version") {
    // SEIX_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    std::printf("seix " SEIX_VERSION "\n");
    return 0;
  }
  for (const Command& c : AllCommands()) {
    if (name != c.def.name) continue;
    // Help is looked for before Parse runs, so it works even when the other arguments are wrong or
    // incomplete. The scan ends at "--", after which "--help" is an ordinary argument.
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--") == 0) break;
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        std::fputs(HelpText(c.def).c_str(), stdout);
        return 0;
      }
    }
    // Parsing happens inside the try block so that its UsageError is reported under the command's
    // name. Handlers are tried in order, and the general std::exception stands last so it does not
    // take what a more specific one should.
    try {
      const Args args = Parse(c.def, argc - 2, argv + 2);
      // Set before the command runs, because the handler for CBaseException below asks
      // VerboseMessages whether to add the error code.
      SetVerboseMessages(args.Has("verbose"));
      return c.run(args);
    } catch (const UsageError& e) {
      std::fprintf(stderr, "seix %s: %s\n", c.def.name, e.message.c_str());
      return 2;
    } catch (const ToolError& e) {
      std::fprintf(stderr, "seix %s: %s\n", c.def.name, e.what());
      return e.exit_code();
    } catch (AVBased::CBaseException& e) {
      if (VerboseMessages()) std::fprintf(stderr, "seix %s: %s (code %d)\n", c.def.name, e.GetMessage(), e.GetCode());
      else std::fprintf(stderr, "seix %s: %s\n", c.def.name, e.GetMessage());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "seix %s: %s\n", c.def.name, e.what());
      return 1;
    }
  }
  // The two options join the commands as candidates, so a mistyped "--version" can get a
  // suggestion too.
  std::vector<std::string> names = {"--help", "--version"};
  for (const Command& c : AllCommands()) names.push_back(c.def.name);
  const std::string near = NearestName(name, names);
  // With a suggestion the message stays at one line; the full overview follows only when no name
  // came close.
  if (!near.empty()) {
    std::fprintf(stderr, "seix: unknown command '%s'; did you mean '%s'?\n", name.c_str(), near.c_str());
    return 2;
  }
  std::fprintf(stderr, "seix: unknown command '%s'\n\n", name.c_str());
  PrintOverview(stderr);
  return 2;
}

}  // namespace seix

#if defined(__SANITIZE_ADDRESS__)
// Sanitized builds only: libx265 keeps blocks from its encoder's open that
// it never frees (x265::FrameFilter::init), which is no fault of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

int main(int argc, char** argv) { return seix::Main(argc, argv); }
