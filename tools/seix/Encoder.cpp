#include "tools/seix/Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/host/UsableCores.h"
#include "tools/seix/AudioConvert.h"
#include "tools/seix/KnownNames.h"
#include "tools/seix/Session.h"
#include "tools/seix/VideoFit.h"

namespace seix {

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

const AVCodec* ChooseEncoder(const std::string& name, AVCodecID fallback, AVMediaType type) {
  const AVCodec* codec = nullptr;
  if (!name.empty()) {
    codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr) {
      const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name.c_str());
      if (d != nullptr) codec = avcodec_find_encoder(d->id);
    }
    if (codec == nullptr) throw ToolError("no encoder named '" + name + "' in this libavcodec");
  } else if (fallback == AV_CODEC_ID_H264) {
    codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) codec = avcodec_find_encoder(fallback);
  } else {
    codec = avcodec_find_encoder(fallback);
  }
  if (codec == nullptr) throw ToolError(std::string("no encoder for ") + avcodec_get_name(fallback));
  if (codec->type != type)
    throw ToolError(std::string("'") + codec->name + "' is not a " + av_get_media_type_string(type) + " encoder");
  return codec;
}

const AVCodec* VideoEncoder(const AVOutputFormat* of, const std::string& name) {
  AVCodecID fallback = of->video_codec;
  if (std::string(of->name) == "nut") fallback = AV_CODEC_ID_RAWVIDEO;
  if (fallback == AV_CODEC_ID_NONE && name.empty())
    throw ToolError(std::string("the ") + of->name + " muxer holds no pictures");
  return ChooseEncoder(name, fallback, AVMEDIA_TYPE_VIDEO);
}

// Unused dictionary entries are options the encoder does not have.
void WarnUnused(const AVCodec* codec, AVDictionary* left) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(left, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    std::fprintf(stderr, "seix: note: encoder %s has no option '%s'; ignored\n", codec->name, e->key);
}

// Names of the encoding options of `c` (generic and the encoder's own) for
// a hint; only those of the codec's kind.
std::vector<std::string> OptionNames(AVCodecContext* c) {
  const int kind = c->codec_type == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_VIDEO_PARAM : AV_OPT_FLAG_AUDIO_PARAM;
  std::vector<std::string> names;
  for (void* obj : {static_cast<void*>(c), c->priv_data}) {
    if (obj == nullptr) continue;
    for (const AVOption* o = nullptr; (o = av_opt_next(obj, o)) != nullptr;)
      if (o->type != AV_OPT_TYPE_CONST && (o->flags & AV_OPT_FLAG_ENCODING_PARAM) && (o->flags & kind)) names.push_back(o->name);
  }
  return names;
}

// Sets the defaults for the encoder, then `given` (the user's), on the
// context before it opens. An option the encoder does not have, or a value
// it refuses, stops the render with the option's name.
void SetOptions(AVCodecContext* c, const std::vector<std::pair<std::string, std::string>>& given, const char* flag) {
  std::vector<std::pair<std::string, std::string>> all = DefaultEncoderOptions(c->codec->name, av_log_get_level());
  for (const auto& [key, value] : given) {
    auto same = std::find_if(all.begin(), all.end(), [&](const auto& d) { return d.first == key; });
    if (same == all.end()) {
      all.emplace_back(key, value);
    } else if (key == "x265-params" && value.find("log-level") == std::string::npos) {
      same->second = value + ":" + same->second;  // the user's x265 settings, still quiet
    } else {
      same->second = value;
    }
  }
  for (const auto& [key, value] : all) {
    const int rc = av_opt_set(c, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (rc == AVERROR_OPTION_NOT_FOUND) {
      const std::string near = NearestName(key, OptionNames(c));
      throw ToolError(std::string("--") + flag + " " + key + ": the " + c->codec->name + " encoder has no option '" + key +
                      "'" + (near.empty() ? "" : "; did you mean '" + near + "'?"));
    }
    if (rc < 0)
      throw ToolError(std::string("--") + flag + " " + key + "=" + value + ": the " + c->codec->name +
                      " encoder refuses the value (" + AvError(rc) + ")");
  }
}

// `rate` when the encoder takes it, else the lowest rate it takes above it
// (else its highest): Opus encodes 48000 Hz only, and sound of any other
// rate is resampled to it.
int32_t SupportedRate(const AVCodec* codec, int32_t rate) {
  if (codec->supported_samplerates == nullptr) return rate;
  int32_t above = 0, highest = 0;
  for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
    if (*r == rate) return rate;
    if (*r > rate && (above == 0 || *r < above)) above = *r;
    highest = std::max(highest, *r);
  }
  return above != 0 ? above : highest;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DefaultEncoderOptions(const std::string& encoder, int av_log_level) {
  // cpu-used 4 with row-based threads: measured in bench/README.md.
  if (encoder == "libvpx-vp9") return {{"deadline", "good"}, {"cpu-used", "4"}, {"row-mt", "1"}};
  if (encoder == "libvpx") return {{"deadline", "good"}, {"cpu-used", "4"}};
  if (encoder == "libaom-av1") return {{"cpu-used", "6"}, {"row-mt", "1"}};
  if (encoder == "libx265" && av_log_level < AV_LOG_INFO) return {{"x265-params", "log-level=error"}};
  return {};
}

bool EncodesPicturesWithThreads(const EncodeSettings& settings) {
  const AVOutputFormat* of = av_guess_format(settings.format.c_str(), nullptr, nullptr);
  if (of == nullptr || (of->video_codec == AV_CODEC_ID_NONE && settings.video_codec.empty())) return false;
  const AVCodec* codec = VideoEncoder(of, settings.video_codec);
  // These only copy the picture, on threads or not.
  if (codec->id == AV_CODEC_ID_RAWVIDEO || codec->id == AV_CODEC_ID_WRAPPED_AVFRAME) return false;
  return (codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS)) != 0;
}

