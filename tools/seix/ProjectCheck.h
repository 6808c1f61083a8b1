// Every problem of a project, as seix check reports them; render refuses to
// start with any of them and the edit commands refuse to store one, in the
// same words.
//
// First the document itself (XML errors, unknown names with the nearest
// known one, values that do not read as their type, elements the reader
// skips), then what the module's reader made of it against the host: values
// outside their ranges (Ranges.h), the output the movie description would
// give, media that is missing, cannot be opened, lacks a stream the mode
// needs, cannot be decoded or ends before its stated length, trims outside
// the media, crops that leave nothing, and effects, parameters and
// watermarks the host would drop or fail on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/AVBased.h"

namespace seix {

struct Finding {
  int row = 0;  // place in the document; 0 = none
  int column = 0;
  int32_t item = -1;  // the item it is about; -1 = the document or the timeline
  std::string text;
};

struct ProjectFindings {
  // Why the project cannot be read at all ("" = it was read): check exits
  // with status 2 then.
  std::string unreadable;
  std::vector<Finding> findings;
};

struct CheckOptions {
  // Read each media file's last stretch to find data that ends early;
  // without it media are only opened and their first frames read.
  bool read_tails = true;
};

// The findings of the project at `path`; relative media paths are taken
// from the current folder.
ProjectFindings CheckProject(AVBased::IAVHost* host, const std::string& path, const CheckOptions& options = {});

// "SHOWN:ROW:COLUMN: TEXT", or "SHOWN: TEXT" for a finding without a place.
std::string FormatFinding(const std::string& shown, const Finding& finding);

}  // namespace seix
