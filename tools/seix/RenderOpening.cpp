/*
 * Parses the text before anything else so that the host can start opening media while the check
 * and the module's load are still to come.
 */
#include "tools/seix/RenderOpening.h"

#include "tools/seix/ProjectCheck.h"
#include "tools/seix/ProjectModel.h"

namespace seix {

OpenedForRender OpenForRender(const Session& session, const std::string& project, const std::string& text,
                              const std::string& shown, bool keep_going) {
  OpenedForRender opened;
  opened.written = ReadAsWritten(project, text);
  // Without a parsed model nothing is opened ahead, but the check below still runs.
  if (opened.written) session.OpenAheadForLoading(*opened.written);
  RefuseUnfaithfulRender(session.host(), project, text, shown, keep_going);
  opened.importer = session.OpenProject(project);
  return opened;
}

}  // namespace seix
