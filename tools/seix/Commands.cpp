#include "tools/seix/Commands.h"

#include "tools/seix/ProjectPaths.h"

namespace seix {

std::vector<OptionDef> ModuleOptions() {
  return {
      {"module", 0, "PATH", "importer module to load (default: $SEIX_MODULE, else beside seix, ../lib/seix, the build tree)"},
      {"host-options", 0, "TEXT", "option string handed to the framework host (CreateVorelHost)"},
  };
}

Session MakeSession(const Args& args, const std::string& defaults) {
  const std::string module = args.Has("module") ? AbsolutePath(args.Get("module")) : "";
  const std::string given = args.Get("host-options");
  return Session(FindModule(module), defaults.empty() || given.empty() ? defaults + given : defaults + ";" + given);
}

std::string TakeProject(const Args& args, const char* command) {
  if (args.positional.size() != 1)
    throw UsageError{std::string("seix ") + command + " wants one project file (see seix " + command + " --help)"};
  return args.positional[0];
}

const std::vector<Command>& AllCommands() {
  static const std::vector<Command> commands = [] {
    std::vector<Command> all = {RenderCommand(), InfoCommand(), CheckCommand(), ThumbsCommand()};
    for (Command& c : EditCommands()) all.push_back(c);
    all.push_back(ServeCommand());
    all.push_back(EffectsCommand());
    all.push_back(PlanCommand());
    all.push_back(JoinCommand());
    return all;
  }();
  return commands;
}

}  // namespace seix
