// Bringing the framework's video frames into libav pictures: the pixel
// format codes, and fitting a picture of any size into the output size with
// its aspect kept (centred, black borders) through libswscale, which can
// split one picture into bands of rows scaled on threads of its own.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "platform/avbase/SliceScaler.h"
#include "plugin/AVBased.h"

namespace seix {

// AV_PIX_FMT_NONE for a code libav has no format for.
AVPixelFormat ToAVPixelFormat(int32_t code);

// The largest rectangle of the picture's aspect inside the frame, centred,
// with even offsets and sizes so every chroma subsampling stays aligned.
struct FitRect {
  int32_t x, y, width, height;
};
FitRect FitInside(int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height);

class VideoFitter {
 public:
  // `cores`: how many the scaler may use for a picture (the caller's
  // thread among them; see vorel::ScaleThreads); 1 scales on the caller's
  // thread alone.
  explicit VideoFitter(int32_t cores = 1);
  VideoFitter(const VideoFitter&) = delete;
  VideoFitter& operator=(const VideoFitter&) = delete;

  // Draws `frame` into `out` (an allocated, writable picture of the output
  // size and format). ToolError for a frame without a picture or with an
  // unknown format. The scaler is kept while the input stays alike. The
  // result is the same whatever the thread count.
  void Fit(AVBased::IRawVideoFrame& frame, AVFrame& out);
  // Whether `frame` already is a picture of this size and format, which
  // an encoder can take as it is.
  static bool Fits(AVBased::IRawVideoFrame& frame, AVPixelFormat format, int32_t width, int32_t height);

 private:
  vorel::SliceScaler scaler_;
};

}  // namespace seix
