/*
 * Renders one still from the timeline. FramePicture borrows a player for the snapshot, seeks,
 * reads until a picture arrives, scales it into a frame of the wanted size and hands that to
 * Encode, which returns the compressed bytes. The pixel format chosen for the frame must suit the
 * encoder Encode picks, so both depend on the same format argument.
 */
#include "tools/serve/Pictures.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "plugin/ErrorCodes.h"
#include "tools/seix/VideoFit.h"

namespace seix::serve {

namespace {

// The FFmpeg free functions take the address of a pointer and null it; here that is the deleter's
// own copy.
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::string Encode(AVFrame& picture, PictureFormat format) {
  const AVCodec* codec = avcodec_find_encoder(format == PictureFormat::kPng ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
  if (codec == nullptr) throw ToolError("this libavcodec has no picture encoder");
  std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(codec));
  if (!c) throw ToolError("cannot allocate a picture encoder");
  c->width = picture.width;
  c->height = picture.height;
  c->pix_fmt = static_cast<AVPixelFormat>(picture.format);
  c->time_base = AVRational{1, 25};
  if (format == PictureFormat::kJpeg) {
    // A fixed, high quality: the preview is compared with what renders give.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // The quantiser 3 is given in lambda units, and the frame carries the same value because the
    // encoder reads the quality from each frame.
    c->global_quality = FF_QP2LAMBDA * 3;
    picture.quality = c->global_quality;
    c->color_range = AVCOL_RANGE_JPEG;
  }
  if (avcodec_open2(c.get(), codec, nullptr) < 0) throw ToolError("cannot open the picture encoder");
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  // The null frame tells the encoder that no more input follows, so it gives out the packet even
  // if it would otherwise wait.
  if (!packet || avcodec_send_frame(c.get(), &picture) < 0 || avcodec_send_frame(c.get(), nullptr) < 0 ||
      avcodec_receive_packet(c.get(), packet.get()) < 0)
    throw ToolError("the picture encoder failed");
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
}

}  // namespace

std::string FramePicture(Playback& playback, const Snapshot& snapshot, uint32_t ms, int32_t width, PictureFormat format) {
  Playback::Lease lease = playback.Borrow(snapshot);
  const MovieFacts& movie = lease.movie();
  if (!movie.video) throw ToolError("the project has no pictures (mode 2)");
  AVBased::IAVSource& source = lease.source();
  ClearThreadError();
  source.Seek(ms);
  AVBased::IRawVideoFrame* video = nullptr;
  // A read may bring only sound or nothing, so reading goes on; the limit keeps a source that
  // yields no picture from looping forever.
  for (int reads = 0; video == nullptr && reads < 10000; ++reads) {
    AVBased::IRawAudioFrame* audio = nullptr;
    uint32_t flags = 0;
    ClearThreadError();
    if (!source.Read(&audio, &video, &flags, 1)) {
      if (ThreadErrorCode() == AVBased::kErrEndOfTimeline) break;
      FailWithThreadError("playing at " + std::to_string(ms) + " ms");
    }
  }
  if (video == nullptr) throw ToolError("no picture at " + std::to_string(ms) + " ms");

  // Even sizes suit 4:2:0, whose colour planes are half as wide and high. For a 1920x1080 movie,
  // width 500 gives 281 and then 280 lines.
  width = std::clamp(width, 16, 3840) & ~1;
  int32_t fw = movie.width, fh = movie.height;
  if (fw <= 0 || fh <= 0) video->GetSize(&fw, &fh);
  const int32_t height = std::max(2, static_cast<int32_t>(static_cast<int64_t>(width) * fh / std::max(1, fw)) & ~1);
  std::unique_ptr<AVFrame, FrameFree> out(av_frame_alloc());
  if (!out) throw ToolError("cannot allocate a picture");
  out->format = format == PictureFormat::kPng ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
  out->width = width;
  out->height = height;
  if (av_frame_get_buffer(out.get(), 0) < 0) throw ToolError("cannot allocate a picture");
  VideoFitter fitter;
  fitter.Fit(*video, *out);
  return Encode(*out, format);
}

}  // namespace seix::serve
