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

// The one positional argument a command wants, as a project that exists and
// reads as one (see ExistingProject), made absolute. UsageError for none,
// for more than one, or for a project given after another argument.
std::string TakeProject(const Args& args, const char* command);
// The same, with the project's text as the module's reader takes it in
// `text`: read once, for a command to check, plan and open from.
std::string TakeProject(const Args& args, const char* command, std::string* text);
// The same argument as given, unchecked but for its count and order.
std::string TakeProjectName(const Args& args, const char* command);
// `given` made absolute; ToolError naming the file when it is missing or is
// not a seix project (not XML, or a root other than <seix>).
std::string ExistingProject(const std::string& given, std::string* text = nullptr);
// Whether `path` names a seix project by its name or its first bytes.
bool LooksLikeProject(const std::string& path);

Command RenderCommand();
Command InfoCommand();
Command CheckCommand();
Command ThumbsCommand();
Command EffectsCommand();
Command PlanCommand();  // tools/farm
Command JoinCommand();
std::vector<Command> EditCommands();  // new, add, set, rm, list, save
Command ServeCommand();              // tools/serve
Command ImportCommand();  // tools/interchange
Command ExportCommand();

}  // namespace seix
