/*
 * Scales and converts pictures with libswscale on several threads. Scale has Prepare build a
 * context for the shape or keep the one it has, then points two reused frames at the caller's
 * planes, runs the scaler on them and clears them again. Both frames borrow one buffer that owns
 * nothing, so no pixels are copied or freed here. They and the context are state of the object, so
 * calls on one object must not overlap.
 */
#include "platform/avbase/SliceScaler.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vorel {

namespace {

uint8_t g_nothing;  // what the buffer of no owner points at

// The free callback of that buffer: g_nothing is static, so nothing is given back.
void KeepNothing(void*, uint8_t*) {}

// The view's own fields point at the caller's planes; buf[0] is the
// scaler's ownerless buffer, which the view does not hold a reference to.
void Describe(AVFrame* view, AVBufferRef* no_owner, int32_t width, int32_t height, AVPixelFormat format,
              const uint8_t* const data[4], const int stride[4]) {
  view->format = format;
  view->width = width;
  view->height = height;
  for (int p = 0; p < 4; ++p) {
    view->data[p] = const_cast<uint8_t*>(data[p]);
    view->linesize[p] = data[p] != nullptr ? stride[p] : 0;
  }
  view->extended_data = view->data;
  // Without a buffer here sws_scale_frame would allocate planes for the destination instead of
  // writing into the caller's.
  view->buf[0] = no_owner;
}

// Must run before the view is freed: av_frame_free would otherwise drop a reference the view does
// not hold.
void Forget(AVFrame* view) {
  view->buf[0] = nullptr;
  for (int p = 0; p < 4; ++p) view->data[p] = nullptr;
}

}  // namespace

int32_t ScaleThreads(int64_t src_pixels, int64_t dst_pixels, int32_t cores) {
  const int64_t larger = std::max(src_pixels, dst_pixels);
  // Rounds up: 1280x720 (921600 pixels) gets 1 thread, 3840x2160 (8294400) gets 8 if there are as
  // many cores.
  const int64_t wanted = (larger + kPixelsPerScaleThread - 1) / kPixelsPerScaleThread;
  return static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, std::max(cores, 1)));
}

SliceScaler::SliceScaler(int32_t cores) : cores_(std::max(cores, 1)) {}

SliceScaler::~SliceScaler() {
  sws_freeContext(sws_);
  if (src_view_ != nullptr) Forget(src_view_);
  if (dst_view_ != nullptr) Forget(dst_view_);
  av_frame_free(&src_view_);
  av_frame_free(&dst_view_);
  av_buffer_unref(&no_owner_);
}

bool SliceScaler::Prepare(const ScaleShape& shape) {
  if (sws_ != nullptr && shape == shape_) return true;
  // The old context goes first, so a failure below leaves none and the next call tries again.
  sws_freeContext(sws_);
  sws_ = nullptr;
  threads_ = 0;
  if (no_owner_ == nullptr) no_owner_ = av_buffer_create(&g_nothing, 1, &KeepNothing, nullptr, AV_BUFFER_FLAG_READONLY);
  if (src_view_ == nullptr) src_view_ = av_frame_alloc();
  if (dst_view_ == nullptr) dst_view_ = av_frame_alloc();
  if (no_owner_ == nullptr || src_view_ == nullptr || dst_view_ == nullptr) return false;

  const int32_t threads = ScaleThreads(int64_t{shape.src_width} * shape.src_height,
                                       int64_t{shape.dst_width} * shape.dst_height, cores_);
  SwsContext* sws = sws_alloc_context();
  if (sws == nullptr) return false;
  // The options sws_getContext sets, and the thread count it cannot.
  if (av_opt_set_int(sws, "srcw", shape.src_width, 0) < 0 || av_opt_set_int(sws, "srch", shape.src_height, 0) < 0 ||
      av_opt_set_int(sws, "src_format", shape.src_format, 0) < 0 ||
      av_opt_set_int(sws, "dstw", shape.dst_width, 0) < 0 || av_opt_set_int(sws, "dsth", shape.dst_height, 0) < 0 ||
      av_opt_set_int(sws, "dst_format", shape.dst_format, 0) < 0 ||
      av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0) < 0 || av_opt_set_int(sws, "threads", threads, 0) < 0 ||
      sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return false;
  }
  // Stored after sws_init_context succeeded, so shape_ describes the context whenever sws_ is set.
  sws_ = sws;
  shape_ = shape;
  threads_ = threads;
  return true;
}

bool SliceScaler::Scale(const ScaleShape& shape, const uint8_t* const src[4], const int src_stride[4],
                        uint8_t* const dst[4], const int dst_stride[4]) {
  if (!Prepare(shape)) return false;
  Describe(src_view_, no_owner_, shape.src_width, shape.src_height, shape.src_format, src, src_stride);
  Describe(dst_view_, no_owner_, shape.dst_width, shape.dst_height, shape.dst_format, dst, dst_stride);
  const int rc = sws_scale_frame(sws_, dst_view_, src_view_);
  Forget(src_view_);
  Forget(dst_view_);
  return rc >= 0;
}

}  // namespace vorel
