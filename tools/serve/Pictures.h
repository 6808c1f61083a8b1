// The picture at a timeline position, as the module plays it (Seek, then
// Read until a picture comes), scaled to a width with the movie's aspect
// and encoded as JPEG or PNG by libavcodec.
#pragma once

#include <cstdint>
#include <string>

#include "tools/serve/Playback.h"

namespace seix::serve {

enum class PictureFormat { kJpeg, kPng };

// `width` 16..3840 (made even); ToolError when nothing plays at `ms`.
std::string FramePicture(Playback& playback, const Snapshot& snapshot, uint32_t ms, int32_t width, PictureFormat format);

}  // namespace seix::serve
