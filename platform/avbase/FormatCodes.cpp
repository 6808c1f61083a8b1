/*
 * Translates pixel and sample formats between the framework's codes and FFmpeg's enums. Pixel
 * formats go through one table searched in both directions, so a new entry serves both lookups at
 * once. Sample formats use switches, with planar layout handled apart from the code.
 */
#include "platform/avbase/FormatCodes.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "plugin/AVBased.h"

namespace vorel {
namespace {

struct Pair {
  int32_t code;
  AVPixelFormat format;
};

// The 10-bit codes stand for the little-endian variants; their big-endian counterparts have no
// entry and therefore no code.
constexpr Pair kTable[] = {
    {AVBased::kPixYUV420P, AV_PIX_FMT_YUV420P},     {AVBased::kPixYUV422P, AV_PIX_FMT_YUV422P},
    {AVBased::kPixYUV444P, AV_PIX_FMT_YUV444P},     {AVBased::kPixGray8, AV_PIX_FMT_GRAY8},
    {AVBased::kPixYUVJ420P, AV_PIX_FMT_YUVJ420P},   {AVBased::kPixBGRA, AV_PIX_FMT_BGRA},
    {AVBased::kPixRGBA, AV_PIX_FMT_RGBA},           {AVBased::kPixNV12, AV_PIX_FMT_NV12},
    {AVBased::kPixYUYV422, AV_PIX_FMT_YUYV422},     {AVBased::kPixRGB24, AV_PIX_FMT_RGB24},
    {AVBased::kPixBGR24, AV_PIX_FMT_BGR24},         {AVBased::kPixYUVJ422P, AV_PIX_FMT_YUVJ422P},
    {AVBased::kPixYUVJ444P, AV_PIX_FMT_YUVJ444P},   {AVBased::kPixUYVY422, AV_PIX_FMT_UYVY422},
    {AVBased::kPixNV21, AV_PIX_FMT_NV21},           {AVBased::kPixARGB, AV_PIX_FMT_ARGB},
    {AVBased::kPixABGR, AV_PIX_FMT_ABGR},           {AVBased::kPixYUV420P10, AV_PIX_FMT_YUV420P10LE},
    {AVBased::kPixYUV422P10, AV_PIX_FMT_YUV422P10LE}, {AVBased::kPixYUV444P10, AV_PIX_FMT_YUV444P10LE},
    {AVBased::kPixYUVA420P, AV_PIX_FMT_YUVA420P},   {AVBased::kPixGBRP, AV_PIX_FMT_GBRP},
};

}  // namespace

AVPixelFormat ToAVPixelFormat(int32_t code) {
  for (const Pair& p : kTable)
    if (p.code == code) return p.format;
  return AV_PIX_FMT_NONE;
}

int32_t FromAVPixelFormat(AVPixelFormat format) {
  for (const Pair& p : kTable)
    if (p.format == format) return p.code;
  return -1;
}

int32_t NearestDirectCode(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return AVBased::kPixYUV420P;
  // Tested before the component count and subsampling, so gray with alpha becomes BGRA and not
  // GRAY8, and planar RGB is not taken for 4:4:4 YUV.
  if ((d->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0) return AVBased::kPixBGRA;
  if (d->nb_components == 1) return AVBased::kPixGray8;
  if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) return AVBased::kPixYUV444P;
  if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) return AVBased::kPixYUV422P;
  // Also takes subsamplings without a direct match, such as 4:1:1 (shifts 2 and 0) and 4:4:0
  // (shifts 0 and 1).
  return AVBased::kPixYUV420P;
}

AVSampleFormat ToAVSampleFormat(int32_t code, bool planar) {
  AVSampleFormat f = AV_SAMPLE_FMT_NONE;
  switch (code) {
    case AVBased::kSampleU8: f = AV_SAMPLE_FMT_U8; break;
    case AVBased::kSampleS16: f = AV_SAMPLE_FMT_S16; break;
    case AVBased::kSampleS32: f = AV_SAMPLE_FMT_S32; break;
    case AVBased::kSampleFloat: f = AV_SAMPLE_FMT_FLT; break;
    case AVBased::kSampleDouble: f = AV_SAMPLE_FMT_DBL; break;
    // Returns at once, so the planar lookup below only sees formats from this switch.
    default: return AV_SAMPLE_FMT_NONE;
  }
  return planar ? av_get_planar_sample_fmt(f) : f;
}

int32_t FromAVSampleFormat(AVSampleFormat format) {
  // Planar formats are folded into their packed twins first, so S16 and S16P give the same code. A
  // caller that needs the plane arrangement must keep it separately.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return AVBased::kSampleU8;
    case AV_SAMPLE_FMT_S16: return AVBased::kSampleS16;
    case AV_SAMPLE_FMT_S32: return AVBased::kSampleS32;
    case AV_SAMPLE_FMT_FLT: return AVBased::kSampleFloat;
    case AV_SAMPLE_FMT_DBL: return AVBased::kSampleDouble;
    default: return 0;
  }
}

}  // namespace vorel
