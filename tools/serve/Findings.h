// What `seix check` says about a version of the project, in its words, put
// on the items they concern. The findings come from the tool's own check
// (tools/seix/ProjectCheck.h), without reading each media file's last
// stretch: the same words check prints, with nothing added or left out.
#pragma once

#include <string>
#include <vector>

#include "plugin/AVBased.h"

namespace seix::serve {

struct PageFindings {
  std::vector<std::vector<std::string>> items;  // one list an item; an item's own findings
  std::vector<std::string> project;             // about the document or the timeline, "NAME:ROW:COL: TEXT"
};

// The findings of the project file at `file` (its relative media taken from
// the current folder), for a project of `item_count` items shown as `shown`.
PageFindings CheckVersion(AVBased::IAVHost* host, const std::string& file, const std::string& shown,
                          size_t item_count);

}  // namespace seix::serve
