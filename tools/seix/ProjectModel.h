// The module's own project model and reader, linked into the tool: what the
// framework interfaces cannot read back (item lengths, positions, usable
// flags, media information, effects, watermarks) is read from here, with
// exactly the code the module is built from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "timeline/SimpleEditTimeLine.h"
#include "tools/seix/OutputFile.h"

namespace seix {

// Reads `project` (and probes its media through `host`); ToolError with the
// reader's message and code when it fails.
std::unique_ptr<AVBased::CSimpleEditTimeLine> LoadModel(AVBased::IAVHost* host, const std::string& project);
// The same from the text of `project` as the module's reader takes it (up
// to its first NUL, line ends made '\n'), read once by the caller.
std::unique_ptr<AVBased::CSimpleEditTimeLine> LoadModel(AVBased::IAVHost* host, const std::string& project,
                                                        const std::string& text);
// The project as written, its media not probed; null when it cannot be
// read (the module's own load then says why).
std::unique_ptr<AVBased::CSimpleEditTimeLine> ReadAsWritten(const std::string& project);
std::unique_ptr<AVBased::CSimpleEditTimeLine> ReadAsWritten(const std::string& project, const std::string& text);

// Where each item starts on the timeline (ms); unusable items take no time
// and get the position of the next one.
std::vector<uint32_t> ItemStarts(const AVBased::CSimpleEditTimeLine& timeline);

const char* ModeName(int32_t mode);

// The project file `project` (absolute) and every local file `timeline`
// names (media, replacement sounds, watermark pictures), resolved as the
// host resolves them from the project's folder: what no output may replace.
std::vector<KeptFile> FilesOfProject(const AVBased::CSimpleEditTimeLine& timeline, const std::string& project);
// The same from the project as written, without probing its media; just
// the project itself when it cannot be read (the command reports that).
std::vector<KeptFile> FilesOfProject(const std::string& project);

}  // namespace seix
