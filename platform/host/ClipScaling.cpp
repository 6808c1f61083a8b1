/*
 * Makes the pixels of a placed clip picture, either whole or just the part a frame shows.
 * PreparedPart chooses the part; ScalePart (for pictures) and DrawTextPart (for laid-out text)
 * then make it in two steps. First the source region behind the part is scaled or drawn at no more
 * than its own size, then Resample maps that onto the part's exact pixels. The scratch pictures
 * and the swscale context belong to the caller.
 */
#include "platform/host/ClipScaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/avbase/FormatCodes.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vorel {
namespace {

// Source pixels a part reaches beyond its own, for the scaler's filter.
constexpr int64_t kMargin = 2;

// The planes of `rect` of `view`; rect.x and rect.y are multiples of the
// chroma subsampling.
PlaneView CropView(const PlaneView& view, const PixelRect& rect) {
  // No pixels are copied: the crop has moved pointers into the planes of `view` and is valid as
  // long as they are.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(ToAVPixelFormat(view.code));
  PlaneView crop = view;
  crop.width = static_cast<int32_t>(rect.width);
  crop.height = static_cast<int32_t>(rect.height);
  bool done[4] = {};
  for (int c = 0; c < desc->nb_components; ++c) {
    const int p = desc->comp[c].plane;
    if (done[p] || !view.data[p]) continue;
    done[p] = true;
    // Components 1 and 2 are subsampled in YUV formats alone, not in RGB. In NV12 a rect.x of 10
    // gives chroma column 5, and the step of 2 bytes makes that byte 10.
    const bool chroma = (c == 1 || c == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
    const int64_t x = chroma ? rect.x >> desc->log2_chroma_w : rect.x;
    const int64_t y = chroma ? rect.y >> desc->log2_chroma_h : rect.y;
    crop.data[p] = view.data[p] + y * view.linesize[p] + x * desc->comp[c].step;
  }
  return crop;
}

// Bilinear resampling of an RGBA picture into `part`: the destination
// pixel at placed X reads the source at (X + 0.5) * kx - 0.5 - ox (edges
// repeat). kx 1 with an integer ox copies.
void Resample(const uint8_t* src, int src_linesize, int32_t src_width, int32_t src_height, double kx, double ky,
              double ox, double oy, const PixelRect& part, AVFrame* out) {
  struct Tap {
    int32_t first;
    int32_t second;
    int32_t weight;  // of the second, in 1/256
  };
  auto taps = [](int64_t start, int64_t count, double k, double o, int32_t size) {
    std::vector<Tap> t(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      // The clamp is what repeats the edges. Doubling a row of 4 pixels (k = 0.5, o = 0), pixel 1
      // reads at 1.5 * 0.5 - 0.5 = 0.25, so source pixel 1 gets weight 64 and pixel 0 the other
      // 192; pixel 0 would read at -0.25 and is held at 0.
      const double at = std::clamp((static_cast<double>(start + i) + 0.5) * k - 0.5 - o, 0.0, size - 1.0);
      const auto first = static_cast<int32_t>(std::floor(at));
      const int32_t second = std::min(first + 1, size - 1);
      t[static_cast<size_t>(i)] = {first, second, static_cast<int32_t>(std::lround((at - first) * 256))};
    }
    return t;
  };
  const std::vector<Tap> columns = taps(part.x, part.width, kx, ox, src_width);
  const std::vector<Tap> rows = taps(part.y, part.height, ky, oy, src_height);
  for (size_t r = 0; r < rows.size(); ++r) {
    const uint8_t* a = src + static_cast<ptrdiff_t>(rows[r].first) * src_linesize;
    const uint8_t* b = src + static_cast<ptrdiff_t>(rows[r].second) * src_linesize;
    const int32_t wy = rows[r].weight;
    uint8_t* d = out->data[0] + static_cast<ptrdiff_t>(r) * out->linesize[0];
    for (size_t c = 0; c < columns.size(); ++c) {
      const Tap& t = columns[c];
      const uint8_t* a0 = a + t.first * 4;
      const uint8_t* a1 = a + t.second * 4;
      const uint8_t* b0 = b + t.first * 4;
      const uint8_t* b1 = b + t.second * 4;
      for (int k = 0; k < 4; ++k) {
        const int32_t top = a0[k] * (256 - t.weight) + a1[k] * t.weight;
        const int32_t bottom = b0[k] * (256 - t.weight) + b1[k] * t.weight;
        // Two weights in 1/256 give a scale of 65536, hence the shift by 16; 32768 rounds to
        // nearest. The largest sum, 255 * 65536 + 32768, still yields 255, so no clamp is needed.
        d[c * 4 + k] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
    }
  }
}

}  // namespace

void ExtendRightEdge(AVFrame* rgba) {
  if (rgba->width <= 0) return;
  const size_t used = static_cast<size_t>(rgba->width) * 4;
  for (int32_t y = 0; y < rgba->height; ++y) {
    uint8_t* row = rgba->data[0] + static_cast<ptrdiff_t>(y) * rgba->linesize[0];
    // With a width of 10 and a linesize of 64, bytes 40 to 63 get six copies of the pixel at bytes
    // 36 to 39.
    for (size_t at = used; at + 4 <= static_cast<size_t>(rgba->linesize[0]); at += 4) std::memcpy(row + at, row + used - 4, 4);
  }
}

PixelRect PreparedPart(int64_t width, int64_t height, int64_t x, int64_t y, int32_t frame_width,
                       int32_t frame_height) {
  // This part does not depend on the position, so a picture made whole need not be made again when
  // it merely moves.
  if (MadeWhole(width, height)) return PixelRect{0, 0, width, height};
  // For a width of 10000 at x = -300 on a frame 1920 wide, x0 is 300 and x1 is 1920 + 300 = 2220,
  // which leaves 1920 columns.
  const int64_t x0 = std::max<int64_t>(0, -x), y0 = std::max<int64_t>(0, -y);
  const int64_t x1 = std::min(width, frame_width - x), y1 = std::min(height, frame_height - y);
  if (x1 <= x0 || y1 <= y0) return PixelRect{};
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

bool ScalePart(const PlaneView& picture, int64_t width, int64_t height, const PixelRect& part, SwsContext** sws,
               VideoFrame* scratch, VideoFrame* out) {
  // Nothing lands on the frame: that counts as success with a cleared picture, not as a failure.
  if (part.Empty()) {
    out->Clear();
    return true;
  }
  const AVPixelFormat format = ToAVPixelFormat(picture.code);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  const double sx = static_cast<double>(width) / picture.width;
  const double sy = static_cast<double>(height) / picture.height;
  // The source pixels the part comes from, and the size they are scaled to
  // first: the part's own scale when that shrinks, else their own size (the
  // enlargement is left to the resampling, which makes only the part).
  const int64_t ax = int64_t{1} << desc->log2_chroma_w, ay = int64_t{1} << desc->log2_chroma_h;
  // Goes back from placed to source pixels, rounding outward. For a picture 1920 wide placed at
  // 19200 (sx = 10) and a part of 1920 columns from 1000, x0 is 100 - 2 = 98 and x1 is 292 + 2 =
  // 294.
  int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(part.x / sx)) - kMargin);
  int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(part.y / sy)) - kMargin);
  // Moves the corner out to a whole chroma sample, as CropView needs; the region can only grow by
  // it.
  x0 -= x0 % ax;
  y0 -= y0 % ay;
  const int64_t x1 = std::min<int64_t>(picture.width, static_cast<int64_t>(std::ceil((part.x + part.width) / sx)) + kMargin);
  const int64_t y1 = std::min<int64_t>(picture.height, static_cast<int64_t>(std::ceil((part.y + part.height) / sy)) + kMargin);
  const PixelRect source{x0, y0, x1 - x0, y1 - y0};
  // In the example the 196 source columns stay 196; at sx = 0.5 they would become 98. The lower
  // bound of 1 keeps a strong reduction from giving swscale an empty size.
  const auto iw = static_cast<int32_t>(std::max<int64_t>(1, std::lround(source.width * std::min(sx, 1.0))));
  const auto ih = static_cast<int32_t>(std::max<int64_t>(1, std::lround(source.height * std::min(sy, 1.0))));
  const PlaneView crop = CropView(picture, source);
  scratch->EnsureBuffers(AVBased::kPixRGBA, iw, ih);
  *sws = sws_getCachedContext(*sws, crop.width, crop.height, format, iw, ih, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr,
                              nullptr, nullptr);
  if (!*sws) return false;
  sws_scale(*sws, crop.data, crop.linesize, 0, crop.height, scratch->av()->data, scratch->av()->linesize);
  // iw and ih are rounded, so the scale reached can differ a little from the one wanted. Resample
  // gets the scale reached and makes up the rest: in the example ex is 1, and part column 1000
  // reads scratch column 1000.5 * 0.1 - 0.5 - 98 = 1.55.
  const double ex = static_cast<double>(iw) / source.width, ey = static_cast<double>(ih) / source.height;
  out->EnsureBuffers(AVBased::kPixRGBA, static_cast<int32_t>(part.width), static_cast<int32_t>(part.height));
  Resample(scratch->av()->data[0], scratch->av()->linesize[0], iw, ih, ex / sx, ey / sy, x0 * ex, y0 * ey, part,
           out->av());
  return true;
}

