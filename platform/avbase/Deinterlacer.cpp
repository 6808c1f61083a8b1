/*
 * Rebuilds the odd rows of each plane from the even rows next to them, either into a frame of its
 * own or directly in the caller's picture. Both entry points pass through Check, which fills the
 * plane view and turns away unsuitable formats, and then Run, which works out each plane's size
 * and hands it to FilterPlane. The frame returned by Deinterlace belongs to this object and is
 * reused by the next call.
 */
#include "platform/avbase/Deinterlacer.h"

#include <cstring>
#include <new>

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/Frames.h"
#include "platform/avbase/HostError.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "avbase";

// Rows from even source lines: copies them to `dst` (when it is not the
// source) and interpolates the odd ones. `wide` samples are 16-bit.
void FilterPlane(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int row_bytes, int rows, bool wide) {
  // In place, the even rows already sit where they belong. Only odd rows are written below and
  // only even rows are read, so no interpolated row feeds another.
  for (int y = 0; y < rows; y += 2)
    if (dst != src) std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_stride, src + static_cast<ptrdiff_t>(y) * src_stride, static_cast<size_t>(row_bytes));
  for (int y = 1; y < rows; y += 2) {
    const uint8_t* above = src + static_cast<ptrdiff_t>(y - 1) * src_stride;
    // With an even row count the last row has nothing below it. Using the row above twice makes it
    // a plain copy, since (a + a + 1) >> 1 is a.
    const uint8_t* below = y + 1 < rows ? src + static_cast<ptrdiff_t>(y + 1) * src_stride : above;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    if (wide) {
      for (int i = 0; i + 1 < row_bytes; i += 2) {
        uint16_t a, b;
        std::memcpy(&a, above + i, 2);
        std::memcpy(&b, below + i, 2);
        // The sum is computed as int, so two 16-bit samples cannot overflow it. The added 1 rounds
        // halves up: 10 and 13 give 12.
        const uint16_t m = static_cast<uint16_t>((a + b + 1) >> 1);
        std::memcpy(out + i, &m, 2);
      }
    } else {
      for (int i = 0; i < row_bytes; ++i) out[i] = static_cast<uint8_t>((above[i] + below[i] + 1) >> 1);
    }
  }
}

class Deinterlacer final : public AVBased::IImageDeinterlace {
 public:
  ~Deinterlacer() = default;

  AVBased::IRawVideoFrame* Deinterlace(AVBased::IRawVideoFrame* frame) override {
    try {
      PlaneView in;
      if (!Check(frame, &in)) return nullptr;
      // Keeps the buffers of the last call when format and size match and no clone shares them;
      // otherwise allocates, and a failure there arrives below as bad_alloc.
      out_.EnsureBuffers(in.code, in.width, in.height);
      AVFrame* out = out_.av();
      Run(in, out->data, out->linesize);
      out_.CopyTiming(frame);
      return &out_;
    } catch (const std::bad_alloc&) {
      SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
      return nullptr;
    }
  }
  bool DeinterlaceInPlace(AVBased::IRawVideoFrame* frame) override {
    PlaneView in;
    if (!Check(frame, &in)) return false;
    // Source and destination are the same planes, so FilterPlane skips its copying; the timing is
    // already in the frame.
    Run(in, in.data, in.linesize);
    return true;
  }
  void Release() override { std::unique_ptr<Deinterlacer> self(this); }

 private:
  static bool Check(AVBased::IRawVideoFrame* frame, PlaneView* in) {
    if (!ViewOf(frame, in)) {
      SetError(AVBased::kErrUnknown, "Deinterlacing: the frame has no picture in a known format", __LINE__, kUnit);
      return false;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(ToAVPixelFormat(in->code));
    // FilterPlane averages whole bytes or 16-bit words in the host's order, which would give wrong
    // values for bit-packed, wider or big-endian samples.
    if ((d->flags & AV_PIX_FMT_FLAG_BITSTREAM) || d->comp[0].depth > 16 || (d->comp[0].depth > 8 && (d->flags & AV_PIX_FMT_FLAG_BE))) {
      SetError(AVBased::kErrUnknown, "Deinterlacing: pixel format not offered", __LINE__, kUnit);
      return false;
    }
    return true;
  }
  static void Run(const PlaneView& in, uint8_t* const* dst, const int* dst_stride) {
    const AVPixelFormat format = ToAVPixelFormat(in.code);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool wide = d->comp[0].depth > 8;
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < planes; ++p) {
      const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
      // Rounds up so that an odd height keeps its last chroma row: 5 rows of 4:2:0 have 3 chroma
      // rows.
      const int rows = chroma ? AV_CEIL_RSHIFT(in.height, d->log2_chroma_h) : in.height;
      const int row_bytes = av_image_get_linesize(format, in.width, p);
      FilterPlane(in.data[p], in.linesize[p], dst[p], dst_stride[p], row_bytes, rows, wide);
    }
  }

  VideoFrame out_;
};

}  // namespace

Owned<AVBased::IImageDeinterlace> MakeDeinterlacer() { return MakeOwned<AVBased::IImageDeinterlace, Deinterlacer>(); }

}  // namespace vorel
