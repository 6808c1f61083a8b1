/*
 * Holds what the subcommands share: the list of them, the options that choose module and host, and
 * the checks on the project argument. A command usually calls TakeProject, which has
 * TakeProjectName settle which word is the project and ExistingProject prove that it reads as one,
 * and then MakeSession. Wrong word counts or order raise UsageError; a file that cannot serve
 * raises ToolError.
 */
#include "tools/seix/Commands.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <cctype>
#include <fstream>

#include "projectfile/ProjectReader.h"
#include "projectfile/XmlNesting.h"
#include "tools/seix/ProjectCheck.h"
#include "tools/seix/ProjectPaths.h"

namespace seix {

// MakeSession looks up "module" and "host-options" by these exact names, so a rename has to be
// made in both places.
std::vector<OptionDef> ModuleOptions() {
  return {
      {"module", 0, "PATH", "importer module to load (default: $SEIX_MODULE, else beside seix, ../lib/seix, the build tree)"},
      {"host-options", 0, "TEXT", "option string handed to the framework host (CreateVorelHost)"},
      {"verbose", 0, nullptr, "add error codes and the places that raised them to messages"},
  };
}

Session MakeSession(const Args& args, const std::string& defaults) {
  const std::string module = args.Has("module") ? AbsolutePath(args.Get("module")) : "";
  const std::string given = args.Get("host-options");
  // A ';' is put in only when both sides have text; otherwise the plain sum is just the one that
  // is not empty. Defaults "a=1" with a given "b=2" make "a=1;b=2".
  return Session(FindModule(module), defaults.empty() || given.empty() ? defaults + given : defaults + ";" + given);
}

bool LooksLikeProject(const std::string& path) {
  // The name alone decides here, in either case of letters, so a missing "Cut.SEIX" still counts
  // as a project.
  std::string ext = path.size() >= 5 ? path.substr(path.size() - 5) : "";
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".seix") return true;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // never opened: it may never answer
  std::ifstream in(path, std::ios::binary);
  char head[512] = {};
  in.read(head, sizeof head - 1);
  // gcount limits the search to the bytes really read, at most 511. A file that cannot be opened
  // gives an empty string and so false.
  return std::string(head, static_cast<size_t>(in.gcount())).find("<seix") != std::string::npos;
}

// The order matters: the file's kind is settled before it is read, and its nesting before TinyXML
// parses it. `text_out` may be null, and is written only when every check has passed.
std::string ExistingProject(const std::string& given, std::string* text_out) {
  const std::string project = AbsolutePath(given);
  struct stat st {};
  if (stat(project.c_str(), &st) != 0) throw ToolError("no project file " + given);
  if (S_ISDIR(st.st_mode)) throw ToolError(given + " is a folder, not a project file");
  // Refused by what it is before anything opens it: opening a FIFO waits for
  // a writer, and reading a device may never end.
  if (S_ISFIFO(st.st_mode)) throw ToolError(given + " is a FIFO, not a project file");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) throw ToolError(given + " is a device, not a project file");
  if (S_ISSOCK(st.st_mode)) throw ToolError(given + " is a socket, not a project file");
  if (!S_ISREG(st.st_mode)) throw ToolError(given + " is not a regular file, not a project file");
  std::string text, why;
  if (!ReadProjectFile(project, &text, &why)) throw ToolError("cannot read " + given + ": " + why);
  // TinyXML parses recursively: deeper than the module's reader allows would
  // overflow the stack.
  text.append(AVBased::kXmlTextPadding, '\0');
  if (AVBased::XmlNestingExceeds(text.c_str(), AVBased::kMaxElementNesting))
    throw ToolError("cannot read " + given + ": its elements nest more than " +
                    std::to_string(AVBased::kMaxElementNesting) + " deep, which the reader refuses");
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  // The padding served the nesting scan and the parser; without it the caller gets the text as
  // ReadProjectFile returned it.
  text.resize(text.size() - AVBased::kXmlTextPadding);
  if (doc.Error())
    throw ToolError(given + " is not a seix project: XML error at line " + std::to_string(doc.ErrorRow()) + ": " +
                    doc.ErrorDesc() + " (seix check " + given + " lists every problem)");
  // Used only to word the error, and null when the document has no element at all.
  const TiXmlElement* root = doc.RootElement();
  if (doc.FirstChildElement("seix") == nullptr)
    throw ToolError(given + " is not a seix project: its root element is " +
                    (root != nullptr ? "<" + std::string(root->Value()) + ">" : std::string("missing")) + ", not <seix>");
  if (text_out != nullptr) *text_out = std::move(text);
  return project;
}

std::string TakeProjectName(const Args& args, const char* command) {
  const std::vector<std::string>& p = args.positional;
  const std::string help = std::string(" (see seix ") + command + " --help)";
  if (p.empty()) throw UsageError{std::string("seix ") + command + " needs a project file" + help};
  if (p.size() > 1) {
    // Two arguments are wrong either way; this only picks the more helpful message when the second
    // looks like the project and the first does not.
    if (!LooksLikeProject(p[0]) && LooksLikeProject(p[1]))
      throw UsageError{"the project comes first: seix " + std::string(command) + " " + p[1] + " ..." + help};
    throw UsageError{std::string("seix ") + command + " takes one project file, not '" + p[0] + "' and '" + p[1] + "'" + help};
  }
  return p[0];
}

std::string TakeProject(const Args& args, const char* command) { return ExistingProject(TakeProjectName(args, command)); }

std::string TakeProject(const Args& args, const char* command, std::string* text) {
  return ExistingProject(TakeProjectName(args, command), text);
}

const std::vector<Command>& AllCommands() {
  // Built on the first call and kept, so the returned reference stays valid. The order of the
  // pushes is the order of the help.
  static const std::vector<Command> commands = [] {
    std::vector<Command> all = {RenderCommand(), InfoCommand(), CheckCommand(), ThumbsCommand()};
    for (Command& c : EditCommands()) all.push_back(c);
    all.push_back(ServeCommand());
    all.push_back(EffectsCommand());
    all.push_back(PlanCommand());
    all.push_back(JoinCommand());
    all.push_back(ImportCommand());
    all.push_back(ExportCommand());
    return all;
  }();
  return commands;
}

}  // namespace seix
