// The sound's outline along the timeline, for the page to draw under the
// items: the largest absolute sample (0..255) of each 10 ms, taken from the
// module's own playing of the version in sound-only mode (a copy of the
// version with its mode set to 2 through the editing interface, so no
// picture is decoded).
#pragma once

#include <string>
#include <vector>

#include "tools/seix/Session.h"
#include "tools/serve/Document.h"

namespace seix::serve {

constexpr int32_t kPeaksPerSecond = 100;

// Empty for a project without sound. ToolError when the module fails.
std::vector<uint8_t> SoundPeaks(const Session& session, const Snapshot& snapshot);

}  // namespace seix::serve
