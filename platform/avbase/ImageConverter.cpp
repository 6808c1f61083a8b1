/*
 * Converts a picture to a chosen pixel format and size, keeping its aspect ratio and filling the
 * rest of the output with black. DoConvert settles the target, fits a rectangle into it, prepares
 * out_ and has the SliceScaler write only inside that rectangle. An input that already matches is
 * returned itself; otherwise the result is out_, which the converter owns and refills on the next
 * conversion. The last fitted rectangle is remembered so that the borders are repainted only when
 * needed.
 */
#include "platform/avbase/ImageConverter.h"

#include <algorithm>
#include <new>

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/Frames.h"
#include "platform/avbase/HostError.h"
#include "platform/avbase/SliceScaler.h"
#include "platform/host/UsableCores.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "avbase";

class ImageConverter final : public AVBased::IImageConverter {
 public:
  // A large picture is scaled on several of the process's cores at once.
  ImageConverter(int32_t code, int32_t width, int32_t height)
      : code_(code), width_(width), height_(height), scaler_(UsableCores()) {}
  ~ImageConverter() = default;

  AVBased::IRawVideoFrame* Convert(AVBased::IRawVideoFrame* frame) override {
    // EnsureBuffers reports a failed allocation by throwing; here that becomes an error and a null
    // result for the caller.
    try {
      return DoConvert(frame);
    } catch (const std::bad_alloc&) {
      SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
      return nullptr;
    }
  }
  void Release() override { std::unique_ptr<ImageConverter> self(this); }

 private:
  AVBased::IRawVideoFrame* DoConvert(AVBased::IRawVideoFrame* frame) {
    PlaneView in;
    if (!ViewOf(frame, &in)) {
      SetError(AVBased::kErrUnknown, "Picture conversion: the frame has no picture in a known format", __LINE__, kUnit);
      return nullptr;
    }
    const AVPixelFormat src_format = ToAVPixelFormat(in.code);
    // Without a fixed code, a direct format is kept and any other goes to its nearest direct one.
    // The choice is made anew for each frame.
    const int32_t code = code_ >= 0 ? code_ : (AVBased::IsDirectPixelFormat(in.code) ? in.code : NearestDirectCode(src_format));
    const int32_t out_w = width_ > 0 ? width_ : in.width;
    const int32_t out_h = height_ > 0 ? height_ : in.height;
    if (code == in.code && out_w == in.width && out_h == in.height) return frame;  // nothing to do
    const AVPixelFormat dst_format = ToAVPixelFormat(code);

    // The fitted rectangle: the whole output, narrowed on one axis to keep
    // the input's aspect, on even positions so chroma stays aligned.
    int32_t fit_w = out_w, fit_h = out_h;
    // Compares the aspect ratios by cross-multiplying in 64 bits. For 1920x1080 into 1280x1024,
    // 1966080 > 1382400, so the height shrinks to 1280 * 1080 / 1920 = 720.
    if (int64_t{in.width} * out_h > int64_t{out_w} * in.height)
      fit_h = static_cast<int32_t>(int64_t{out_w} * in.height / in.width);
    else
      fit_w = static_cast<int32_t>(int64_t{out_h} * in.width / in.height);
    // An odd size loses one pixel, and very flat or narrow pictures keep at least 2. The clamps
    // below matter for an output only 1 pixel wide or high.
    fit_w = std::max(2, fit_w & ~1);
    fit_h = std::max(2, fit_h & ~1);
    if (fit_w > out_w) fit_w = out_w;
    if (fit_h > out_h) fit_h = out_h;
    // Centres the rectangle: 720 rows in 1024 leave 304, so y is 152. An odd offset such as 151
    // would drop to 150.
    const int32_t x = ((out_w - fit_w) / 2) & ~1;
    const int32_t y = ((out_h - fit_h) / 2) & ~1;

    const bool fresh = out_.EnsureBuffers(code, out_w, out_h);
    AVFrame* out = out_.av();
    const bool bordered = fit_w != out_w || fit_h != out_h;
    // The scaler leaves the borders alone, so black painted earlier lasts while buffers and
    // rectangle stay the same. A changed rectangle would otherwise leave parts of the previous
    // picture beside the new one.
    if (bordered && (fresh || fit_w != last_fit_w_ || fit_h != last_fit_h_)) {
      // av_image_fill_black takes its strides as ptrdiff_t, while AVFrame stores them as int.
      const ptrdiff_t lines[4] = {out->linesize[0], out->linesize[1], out->linesize[2], out->linesize[3]};
      av_image_fill_black(out->data, lines, dst_format, AVCOL_RANGE_MPEG, out_w, out_h);
    }
    last_fit_w_ = fit_w;
    last_fit_h_ = fit_h;

    uint8_t* dst[4] = {};
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(dst_format);
    const int planes = av_pix_fmt_count_planes(dst_format);
    for (int p = 0; p < planes; ++p) {
      const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
      const int px = chroma ? x >> d->log2_chroma_w : x;
      const int py = chroma ? y >> d->log2_chroma_h : y;
      int step = 0;
      for (int c = 0; c < d->nb_components; ++c)
        if (d->comp[c].plane == p) step = std::max(step, d->comp[c].step);
      // Moves each plane to the rectangle's corner. For NV12 with x = 240, the chroma plane has px
      // = 120 and step 2, which is 240 bytes.
      dst[p] = out->data[p] + static_cast<ptrdiff_t>(py) * out->linesize[p] + static_cast<ptrdiff_t>(px) * step;
    }
    const ScaleShape shape{in.width, in.height, src_format, fit_w, fit_h, dst_format};
    if (!scaler_.Scale(shape, in.data, in.linesize, dst, out->linesize)) {
      SetError(AVBased::kErrUnknown, "Picture conversion between these formats is not offered", __LINE__, kUnit);
      return nullptr;
    }
    out_.CopyTiming(frame);
    return &out_;
  }

  int32_t code_;
  int32_t width_;
  int32_t height_;
  // -1 equals no real size, so the first picture counts as a changed rectangle.
  int32_t last_fit_w_ = -1;
  int32_t last_fit_h_ = -1;
  SliceScaler scaler_;
  VideoFrame out_;
};

}  // namespace

Owned<AVBased::IImageConverter> MakeImageConverter(int32_t code, int32_t width, int32_t height) {
  // -1 means that the format follows the input; other codes must be in the format table, which
  // lets DoConvert use the code unchecked.
  if (code != -1 && ToAVPixelFormat(code) == AV_PIX_FMT_NONE) {
    SetError(AVBased::kErrBadSetting, "Picture conversion: unknown pixel format " + std::to_string(code), __LINE__, kUnit);
    return nullptr;
  }
  // Zero is allowed and takes that dimension from each input frame, separately for width and
  // height.
  if (width < 0 || height < 0 || width > 16384 || height > 16384) {
    SetError(AVBased::kErrBadSetting, "Picture conversion: bad size", __LINE__, kUnit);
    return nullptr;
  }
  return MakeOwned<AVBased::IImageConverter, ImageConverter>(code, width, height);
}

}  // namespace vorel
