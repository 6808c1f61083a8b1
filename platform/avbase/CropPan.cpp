/*
 * Cuts a rectangle out of a picture by building a second frame whose plane pointers start inside
 * the first, so no pixels are copied. The setters store margins, and ApplyCrop turns them into
 * plane offsets and a smaller size on each call. The result lives in out_, which belongs to the
 * cropper: the next successful ApplyCrop overwrites it, and Release ends it.
 */
#include "platform/avbase/CropPan.h"

#include <algorithm>

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/Frames.h"
#include "platform/avbase/HostError.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "avbase";

class CropPan final : public AVBased::IRawVideoFrameCropPan {
 public:
  ~CropPan() = default;

  void SetCropLeft(int32_t pixels) override { left_ = std::max(0, pixels); }
  void SetCropTop(int32_t pixels) override { top_ = std::max(0, pixels); }
  void SetCropRight(int32_t pixels) override { right_ = std::max(0, pixels); }
  void SetCropBottom(int32_t pixels) override { bottom_ = std::max(0, pixels); }

  // Left and top are rounded down to whole chroma samples; the size shrinks
  // by the four margins.
  AVBased::IRawVideoFrame* ApplyCrop(AVBased::IRawVideoFrame* frame) override {
    PlaneView in;
    if (!ViewOf(frame, &in)) {
      SetError(AVBased::kErrUnknown, "Crop: the frame has no picture in a known format", __LINE__, kUnit);
      return nullptr;
    }
    const AVPixelFormat format = ToAVPixelFormat(in.code);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // Chroma planes can only start on a whole chroma sample: with 4:2:0 and a left margin of 3, x
    // is 2 and chroma starts at column 1. The width still loses the full 3, so the view ends one
    // column earlier and stays inside the input.
    const int32_t x = rgb ? left_ : (left_ >> d->log2_chroma_w) << d->log2_chroma_w;
    const int32_t y = rgb ? top_ : (top_ >> d->log2_chroma_h) << d->log2_chroma_h;
    // Worked out in 64 bits, since a margin may be as large as an int32_t holds.
    const int64_t w = int64_t{in.width} - left_ - right_;
    const int64_t h = int64_t{in.height} - top_ - bottom_;
    if (w <= 0 || h <= 0) {
      SetError(AVBased::kErrUnknown, "Crop: the margins leave no picture", __LINE__, kUnit);
      return nullptr;
    }
    out_.Clear();
    AVFrame* out = out_.av();
    out->format = format;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < planes; ++p) {
      const bool chroma = (p == 1 || p == 2) && !rgb;
      const int px = chroma ? x >> d->log2_chroma_w : x;
      const int py = chroma ? y >> d->log2_chroma_h : y;
      int step = 0;
      for (int c = 0; c < d->nb_components; ++c)
        if (d->comp[c].plane == p) step = std::max(step, d->comp[c].step);
      out->data[p] = in.data[p] + static_cast<ptrdiff_t>(py) * in.linesize[p] + static_cast<ptrdiff_t>(px) * step;
      out->linesize[p] = in.linesize[p];
    }
    out_.SetPicture(in.code, frame->GetTime(), static_cast<int32_t>(frame->GetFrameDuration()));
    // Has to follow SetPicture, which resets the repeat that is copied here.
    out_.CopyTiming(frame);
    return &out_;
  }
  void Release() override { std::unique_ptr<CropPan> self(this); }

 private:
  int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  VideoFrame out_;
};

}  // namespace

Owned<AVBased::IRawVideoFrameCropPan> MakeCropPan() { return MakeOwned<AVBased::IRawVideoFrameCropPan, CropPan>(); }

}  // namespace vorel
