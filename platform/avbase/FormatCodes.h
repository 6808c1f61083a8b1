// The framework's pixel-format and sample-format codes and FFmpeg's
// formats, both ways.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace vorel {

// AV_PIX_FMT_NONE for a code this layer does not know.
AVPixelFormat ToAVPixelFormat(int32_t code);
// -1 for a format without a code.
int32_t FromAVPixelFormat(AVPixelFormat format);
// The direct format that a frame of `format` is best delivered in when it
// has no code: BGRA for pictures with alpha or RGB, GRAY8 for gray, else
// the planar YUV of its subsampling.
int32_t NearestDirectCode(AVPixelFormat format);

// Sample formats. `planar` selects the planar variant.
AVSampleFormat ToAVSampleFormat(int32_t code, bool planar);
// 0 for a format without a code.
int32_t FromAVSampleFormat(AVSampleFormat format);

}  // namespace vorel