void DrawTextPart(TextLayout& text, int64_t width, int64_t height, const PixelRect& part, RgbaPicture* scratch,
                  VideoFrame* out) {
  if (part.Empty() || text.width() <= 0) {
    out->Clear();
    return;
  }
  const double sx = static_cast<double>(width) / text.width();
  const double sy = static_cast<double>(height) / text.height();
  // Drawn at the part's own scale when that shrinks (the glyphs come out
  // small), else at the text's own size and enlarged by the resampling.
  const double tx = std::min(sx, 1.0), ty = std::min(sy, 1.0);
  const int64_t drawn_width = static_cast<int64_t>(std::ceil(text.width() * tx));
  const int64_t drawn_height = static_cast<int64_t>(std::ceil(text.height() * ty));
  // These are coordinates in the text as drawn at tx, ty. When it shrinks, tx equals sx, the ratio
  // is 1 and Resample just copies; when it grows, tx is 1 and the ratio 1 / sx.
  const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(part.x * tx / sx)) - kMargin);
  const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(part.y * ty / sy)) - kMargin);
  const int64_t x1 = std::min(drawn_width, static_cast<int64_t>(std::ceil((part.x + part.width) * tx / sx)) + kMargin);
  const int64_t y1 = std::min(drawn_height, static_cast<int64_t>(std::ceil((part.y + part.height) * ty / sy)) + kMargin);
  // At least one row and one column, since Resample has no valid index into an empty picture.
  text.Draw(tx, ty, PixelRect{x0, y0, std::max<int64_t>(1, x1 - x0), std::max<int64_t>(1, y1 - y0)}, scratch);
  out->EnsureBuffers(AVBased::kPixRGBA, static_cast<int32_t>(part.width), static_cast<int32_t>(part.height));
  Resample(scratch->pixels.data(), scratch->width * 4, scratch->width, scratch->height, tx / sx, ty / sy,
           static_cast<double>(x0), static_cast<double>(y0), part, out->av());
}

}  // namespace vorel
