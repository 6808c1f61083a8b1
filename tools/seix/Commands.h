// The subcommands of seix: each one's option table and its entry point.
#pragma once

#include <vector>

#include "tools/seix/Cli.h"
#include "tools/seix/Session.h"

namespace seix {

struct Command {
  CommandDef def;
  int (*run)(const Args& args);
};

// Every subcommand, in the order the help lists them.
const std::vector<Command>& AllCommands();

// Options of every command that loads the module.
std::vector<OptionDef> ModuleOptions();
// The host and the module as --module / --host-options ask; `defaults`
// (host options) come before the user's, who may override them.
Session MakeSession(const Args& args, const std::string& defaults = "");

// The one positional argument a command wants; UsageError otherwise.
std::string TakeProject(const Args& args, const char* command);

Command RenderCommand();
Command InfoCommand();
Command CheckCommand();
Command ThumbsCommand();
Command EffectsCommand();
Command PlanCommand();  // tools/farm
Command JoinCommand();
std::vector<Command> EditCommands();  // new, add, set, rm, list, save
Command ServeCommand();              // tools/serve

}  // namespace seix
