/*
 * Decodes a media file from start to end and records when each picture is shown, what is drawn in
 * it and when tone bursts begin. ScanMedia runs a Scanner once over an empty result: Run opens the
 * file, picks one video and one audio stream and passes their packets to Decode, which hands each
 * frame to Picture or Sound. Both add to the shared result, and the end times are worked out only
 * after the decoders are drained. A failed start leaves ok false and a reason in error.
 * FlashOnsets then needs only the collected pictures.
 */
#include "tests/reliability/AvScan.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/avbase/LibavOwned.h"
#include "tests/reliability/ClipSet.h"

namespace reliability {

namespace {

constexpr int32_t kLoud = 1600;            // of 32767: a tone burst at half scale is far above
constexpr double kQuietBeforeOnsetMs = 100;

using FormatPtr = vorel::AVInputPtr;
using CodecPtr = vorel::AVCodecContextPtr;
using FramePtr = vorel::AVFramePtr;
using PacketPtr = vorel::AVPacketPtr;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Returns null if the decoder is missing or any step fails. The stream's parameters must be copied
// into the context before it is opened, since they carry the setup data many codecs need.
CodecPtr OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0 ||
      avcodec_open2(ctx.get(), codec, nullptr) < 0)
    return nullptr;
  return ctx;
}

ScannedPicture ReadPicture(const AVFrame* f, double time_ms) {
  ScannedPicture p;
  p.time_ms = time_ms;
  // Only plane 0 is read, which in planar YUV is the brightness; that is enough for black and
  // white marks.
  p.code = ReadClipCode(f->data[0], f->linesize[0], f->width, f->height);
  p.flash = ReadClipFlash(f->data[0], f->linesize[0], f->width, f->height);
  return p;
}

// Magnitude of sample `i` of channel `ch`, scaled to 16 bits.
int32_t Magnitude(const AVFrame* f, int i, int ch, int channels) {
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
  // Planar formats keep one plane per channel, the others interleave all channels in one. In
  // interleaved stereo, sample 3 of channel 1 is at 3 * 2 + 1 = 7.
  const int at = planar ? i : i * channels + ch;
  double v = 0;
  // Folding planar formats into their packed twins lets one case serve both. Unsigned 8-bit sound
  // is centred on 128, so that is subtracted first. A format not listed counts as silence.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: v = (reinterpret_cast<const uint8_t*>(base)[at] - 128) * 256.0; break;
    case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(base)[at]; break;
    case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const int32_t*>(base)[at] / 65536.0; break;
    case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(base)[at] * 32767.0; break;
    case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double*>(base)[at] * 32767.0; break;
    default: return 0;
  }
  return static_cast<int32_t>(std::fabs(v));
}

class Scanner {
 public:
  explicit Scanner(MediaScan& out) : out_(out) {}

