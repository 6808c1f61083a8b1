// How seix render gets from a project's text to an importer ready to play:
// the media the load probes opened ahead, the project checked as check
// would (media only opened), the module's own load, and the play plan.
// Every open of a media file here goes through one host, which keeps each
// source released untouched for the next open of the same strings: each
// file is opened and probed once, however many items name it and however
// many passes read the project.
#pragma once

#include <memory>
#include <string>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/SimpleEditTimeLine.h"
#include "tools/seix/Session.h"

namespace seix {

struct OpenedForRender {
  // The project as written, its media not probed; null when the reader
  // refused it (the check said why first).
  std::unique_ptr<AVBased::CSimpleEditTimeLine> written;
  AVBased::HostPtr<AVBased::IAVImporter> importer;
};

// `project` (absolute, its folder entered), its `text` read by
// ReadProjectFile, shown in findings as `shown`. Raises ToolError as
// RefuseUnfaithfulRender does, or when the module's load fails.
OpenedForRender OpenForRender(const Session& session, const std::string& project, const std::string& text,
                              const std::string& shown, bool keep_going);

}  // namespace seix
