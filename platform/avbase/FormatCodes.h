// The framework's pixel-format codes and FFmpeg's formats, both ways.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vorel {

// AV_PIX_FMT_NONE for a code this layer does not know.
AVPixelFormat ToAVPixelFormat(int32_t code);
// -1 for a format without a code.
int32_t FromAVPixelFormat(AVPixelFormat format);

}  // namespace vorel
