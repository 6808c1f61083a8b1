// A libswscale scaler that splits each picture into bands of rows, scaled
// at once on threads of the scaler's own with the caller's thread among
// them, so a large picture does not hold up the one thread that scales it.
// Each band computes exactly the rows a whole-picture scale would, so the
// result is the same byte for byte whatever the thread count.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace vorel {

// How many threads scale a picture of `src_pixels` into one of
// `dst_pixels` with `cores` usable: one for each started
// kPixelsPerScaleThread of the larger of the two, at most one a core.
// (One thread bicubic-scales a 4K picture to 720p in about 8.5 ms, as long
// as eight threads decode it; a 720p picture takes about 1 ms.)
constexpr int64_t kPixelsPerScaleThread = int64_t{1} << 20;
int32_t ScaleThreads(int64_t src_pixels, int64_t dst_pixels, int32_t cores);

struct ScaleShape {
  int32_t src_width = 0, src_height = 0;
  AVPixelFormat src_format = AV_PIX_FMT_NONE;
  int32_t dst_width = 0, dst_height = 0;
  AVPixelFormat dst_format = AV_PIX_FMT_NONE;
  bool operator==(const ScaleShape& o) const {
    return src_width == o.src_width && src_height == o.src_height && src_format == o.src_format &&
           dst_width == o.dst_width && dst_height == o.dst_height && dst_format == o.dst_format;
  }
};

class SliceScaler {
 public:
  // `cores`: how many the process may use; each shape gets ScaleThreads of
  // them. 1 scales on the caller's thread alone.
  explicit SliceScaler(int32_t cores);
  SliceScaler(const SliceScaler&) = delete;
  SliceScaler& operator=(const SliceScaler&) = delete;
  ~SliceScaler();

  // Bicubic scaling and format conversion of the planes `src` into `dst`
  // (the planes of the destination rectangle, which may lie inside a larger
  // picture), as `shape` describes both. The scaler and its threads are
  // kept while the shape stays the same. False when libswscale offers no
  // conversion between the formats or runs out of memory.
  bool Scale(const ScaleShape& shape, const uint8_t* const src[4], const int src_stride[4], uint8_t* const dst[4],
             const int dst_stride[4]);

  // Threads of the scaler for the last shape (0 before the first).
  int32_t threads() const { return threads_; }

 private:
  bool Prepare(const ScaleShape& shape);

  const int32_t cores_;
  SwsContext* sws_ = nullptr;
  ScaleShape shape_{};
  int32_t threads_ = 0;
  // Frames that only describe the caller's planes, as sws_scale_frame wants
  // them: reference counted, here by a buffer that owns nothing.
  AVFrame* src_view_ = nullptr;
  AVFrame* dst_view_ = nullptr;
  AVBufferRef* no_owner_ = nullptr;
};

}  // namespace vorel
