#include "platform/avbase/PixelFormats.h"

#include "plugin/AVBased.h"

namespace vorel {
namespace {

struct Pair {
  int32_t code;
  AVPixelFormat format;
};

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

}  // namespace vorel
