// A seix project to and from the neutral timeline, through the module: read
// with the module's own reader (the editing interface cannot read effects,
// watermarks or lengths back), built with ISimpleEditTimeLine and written
// with its Save, so an import never writes what the module would not.
#pragma once

#include <string>

#include "tools/interchange/Record.h"
#include "tools/seix/Session.h"

namespace seix::interchange {

// `project` (absolute) as loaded and probed by the module. Call from the
// project's folder, where its relative media are. Sources stay as written.
Timeline ReadProject(const Session& session, const std::string& project);

// Builds `timeline` through the editing interface and saves it to `path`
// (absolute); ToolError with the module's reason when an operation fails.
void WriteProject(const Session& session, const Timeline& timeline, const std::string& path);

}  // namespace seix::interchange