  bool Run(const std::string& path) {
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) return Fail("open: " + AvError(rc));
    // Ownership is taken only after a successful open; on failure libavformat has already freed
    // the context.
    FormatPtr fmt(raw);
    if ((rc = avformat_find_stream_info(fmt.get(), nullptr)) < 0) return Fail("stream info: " + AvError(rc));
    // A negative index means there is no such stream. That is not an error: the file is scanned
    // for the other kind, and no packet matches the negative index.
    vindex_ = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    aindex_ = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vindex_ >= 0) {
      vstream_ = fmt->streams[vindex_];
      vdec_ = OpenDecoder(vstream_);
      if (!vdec_) return Fail("no video decoder");
      const AVRational rate = vstream_->r_frame_rate;
      // The period is the inverse of the rate: 25/1 gives 1000 * 1 / 25 = 40 ms. An unknown rate
      // gives 0, and the video then ends at its last picture's time.
      out_.frame_period_ms = rate.num > 0 ? 1000.0 * rate.den / rate.num : 0;
    }
    if (aindex_ >= 0) {
      astream_ = fmt->streams[aindex_];
      adec_ = OpenDecoder(astream_);
      if (!adec_) return Fail("no audio decoder");
      out_.sample_rate = adec_->sample_rate;
    }
    PacketPtr pkt(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    while ((rc = av_read_frame(fmt.get(), pkt.get())) >= 0) {
      if (pkt->stream_index == vindex_) Decode(vdec_.get(), pkt.get(), true);
      else if (pkt->stream_index == aindex_) Decode(adec_.get(), pkt.get(), false);
      av_packet_unref(pkt.get());
    }
    // A null packet tells the decoder that the input is over, so it releases the frames it still
    // holds. Without this the last pictures or sounds could be missing and the end times too
    // early.
    if (vdec_) Decode(vdec_.get(), nullptr, true);
    if (adec_) Decode(adec_.get(), nullptr, false);
    if (!out_.pictures.empty()) out_.video_end_ms = out_.pictures.back().time_ms + out_.frame_period_ms;
    if (out_.sample_rate > 0)
      out_.audio_end_ms = out_.audio_start_ms + 1000.0 * static_cast<double>(out_.samples) / out_.sample_rate;
    out_.ok = true;
    return true;
  }

 private:
  bool Fail(const std::string& why) {
    out_.error = why;
    return false;
  }

  void Decode(AVCodecContext* dec, const AVPacket* pkt, bool video) {
    if (avcodec_send_packet(dec, pkt) < 0) return;
    // One packet may give no frame or several. The loop ends on a negative code, whether the
    // decoder wants more input or is fully drained.
    while (avcodec_receive_frame(dec, frame_.get()) >= 0) {
      if (video) Picture(); else Sound();
      av_frame_unref(frame_.get());
    }
  }

  void Picture() {
    const int64_t pts = frame_->best_effort_timestamp;
    // Stream ticks become milliseconds: 512 ticks of 1/12800 s are 40 ms. A picture without a
    // timestamp is put at 0.
    const double ms = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(vstream_->time_base) * 1000.0;
    out_.pictures.push_back(ReadPicture(frame_.get(), ms));
  }

  // Sample-exact onsets: the sound is counted on from the first frame's time,
  // because the tool writes it without gaps.
  void Sound() {
    if (out_.samples == 0) {
      const int64_t pts = frame_->best_effort_timestamp;
      out_.audio_start_ms = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(astream_->time_base) * 1000.0;
    }
    const int channels = frame_->ch_layout.nb_channels;
    const double quiet_samples = kQuietBeforeOnsetMs * out_.sample_rate / 1000.0;
    for (int i = 0; i < frame_->nb_samples; ++i) {
      int32_t peak = 0;
      for (int ch = 0; ch < channels; ++ch) peak = std::max(peak, Magnitude(frame_.get(), i, ch, channels));
      const int64_t n = out_.samples + i;
      if (peak > kLoud) {
        // A tone passes through zero many times, so a quiet sample does not end a burst. Only a
        // gap of more than 100 ms since the last loud sample does, which is 4800 samples at 48000
        // Hz. The first loud sample of the file always counts as an onset.
        if (last_loud_ < 0 || static_cast<double>(n - last_loud_) > quiet_samples)
          out_.beep_onsets_ms.push_back(out_.audio_start_ms + 1000.0 * static_cast<double>(n) / out_.sample_rate);
        last_loud_ = n;
      }
    }
    out_.samples += frame_->nb_samples;
  }

  MediaScan& out_;
  int vindex_ = -1;
  int aindex_ = -1;
  const AVStream* vstream_ = nullptr;
  const AVStream* astream_ = nullptr;
  CodecPtr vdec_;
  CodecPtr adec_;
  FramePtr frame_;
  int64_t last_loud_ = -1;
};

}  // namespace

// The outcome of Run is not lost: it is also in the result's ok and error fields, which callers
// should check before using the lists.
MediaScan ScanMedia(const std::string& path) {
  MediaScan scan;
  Scanner(scan).Run(path);
  return scan;
}

std::vector<double> FlashOnsets(const MediaScan& scan) {
  std::vector<double> onsets;
  bool before = false;
  for (const ScannedPicture& p : scan.pictures) {
    // Only the change from dark to flash counts: flags 0, 1, 1, 0, 1 give the times of the second
    // and fifth pictures. A flash on the very first picture is an onset too.
    if (p.flash && !before) onsets.push_back(p.time_ms);
    before = p.flash;
  }
  return onsets;
}

}  // namespace reliability
