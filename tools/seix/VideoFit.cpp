/*
 * Draws a raw frame of the framework into a libav picture of fixed size and format. Fit translates
 * the pixel format code, gathers the plane pointers, then either copies the picture as it stands
 * or scales it into the rectangle FitInside computes, over black where that rectangle leaves
 * borders. Fits answers beforehand whether a frame could be used without drawing at all. The
 * scaler is a member shared by successive Fit calls, while the other helpers hold no state.
 */
#include "tools/seix/VideoFit.h"

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "tools/seix/Session.h"

namespace seix {

// Callers must test for AV_PIX_FMT_NONE, the answer for a code not listed. The 10-bit codes map to
// the little-endian formats whatever the host's byte order.
AVPixelFormat ToAVPixelFormat(int32_t code) {
  switch (code) {
    case AVBased::kPixYUV420P: return AV_PIX_FMT_YUV420P;
    case AVBased::kPixYUV422P: return AV_PIX_FMT_YUV422P;
    case AVBased::kPixYUV444P: return AV_PIX_FMT_YUV444P;
    case AVBased::kPixGray8: return AV_PIX_FMT_GRAY8;
    case AVBased::kPixYUVJ420P: return AV_PIX_FMT_YUVJ420P;
    case AVBased::kPixBGRA: return AV_PIX_FMT_BGRA;
    case AVBased::kPixRGBA: return AV_PIX_FMT_RGBA;
    case AVBased::kPixNV12: return AV_PIX_FMT_NV12;
    case AVBased::kPixYUYV422: return AV_PIX_FMT_YUYV422;
    case AVBased::kPixRGB24: return AV_PIX_FMT_RGB24;
    case AVBased::kPixBGR24: return AV_PIX_FMT_BGR24;
    case AVBased::kPixYUVJ422P: return AV_PIX_FMT_YUVJ422P;
    case AVBased::kPixYUVJ444P: return AV_PIX_FMT_YUVJ444P;
    case AVBased::kPixUYVY422: return AV_PIX_FMT_UYVY422;
    case AVBased::kPixNV21: return AV_PIX_FMT_NV21;
    case AVBased::kPixARGB: return AV_PIX_FMT_ARGB;
    case AVBased::kPixABGR: return AV_PIX_FMT_ABGR;
    case AVBased::kPixYUV420P10: return AV_PIX_FMT_YUV420P10LE;
    case AVBased::kPixYUV422P10: return AV_PIX_FMT_YUV422P10LE;
    case AVBased::kPixYUV444P10: return AV_PIX_FMT_YUV444P10LE;
    case AVBased::kPixYUVA420P: return AV_PIX_FMT_YUVA420P;
    case AVBased::kPixGBRP: return AV_PIX_FMT_GBRP;
    default: return AV_PIX_FMT_NONE;
  }
}

// The smaller of the two ratios wins, so neither side overflows. 1920x1080 into 640x486 scales by
// 1/3 to 640x360; the 126 spare rows give an offset of 63, lowered to the even 62.
FitRect FitInside(int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height) {
  if (src_width <= 0 || src_height <= 0) return {0, 0, dst_width, dst_height};
  const double scale = std::min(static_cast<double>(dst_width) / src_width,
                                static_cast<double>(dst_height) / src_height);
  // Rounds to the nearest even number and at least 2, so a very thin picture does not vanish.
  // Rounding may go above an odd output size (853 becomes 854), which is why the results are
  // capped below.
  auto even = [](double v) { return std::max<int32_t>(2, static_cast<int32_t>(std::lround(v / 2.0)) * 2); };
  FitRect r{};
  r.width = std::min(dst_width, even(src_width * scale));
  r.height = std::min(dst_height, even(src_height * scale));
  r.x = ((dst_width - r.width) / 2) & ~1;
  r.y = ((dst_height - r.height) / 2) & ~1;
  return r;
}

VideoFitter::VideoFitter(int32_t cores) : scaler_(cores) {}

bool VideoFitter::Fits(AVBased::IRawVideoFrame& frame, AVPixelFormat format, int32_t width, int32_t height) {
  int32_t w = 0;
  int32_t h = 0;
  frame.GetSize(&w, &h);
  if (w != width || h != height || ToAVPixelFormat(frame.GetPixelFormat()) != format) return false;
  const int planes = av_pix_fmt_count_planes(format);
  // A stride must be positive here, whereas Fit refuses only a zero one: a frame stored bottom-up,
  // with negative strides, has to be redrawn.
  for (int p = 0; p < planes && p < 4; ++p)
    if (frame.GetData(p) == nullptr || frame.GetStride(p) <= 0) return false;
  return true;
}

void VideoFitter::Fit(AVBased::IRawVideoFrame& frame, AVFrame& out) {
  const AVPixelFormat in_format = ToAVPixelFormat(frame.GetPixelFormat());
  if (in_format == AV_PIX_FMT_NONE)
    throw ToolError("a video frame has pixel format code " + std::to_string(frame.GetPixelFormat()) +
                    ", which the encoder side does not know");
  int32_t width = 0;
  int32_t height = 0;
  frame.GetSize(&width, &height);
  if (width <= 0 || height <= 0 || frame.GetData(0) == nullptr) throw ToolError("a video frame holds no picture");

  const uint8_t* src[4] = {};
  int src_stride[4] = {};
  const int planes = av_pix_fmt_count_planes(in_format);
  for (int p = 0; p < planes && p < 4; ++p) {
    src[p] = frame.GetData(p);
    src_stride[p] = frame.GetStride(p);
    if (src[p] == nullptr || src_stride[p] == 0) throw ToolError("a video frame lacks plane " + std::to_string(p));
  }

  const auto out_format = static_cast<AVPixelFormat>(out.format);
  // The same size and format need no scaler, just a plane by plane copy that respects both sides'
  // strides.
  if (width == out.width && height == out.height && in_format == out_format) {
    av_image_copy(out.data, out.linesize, src, src_stride, in_format, width, height);
    return;
  }

  const FitRect r = FitInside(width, height, out.width, out.height);
  // The black goes in before scaling because the scaler writes the inner rectangle alone; without
  // it the borders would keep the buffer's old content. A picture that fills the output skips
  // this.
  if (r.width != out.width || r.height != out.height) {
    const ptrdiff_t linesizes[4] = {out.linesize[0], out.linesize[1], out.linesize[2], out.linesize[3]};
    av_image_fill_black(out.data, linesizes, out_format, AVCOL_RANGE_MPEG, out.width, out.height);
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(out_format);
  uint8_t* dst[4] = {};
  for (int p = 0; p < 4 && out.data[p] != nullptr; ++p) {
    // Planes 1 and 2 are subsampled only in YUV formats; in planar RGB they are full colour
    // planes. With 4:2:0, a y of 60 is row 60 of the luma plane but row 30 of a chroma plane.
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int row = chroma ? (r.y >> desc->log2_chroma_h) : r.y;
    // The line size of a picture r.x pixels wide is also the byte offset of column r.x in that
    // plane. For x = 160 it is 160 in YUV420P luma, 80 in its chroma and 640 in BGRA. A negative
    // result is an error code, and max turns it into no offset.
    const int column_bytes = av_image_get_linesize(out_format, r.x, p);
    dst[p] = out.data[p] + static_cast<ptrdiff_t>(row) * out.linesize[p] + std::max(0, column_bytes);
  }
  const vorel::ScaleShape shape{width, height, in_format, r.width, r.height, out_format};
  if (!scaler_.Scale(shape, src, src_stride, dst, out.linesize))
    throw ToolError("libswscale cannot convert the picture format");
}

}  // namespace seix
