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
#include "timeline/SimpleEditTimeLine.h"

namespace seix {

struct Finding {
  int row = 0;  // place in the document; 0 = none
  int column = 0;
  int32_t item = kTimeline;  // the item it is about, else one of these:
  static constexpr int32_t kTimeline = -1;   // the document or the timeline's settings
  static constexpr int32_t kNothingToPlay = -2;  // the timeline has no items
  std::string text;
};

struct ProjectFindings {
  // Why the project cannot be read at all ("" = it was read): check exits
  // with status 2 then.
  std::string unreadable;
  std::vector<Finding> findings;
};

struct CheckOptions {
  // Decode each media file's first frames and last stretch (pictures that
  // cannot be decoded, data that ends early). Without it media are only
  // opened, which costs a render nothing (the host keeps sources released
  // untouched for its next open), and effects are tried on pictures of the
  // size the media's description gives.
  bool decode_media = true;
};

// The findings of the project at `path`; relative media paths are taken
// from the current folder.
ProjectFindings CheckProject(AVBased::IAVHost* host, const std::string& path, const CheckOptions& options = {});
// The same of `text`, read from `path` by ReadProjectFile.
ProjectFindings CheckProjectText(AVBased::IAVHost* host, const std::string& path, const std::string& text,
                                 const CheckOptions& options = {});
// The project's text as the module's reader takes it: up to its first NUL,
// with line ends made '\n'; false, and why, when it cannot be read.
bool ReadProjectFile(const std::string& path, std::string* text, std::string* why);

// "SHOWN:ROW:COLUMN: TEXT", or "SHOWN: TEXT" for a finding without a place.
std::string FormatFinding(const std::string& shown, const Finding& finding);

// The findings about the timeline's values and the output the movie
// description gives, which need no media: what info notes.
std::vector<Finding> ValueFindings(const AVBased::CSimpleEditTimeLine& timeline);

// Before a render: the findings of check on `project` (shown as `shown`),
// its `text` read by ReadProjectFile, with media only opened. Each one goes
// to standard error; then ToolError, unless `keep_going`, which prints them
// as warnings and lets the render go on. An unreadable project is a
// ToolError (status 2).
void RefuseUnfaithfulRender(AVBased::IAVHost* host, const std::string& project, const std::string& text,
                            const std::string& shown, bool keep_going);

// The parts of a project an edit changed.
struct EditScope {
  std::vector<int32_t> items;  // indexes after the edit
  bool timeline = false;       // the timeline's own settings
};

// Before an edit is saved to `project`: saves `timeline` beside it under a
// temporary name, checks that copy as check would, and raises ToolError
// naming each finding about `scope` (on standard error, after "seix
// COMMAND: "); `project` is then left as it was. Enters the project's
// folder, from which its relative media paths are taken.
void RefuseBadEdit(AVBased::IAVHost* host, AVBased::ISimpleEditTimeLine& timeline, const std::string& project,
                   const EditScope& scope, const char* command);

// The render settings a user gives, in the ranges of Ranges.h: "" when
// they are, else the reason. `video` / `audio`: whether that kind is written.
std::string RenderSettingsProblem(bool video, int64_t width, int64_t height, double fps, bool audio,
                                  int64_t sample_rate, int64_t channels);

}  // namespace seix
