// A watermark clip's picture at its placed size, prepared so that memory
// follows what the frame shows: the whole placed picture while it is at
// most kWholeClipPixels (and kWholeClipSide a side), else only the part of
// it that lands on the frame.
//
//      placed picture (width x height), its corner at (x, y)
//     +-----------------------------------------------+
//     |            +-------------+                    |
//     |            |    frame    |  <- part: the only |
//     |            +-------------+     pixels made    |
//     +-----------------------------------------------+
//
// A part is in the placed picture's own coordinates (0, 0 = its corner).
#pragma once

#include <cstdint>

#include "platform/avbase/Frames.h"
#include "platform/host/TextRender.h"

struct AVFrame;
struct SwsContext;

namespace vorel {

constexpr int64_t kWholeClipPixels = int64_t{4096} * 4096;
constexpr int64_t kWholeClipSide = 8192;
// A placed size is at most this a side; larger ones are made this large.
constexpr int64_t kMaxPlacedSide = int64_t{1} << 24;

// Fills the padding at the end of each row of an RGBA picture with the
// row's last pixel: swscale reads a little past a row's end when it scales,
// and what it finds there must not be whatever the memory held before.
void ExtendRightEdge(AVFrame* rgba);

// Whether a picture of this size is made whole.
inline bool MadeWhole(int64_t width, int64_t height) {
  return width <= kWholeClipSide && height <= kWholeClipSide && width * height <= kWholeClipPixels;
}

// The part made of a placed picture of width x height whose corner lands
// at (x, y) of a frame of frame_width x frame_height: the whole picture
// when MadeWhole, else the part on the frame (empty when none is).
PixelRect PreparedPart(int64_t width, int64_t height, int64_t x, int64_t y, int32_t frame_width,
                       int32_t frame_height);

// `part` of `picture` (its own size, any format of this layer) as it
// stands scaled to width x height, into `out` (RGBA, the part's size).
// What it costs besides the picture is in proportion to the part. False
// when swscale refuses the sizes.
bool ScalePart(const PlaneView& picture, int64_t width, int64_t height, const PixelRect& part, SwsContext** sws,
               VideoFrame* scratch, VideoFrame* out);

// `part` of a laid-out text as it stands scaled to width x height, into
// `out` (RGBA, the part's size); the same proportion.
void DrawTextPart(TextLayout& text, int64_t width, int64_t height, const PixelRect& part, RgbaPicture* scratch,
                  VideoFrame* out);

}  // namespace vorel