void MovieWriter::FrameDeleter::operator()(AVFrame* f) const noexcept { av_frame_free(&f); }

struct MovieWriter::Output {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* video_stream = nullptr;
  AVStream* audio_stream = nullptr;
  AVPacket* packets[2] = {nullptr, nullptr};  // one a stream: each is encoded on its own thread
  bool header_written = false;

  ~Output() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_packet_free(&packets[0]);
    av_packet_free(&packets[1]);
    if (format != nullptr) {
      if (!(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

MovieWriter::MovieWriter(const EncodeSettings& settings)
    : settings_(settings),
      out_(std::make_unique<Output>()),
      // Every frame in flight comes from a pool of its stream, and one more
      // slot takes the end of the work.
      video_work_(static_cast<size_t>(settings.queue_frames) + 1),
      audio_work_(static_cast<size_t>(settings.queue_frames) * 6 + 1),
      free_video_(static_cast<size_t>(settings.queue_frames)),
      free_audio_(static_cast<size_t>(settings.queue_frames) * 6) {
  if (!settings_.video && !settings_.audio) throw ToolError("nothing to write: the output holds neither picture nor sound");
  if (settings_.first_slot < 0 || settings_.end_slot <= settings_.first_slot) throw ToolError("an empty range of frames");
  if ((settings_.video || settings_.count_pictures) && (settings_.frame_rate.num <= 0 || settings_.frame_rate.den <= 0))
    throw ToolError("bad frame rate");
  next_slot_ = settings_.first_slot;
  const int rc = avformat_alloc_output_context2(&out_->format, nullptr, settings_.format.c_str(),
                                                settings_.path.empty() ? nullptr : settings_.path.c_str());
  if (rc < 0 || out_->format == nullptr)
    throw ToolError("libavformat has no muxer '" + settings_.format + "': " + AvError(rc));
  out_->packets[0] = av_packet_alloc();
  out_->packets[1] = av_packet_alloc();
  if (out_->packets[0] == nullptr || out_->packets[1] == nullptr) throw ToolError("cannot allocate a packet");
  if (settings_.video) OpenVideo();
  if (settings_.audio) OpenAudio();

  if (!(out_->format->oformat->flags & AVFMT_NOFILE)) {
    const int orc = avio_open(&out_->format->pb, settings_.path.c_str(), AVIO_FLAG_WRITE);
    if (orc < 0) throw ToolError("cannot create " + settings_.path + ": " + AvError(orc));
  }
  const int hrc = avformat_write_header(out_->format, nullptr);
  if (hrc < 0) throw ToolError("the " + settings_.format + " muxer refused the streams: " + AvError(hrc));
  out_->header_written = true;
  if (out_->video != nullptr) video_worker_ = std::thread([this] { EncodeLoop(0); });
  if (out_->audio != nullptr && !audio_inline_) audio_worker_ = std::thread([this] { EncodeLoop(1); });
}

void MovieWriter::OpenVideo() {
  const AVCodec* codec = VideoEncoder(out_->format->oformat, settings_.video_codec);
  AVCodecContext* c = out_->video = avcodec_alloc_context3(codec);
  if (c == nullptr) throw ToolError("cannot allocate the video encoder");

  AVPixelFormat pix = AV_PIX_FMT_NONE;
  if (!settings_.pixel_format.empty()) {
    pix = av_get_pix_fmt(settings_.pixel_format.c_str());
    if (pix == AV_PIX_FMT_NONE) throw ToolError("unknown pixel format '" + settings_.pixel_format + "'");
  } else if (codec->pix_fmts == nullptr) {
    pix = AV_PIX_FMT_YUV420P;
  } else {
    pix = codec->pix_fmts[0];
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == AV_PIX_FMT_YUV420P) pix = *p;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
  int32_t w = settings_.width;
  int32_t h = settings_.height;
  if (desc->log2_chroma_w > 0) w &= ~1;
  if (desc->log2_chroma_h > 0) h &= ~1;
  if (w <= 0 || h <= 0) throw ToolError("bad picture size " + std::to_string(w) + "x" + std::to_string(h));
  if (settings_.frame_rate.num <= 0 || settings_.frame_rate.den <= 0) throw ToolError("bad frame rate");
  settings_.width = w;
  settings_.height = h;

  c->width = w;
  c->height = h;
  c->pix_fmt = pix;
  c->framerate = settings_.frame_rate;
  c->time_base = av_inv_q(settings_.frame_rate);
  c->sample_aspect_ratio = AVRational{1, 1};
  if (settings_.video_bitrate > 0) c->bit_rate = settings_.video_bitrate;
  if (out_->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (settings_.closed_gop) c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  // At most one encoder thread a core this process may use: encoders' own
  // default of more threads than cores buys little speed for much memory
  // (each holds frames in flight), and under taskset the machine's core
  // count would be more threads still.
  c->thread_count = settings_.encoder_threads > 0 ? settings_.encoder_threads : vorel::UsableCores();
  SetOptions(c, settings_.video_options, "vopt");
  AVDictionary* options = nullptr;
  if (settings_.crf >= 0) av_dict_set_int(&options, "crf", settings_.crf, 0);
  if (!settings_.preset.empty()) av_dict_set(&options, "preset", settings_.preset.c_str(), 0);
  const int rc = avcodec_open2(c, codec, &options);
  WarnUnused(codec, options);
  av_dict_free(&options);
  if (rc < 0) throw ToolError(std::string("cannot open the video encoder ") + codec->name + ": " + AvError(rc));

  out_->video_stream = avformat_new_stream(out_->format, nullptr);
  if (out_->video_stream == nullptr) throw ToolError("cannot add a video stream");
  out_->video_stream->time_base = c->time_base;
  out_->video_stream->avg_frame_rate = settings_.frame_rate;
  out_->video_stream->sample_aspect_ratio = c->sample_aspect_ratio;
  if (avcodec_parameters_from_context(out_->video_stream->codecpar, c) < 0)
    throw ToolError("cannot describe the video stream");

  fitter_ = std::make_unique<VideoFitter>(vorel::UsableCores());
  // The null muxer only counts pictures (see Video): no picture is copied.
  const int32_t pictures = settings_.format == "null" ? 0 : settings_.queue_frames;
  for (int32_t i = 0; i < pictures; ++i) {
    AVFrame* f = av_frame_alloc();
    if (f == nullptr) throw ToolError("cannot allocate a picture");
    frames_.emplace_back(f);
    f->format = pix;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 0) < 0) throw ToolError("cannot allocate a picture");
    free_video_.Push(f);
  }
}

void MovieWriter::OpenAudio() {
  const AVOutputFormat* of = out_->format->oformat;
  AVCodecID fallback = of->audio_codec;
  if (std::string(of->name) == "nut") fallback = AV_CODEC_ID_PCM_S16LE;
  if (fallback == AV_CODEC_ID_NONE && settings_.audio_codec.empty())
    throw ToolError(std::string("the ") + of->name + " muxer holds no sound");
  const AVCodec* codec = ChooseEncoder(settings_.audio_codec, fallback, AVMEDIA_TYPE_AUDIO);
  AVCodecContext* c = out_->audio = avcodec_alloc_context3(codec);
  if (c == nullptr) throw ToolError("cannot allocate the audio encoder");
  if (settings_.sample_rate <= 0 || settings_.channels <= 0) throw ToolError("bad sound format");

  AVSampleFormat sample = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->sample_fmt = sample;
  c->sample_rate = SupportedRate(codec, settings_.sample_rate);
  av_channel_layout_default(&c->ch_layout, settings_.channels);
  c->time_base = AVRational{1, c->sample_rate};
  if (settings_.audio_bitrate > 0) c->bit_rate = settings_.audio_bitrate;
  if (out_->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  SetOptions(c, settings_.audio_options, "aopt");
  const int rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0) throw ToolError(std::string("cannot open the audio encoder ") + codec->name + ": " + AvError(rc));

  out_->audio_stream = avformat_new_stream(out_->format, nullptr);
  if (out_->audio_stream == nullptr) throw ToolError("cannot add an audio stream");
  out_->audio_stream->time_base = c->time_base;
  if (avcodec_parameters_from_context(out_->audio_stream->codecpar, c) < 0)
    throw ToolError("cannot describe the audio stream");

  const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0;
  audio_frame_size_ = variable ? 1024 : c->frame_size;
  audio_small_last_ = variable || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  audio_inline_ = std::strncmp(codec->name, "pcm_", 4) == 0;
  audio_ = std::make_unique<AudioConverter>(c->sample_rate, c->ch_layout, c->sample_fmt);
  // Sound is placed by its timeline time: the output's starts at the first slot.
  if (settings_.first_slot > 0)
    audio_->SetOrigin(av_rescale_q(settings_.first_slot, av_inv_q(settings_.frame_rate), AVRational{1, c->sample_rate}));
  for (int32_t i = 0; i < settings_.queue_frames * 6; ++i) {
    AVFrame* f = av_frame_alloc();
    if (f == nullptr) throw ToolError("cannot allocate a sound frame");
    frames_.emplace_back(f);
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    f->nb_samples = audio_frame_size_;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(f, 0) < 0) throw ToolError("cannot allocate a sound frame");
    free_audio_.Push(f);
  }
}

MovieWriter::~MovieWriter() {
  video_work_.Close();
  audio_work_.Close();
  free_video_.Close();
  free_audio_.Close();
  if (video_worker_.joinable()) video_worker_.join();
  if (audio_worker_.joinable()) audio_worker_.join();
}

int64_t MovieWriter::audio_samples() const { return audio_pts_; }

bool MovieWriter::PicturesBound() const { return out_->video != nullptr || settings_.count_pictures; }

int64_t MovieWriter::SoundLimit() const {
  return av_rescale_q(next_slot_ - settings_.first_slot, av_inv_q(settings_.frame_rate), AVRational{1, out_->audio->sample_rate});
}

bool MovieWriter::done() const {
  if (settings_.end_slot == INT64_MAX || next_slot_ < settings_.end_slot) return false;
  return audio_ == nullptr || audio_->produced() >= SoundLimit();
}

int32_t MovieWriter::audio_rate() const { return out_->audio != nullptr ? out_->audio->sample_rate : 0; }

std::string MovieWriter::Describe() const {
  std::string text;
  if (out_->video != nullptr) {
    const AVRational r = settings_.frame_rate;
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.3g", av_q2d(r));
    text += std::string(out_->video->codec->name) + " " + std::to_string(settings_.width) + "x" +
            std::to_string(settings_.height) + " " + fps + " fps";
  }
  if (out_->audio != nullptr) {
    if (!text.empty()) text += ", ";
    text += std::string(out_->audio->codec->name) + " " + std::to_string(out_->audio->sample_rate) + " Hz " +
            std::to_string(out_->audio->ch_layout.nb_channels) + " ch";
  }
  return text + " (" + out_->format->oformat->name + ")";
}

void MovieWriter::CheckWorker() const {
  if (failed_.load(std::memory_order_acquire)) throw ToolError(failure_);
}

AVFrame* MovieWriter::TakeFree(int32_t stream) {
  AVFrame* f = nullptr;
  if (!(stream == 0 ? free_video_ : free_audio_).Pop(&f)) throw ToolError("the encoder stopped");
  CheckWorker();
  // The encoder may still hold a reference to the last sound it was given;
  // pictures see to theirs in FillPicture.
  if (stream == 1 && av_frame_make_writable(f) < 0) throw ToolError("cannot reuse a frame buffer");
  return f;
}

namespace {

void ReleaseHeld(void* held, uint8_t*) { static_cast<AVBased::IRawVideoFrame*>(held)->Release(); }

// AVFrame::opaque of a picture that holds a clone (av_frame_unref clears it).
char g_shared_marker;

}  // namespace

// A picture of the output's size and format goes to the encoder as it is:
// a clone holds its planes until the encoder is done with them (the
// buffers are reference counted, so nobody changes them meanwhile). Any
// other is drawn into a picture of the writer's own.
void MovieWriter::FillPicture(AVBased::IRawVideoFrame& frame, AVFrame* f) {
  const AVCodecContext* c = out_->video;
  auto reset = [&] {
    av_frame_unref(f);
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
  };
  if (VideoFitter::Fits(frame, c->pix_fmt, c->width, c->height)) {
    if (AVBased::IRawVideoFrame* held = frame.Clone()) {
      reset();
      f->buf[0] = av_buffer_create(held->GetData(0), 0, &ReleaseHeld, held, AV_BUFFER_FLAG_READONLY);
      if (f->buf[0] != nullptr) {
        for (int p = 0; p < av_pix_fmt_count_planes(c->pix_fmt) && p < 4; ++p) {
          f->data[p] = held->GetData(p);
          f->linesize[p] = held->GetStride(p);
        }
        f->opaque = &g_shared_marker;
        return;
      }
      held->Release();
    }
  }
  if (f->opaque == &g_shared_marker || f->buf[0] == nullptr) {
    reset();
    if (av_frame_get_buffer(f, 0) < 0) throw ToolError("cannot allocate a picture");
  } else if (av_frame_make_writable(f) < 0) {
    // The encoder may still hold a reference to the last picture it was given.
    throw ToolError("cannot reuse a frame buffer");
  }
  fitter_->Fit(frame, *f);
}

void MovieWriter::Video(AVBased::IRawVideoFrame& frame) {
  if (!PicturesBound()) return;
  CheckWorker();
  const double fps = av_q2d(settings_.frame_rate);
  int32_t count = 1;
  int32_t period = 0;
  frame.GetRepeat(&count, &period);
  if (count < 1) count = 1;
  if (period <= 0) period = static_cast<int32_t>(frame.GetFrameDuration());
  if (period <= 0) period = static_cast<int32_t>(std::lround(1000.0 / fps));
  // Slot n begins at n / fps; the picture fills the slots that begin inside
  // [time, time + count * period). Times are whole milliseconds, so a slot
  // beginning a hair after a truncated time still counts as that time.
  constexpr double kSlack = 1e-3;
  const double slot_of_time = frame.GetTime() * fps / 1000.0;
  const int64_t start = static_cast<int64_t>(std::ceil(slot_of_time - kSlack));
  // When the source's grid is the output's, each period is one slot;
  // adding up its truncated milliseconds would drift.
  const int64_t covered_end = std::fabs(period - 1000.0 / fps) < 1.0
                                   ? start + count
                                   : static_cast<int64_t>(std::ceil(slot_of_time + count * period * fps / 1000.0 - kSlack));
  const int64_t end = std::min(covered_end, settings_.end_slot);
  if (end <= next_slot_) return;
  if (settings_.format == "null" || out_->video == nullptr) {
    // Nothing is written: only the slots are counted, without copying the picture.
    next_slot_ = end;
    return;
  }

  AVFrame* f = TakeFree(0);
  FillPicture(frame, f);
  Work w;
  w.frame = f;
  w.pts = next_slot_ - settings_.first_slot;
  w.repeat = end - next_slot_;
  next_slot_ = end;
  if (!video_work_.Push(w)) throw ToolError("the encoder stopped");
}

int64_t MovieWriter::SoundEnd() const {
  const int64_t rate = out_->audio->sample_rate;
  if (PicturesBound()) return SoundLimit();
  if (end_ms_ > 0) return av_rescale_rnd(end_ms_, rate, 1000, AV_ROUND_NEAR_INF);
  return -1;
}

void MovieWriter::SendAudio(bool final_chunk) {
  // With a picture, sound goes out only as far as the picture has come, and
  // at the end is cut at the picture's end: both streams end together.
  // Without one it ends at the movie's length when that is known.
  const int64_t limit = SoundEnd();
  const bool bound = limit >= 0;
  while (audio_->available() > 0) {
    int32_t n = std::min(audio_->available(), audio_frame_size_);
    if (bound && audio_pts_ + n > limit) {
      if (!final_chunk) return;
      n = static_cast<int32_t>(std::max<int64_t>(0, limit - audio_pts_));
      if (n == 0) {
        audio_->Drop(audio_->available());
        return;
      }
    }
    if (n < audio_frame_size_ && !final_chunk) return;
    bool last = false;
    if (n < audio_frame_size_ && !audio_small_last_) {
      // An encoder of fixed frames: the last one is filled with silence.
      if (audio_->available() < audio_frame_size_) audio_->PadTo(audio_->produced() + audio_frame_size_ - audio_->available());
      n = audio_frame_size_;
      last = true;
    }
    AVFrame* f = TakeFree(1);
    f->nb_samples = n;
    audio_->Take(*f, n);
    if (audio_inline_) {
      f->pts = audio_pts_;
      audio_pts_ += n;
      free_audio_.Push(f);  // back before a failure can leave it out
      Encode(1, f);
    } else {
      Work w;
      w.frame = f;
      w.pts = audio_pts_;
      audio_pts_ += n;
      if (!audio_work_.Push(w)) throw ToolError("the encoder stopped");
    }
    if (last) {
      audio_->Drop(audio_->available());
      return;
    }
  }
}

void MovieWriter::Audio(AVBased::IRawAudioFrame& frame) {
  if (out_->audio == nullptr) return;
  CheckWorker();
  audio_->Add(frame);
  SendAudio(false);
}

void MovieWriter::Finish(int64_t end_ms) {
  end_ms_ = end_ms;
  if (audio_) {
    audio_->Flush();
    const int64_t end = SoundEnd();
    if (end >= 0) audio_->PadTo(end);
    SendAudio(true);
  }
  const Work end;
  if ((video_worker_.joinable() && !video_work_.Push(end)) || (audio_worker_.joinable() && !audio_work_.Push(end)))
    throw ToolError("the encoder stopped");
  if (audio_inline_) Encode(1, nullptr);
  if (video_worker_.joinable()) video_worker_.join();
  if (audio_worker_.joinable()) audio_worker_.join();
  CheckWorker();
  const int rc = av_write_trailer(out_->format);
  if (rc < 0) throw ToolError("cannot finish " + settings_.path + ": " + AvError(rc));
  if (!(out_->format->oformat->flags & AVFMT_NOFILE)) {
    if (avio_closep(&out_->format->pb) < 0) throw ToolError("cannot close " + settings_.path);
  }
  finished_ = true;
}

void MovieWriter::Encode(int32_t stream, AVFrame* frame) {
  AVCodecContext* c = stream == 0 ? out_->video : out_->audio;
  AVStream* s = stream == 0 ? out_->video_stream : out_->audio_stream;
  AVPacket* packet = out_->packets[stream];
  int rc = avcodec_send_frame(c, frame);
  if (rc < 0) throw ToolError(std::string("the ") + c->codec->name + " encoder failed: " + AvError(rc));
  while ((rc = avcodec_receive_packet(c, packet)) >= 0) {
    av_packet_rescale_ts(packet, c->time_base, s->time_base);
    packet->stream_index = s->index;
    std::lock_guard<std::mutex> lock(mux_);
    rc = av_interleaved_write_frame(out_->format, packet);
    if (rc < 0) throw ToolError("cannot write " + settings_.path + ": " + AvError(rc));
  }
  if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
    throw ToolError(std::string("the ") + c->codec->name + " encoder failed: " + AvError(rc));
}

void MovieWriter::Fail(const char* what) {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  if (failed_.load(std::memory_order_relaxed)) return;
  failure_ = what;
  failed_.store(true, std::memory_order_release);
}

void MovieWriter::EncodeLoop(int32_t stream) {
  BoundedQueue<Work>& work = stream == 0 ? video_work_ : audio_work_;
  BoundedQueue<AVFrame*>& free = stream == 0 ? free_video_ : free_audio_;
  Work w;
  bool broken = false;
  while (work.Pop(&w)) {
    if (w.frame == nullptr) {
      if (!broken) {
        try {
          Encode(stream, nullptr);
        } catch (const ToolError& e) {
          Fail(e.what());
        }
      }
      return;
    }
    if (!broken) {
      try {
        for (int64_t i = 0; i < w.repeat; ++i) {
          w.frame->pts = w.pts + i;
          Encode(stream, w.frame);
        }
      } catch (const ToolError& e) {
        Fail(e.what());
        broken = true;
      }
    }
    // After a failure frames still go back, so the caller never waits for
    // one and learns of the failure on its next call.
    free.Push(w.frame);
  }
}

}  // namespace seix
