#include "platform/host/MediaSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/Frames.h"
#include "platform/avbase/HostError.h"
#include "platform/avbase/LibavOwned.h"
#include "platform/host/DecoderRelay.h"
#include "platform/host/DeclaredSize.h"
#include "platform/host/Interleave.h"
#include "platform/host/LocalFile.h"
#include "platform/host/PacketBacklog.h"
#include "platform/host/UsableCores.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "vorelhost";
constexpr size_t kMaxQueued = 120;      // decoded frames kept per kind while looking ahead
constexpr int32_t kAudioLeadMs = 500;  // sound decoded at least this far past the picture
constexpr int kMaxBadPackets = 200;    // consecutive undecodable packets before giving up
// Picture packets kept undecoded while reads want sound alone (500 ms of
// sound ahead is 30 pictures at 60 fps); past that many, the oldest is
// decoded as each new one comes.
constexpr size_t kMaxBackloggedPictures = 120;
// Picture decoders: past eight frame threads a render gains nothing (each
// new decoder fills its pipeline again, which costs more the more threads it
// has), while each thread holds pictures of its own.
constexpr int kMaxPictureThreads = 8;

// Demuxers that read further files or run code: refused unless named in the
// host's "demuxers" option.
constexpr const char* kRefusedDemuxers[] = {"hls", "applehttp", "dash", "concat", "imf", "avisynth",
                                            "vapoursynth", "sdp", "rtsp", "rtp", "sap", "mpegtsraw_rtp"};

// Raised inside Open; becomes the thread's error.
struct OpenFailure {
  std::string message;
};

using Clock = std::chrono::steady_clock;

struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct PoolFree {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct DictFree {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

struct Query {
  bool has_video = false;
  bool has_audio = false;
  int32_t video = 0;
  int32_t audio = 0;
};

bool ParseStreamId(const std::string& value, int32_t* id) {
  if (value.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (*end != '\0' || v < -1 || v > 65535) return false;
  *id = static_cast<int32_t>(v);
  return true;
}

// Splits "path?name=value&..." and takes the stream choices; other
// parameters are ignored.
std::string TakeQuery(const std::string& source, Query* query) {
  const size_t q = source.find('?');
  if (q == std::string::npos) return source;
  const std::string params = source.substr(q + 1);
  size_t begin = 0;
  while (begin <= params.size()) {
    size_t end = params.find('&', begin);
    if (end == std::string::npos) end = params.size();
    const std::string piece = params.substr(begin, end - begin);
    const size_t eq = piece.find('=');
    const std::string name = piece.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    if (name == "vstreamid" && !query->has_video) {
      if (!ParseStreamId(value, &query->video)) throw OpenFailure{"bad vstreamid '" + value + "'"};
      query->has_video = true;
    } else if (name == "astreamid" && !query->has_audio) {
      if (!ParseStreamId(value, &query->audio)) throw OpenFailure{"bad astreamid '" + value + "'"};
      query->has_audio = true;
    }
    begin = end + 1;
  }
  return source.substr(0, q);
}

bool HasPattern(const std::string& path) {
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (path[i] == '%' && ((path[i + 1] >= '0' && path[i + 1] <= '9') || path[i + 1] == 'd')) return true;
  return path.find_first_of("*?[{") != std::string::npos;
}

constexpr const char kFileScheme[] = "file:";
bool IsLocal(const std::string& url) { return url.compare(0, sizeof kFileScheme - 1, kFileScheme) == 0; }
// The path of a local URL as FFmpeg's file protocol reads it: "file:" is
// optional (a demuxer may open a plain path).
std::string LocalPath(const std::string& url) { return IsLocal(url) ? url.substr(sizeof kFileScheme - 1) : url; }

int64_t ToMs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AVRational{1, 1000}); }
int64_t To100ns(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AVRational{1, 10000000}); }

}  // namespace

class MediaSource::Impl final : public RelayedSource {
 public:
  explicit Impl(const HostOptions& options) : options_(options), relay_(this) {}
  ~Impl();

  // The source's part in a play plan and its decoder relays.
  DecoderRelay& relay() { return relay_; }
  // The owner's first seek, to where DecoderRelay::Adopt sought.
  bool SeekAdopted(uint32_t ms);

  void Open(const std::string& source, const std::string& importer);
  // Until the first seek or read the decoders are single-threaded: opening
  // them tells whether the streams can be decoded, and a source that is
  // only described (a load's probe) starts no threads. MakeReady gives
  // pictures their threads.
  void OpenDecoders(bool threaded);
  void CloseDecoders() override;
  bool Ready() const { return threaded_; }
  void MakeReady();
  bool FileUnchanged() const {
    FileIdentity now;
    return has_identity_ && IdentifyFile(file_path_, &now) && now == identity_;
  }

  bool Seek(uint32_t ms);
  bool Read(AVBased::IRawAudioFrame** audio, AVBased::IRawVideoFrame** video, uint32_t* flags, int32_t hint);
  // A source that handed its decoder on still has the pictures past that point.
  // So does one that holds packets back past a planned end.
  bool IsEnd() const {
    return eof_ && !relay_.HandedOn() && !relay_.Holding() && video_queue_.empty() && audio_queue_.empty();
  }
  int32_t Duration() const { return duration_ms_; }
  int32_t Position() const { return position_ms_; }

  int32_t video_index_ = -1;
  int32_t audio_index_ = -1;
  AVBased::MovieInfo info_{};

 private:
  struct Decoder {
    std::shared_ptr<AVCodecContext> ctx;  // shared with another item's source during a relay
    AVStream* stream = nullptr;
    bool drained = false;
  };

  static int Interrupt(void* opaque);
  static int NestedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                        AVDictionary** options);
  static void NestedClose(AVFormatContext* s, AVIOContext* pb);

  std::string ResolveUrl(const std::string& path, const AVInputFormat** forced);
  void OpenDecoder(int32_t index, Decoder* decoder, bool threaded);
  void CheckPictureSize(const AVCodecParameters* par);
  void Describe();

  // RelayedSource.
  // One demuxer step: a packet decoded into the queues, or the decoders
  // drained at the end. False when nothing more can come.
  bool Pump() override { return Pump(false); }
  void StartDeadline() override { deadline_ = Clock::now() + std::chrono::milliseconds(options_.timeout_ms); }
  void AcceptPicture(AVFrame* f) override;
  AVFrame* SpareFrame() override { return TakeFree(); }
  void RecycleFrame(AVFrame* f) override { Recycle(f); }
  bool HasPictures() const override { return !video_queue_.empty(); }
  void SendPicturePacket(AVPacket* pkt) override;
  void DrainPictureDecoder() override;
  bool OpenOwnPictureDecoder() override;
  void ClosePictureDecoder() override { video_.ctx.reset(); }
  std::shared_ptr<AVCodecContext> PictureDecoder() const override { return video_.ctx; }
  void UsePictureDecoder(std::shared_ptr<AVCodecContext> decoder) override;
  AVPacket* ReadToFirstPicture(int32_t in_ms) override;
  const AVStream* PictureStream() const override {
    return video_index_ >= 0 ? format_->streams[video_index_] : nullptr;
  }
  bool GuessesTimes() const override { return (format_->iformat->flags & AVFMT_TS_DISCONT) != 0; }
  int64_t OriginMs() const override { return origin_us_ / 1000; }
  int64_t FrameMs() const override { return frame_ms_; }

  // Pump, keeping a picture packet in the backlog when `keep_pictures` and
  // nothing depends on when it is decoded.
  bool Pump(bool keep_pictures);
  // The oldest backlogged picture packet, or all of them, decoded.
  void SendBackloggedPicture();
  void SendBackloggedPictures();
  void SendAudio(AVPacket* pkt);
  // The held picture packets decoded after all; false when the decoder did not open.
  bool ResumeHeld();
  void ReceiveFrames(Decoder* decoder, bool video);
  AVFrame* TakeFree();
  void Recycle(AVFrame* f);
  void ClearQueues();
  void ReleaseDelivered();
  int32_t VideoMs(const AVFrame* f) const;
  bool StampVideo(AVFrame* f);
  int64_t Audio100ns(const AVFrame* f) const;
  int64_t AudioEnd100ns(const AVFrame* f) const;
  // Sound frames that follow each other within a tick of the stream's time
  // base are stamped where the previous one ended, to the 100 ns: containers
  // with coarse time bases (Matroska's millisecond) round every frame's start.
  void StampAudioAfterPrevious(AVFrame* f);
  void SetAudio100ns(AVFrame* f, int64_t start) const;
  bool TrimAudioFront(AVFrame* f, int64_t target_100ns);
  void DeliverVideo(AVBased::IRawVideoFrame** video, uint32_t* flags);
  void DeliverAudio(AVBased::IRawAudioFrame** audio, uint32_t* flags);
  bool SeekOnce(int64_t target_ms, int64_t back_ms);
  // SeekOnce's halves: the demuxer sought and the state reset (the
  // demuxer's answer), then decoding until the first frames and the check.
  int StartSeek(int64_t target_ms, int64_t from_ms, bool flush);
  bool FinishSeek(int64_t target_ms, int64_t from_ms, int sought);
  // The attempts of a seek from `first` on, then the state after a seek.
  bool TrySeeks(int64_t target_ms, size_t first);
  bool EndSeek(int64_t target_ms, bool done);

  HostOptions options_;
  std::string url_;
  bool threaded_ = false;  // the decoders are the ones to decode with
  std::string file_path_;  // a local file's path, else empty
  FileIdentity identity_;
  bool has_identity_ = false;
  AVInputPtr format_;
  AVIOContext* io_ = nullptr;  // our own, closed after the demuxer
  std::unique_ptr<LocalMediaFile> file_;  // io_'s file when it is a local one
  std::vector<std::unique_ptr<LocalMediaFile>> nested_files_;  // opened by the demuxer
  Decoder video_;
  Decoder audio_;
  AVPacketPtr packet_;
  Clock::time_point deadline_{};
  bool timed_out_ = false;
  bool nested_allowed_ = false;

  std::vector<AVFrame*> frames_;  // every AVFrame made, freed at the end
  std::vector<AVFrame*> free_;
  std::deque<AVFrame*> video_queue_;  // oldest first
  std::deque<AVFrame*> audio_queue_;
  bool eof_ = false;
  int bad_packets_ = 0;
  // Picture packets demuxed while reads wanted sound alone (its look-ahead
  // after a seek, say), sent to the decoder before any later picture packet
  // and when a picture is asked for: a seek that comes first throws them
  // away undecoded. The pictures and their order are what they are without
  // it. Only while the relay plays no part: a plan or a hand-over decides
  // by the packets as they are demuxed.
  PacketBacklog backlog_{kMaxBackloggedPictures};

  int64_t origin_us_ = 0;  // the file's start time
  int32_t duration_ms_ = 0;
  int32_t position_ms_ = 0;
  int32_t frame_ms_ = 40;

  // Seek state: frames before the target are dropped; the first decoded
  // frame of each kind tells whether the seek landed early enough.
  int64_t discard_before_ms_ = INT64_MIN;
  int64_t first_video_ms_ = INT64_MIN;
  int64_t first_audio_100ns_ = INT64_MIN;
  int64_t decoded_audio_end_100ns_ = INT64_MIN;  // where the last decoded sound frame ended
  bool first_video_pending_ = true;
  bool first_audio_pending_ = true;
  int64_t next_audio_100ns_ = 0;
  int64_t next_video_pts_ = AV_NOPTS_VALUE;
  bool seeking_ = false;  // decoding resumed at a seek point inside the file
  int64_t last_video_pts_ = AV_NOPTS_VALUE;  // of the newest queued picture

  VideoFrame out_video_;
  AudioFrame out_audio_;
  AVFramePtr out_audio_av_;  // keeps packed samples handed out alive
  std::unique_ptr<SwsContext, SwsFree> sws_;
  std::unique_ptr<AVBufferPool, PoolFree> pool_;
  int pool_size_ = 0;

  std::vector<AVBased::StreamInfo> streams_;

  DecoderRelay relay_;
};

MediaSource::Impl::~Impl() {
  relay_.Leave();
  ClearQueues();
  ReleaseDelivered();
  for (AVFrame* f : frames_) av_frame_free(&f);
  video_.ctx.reset();
  audio_.ctx.reset();
  format_.reset();
  if (io_ && !file_) avio_closep(&io_);
  nested_files_.clear();
}

int MediaSource::Impl::Interrupt(void* opaque) {
  auto* self = static_cast<Impl*>(opaque);
  if (Clock::now() <= self->deadline_) return 0;
  self->timed_out_ = true;
  return 1;
}

// Opens made by a demuxer itself: only the file being read, unless the
// demuxer was allowed by name, and then only through allowed protocols.
int MediaSource::Impl::NestedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                                  AVDictionary** options) {
  auto* self = static_cast<Impl*>(s->opaque);
  const std::string u = url ? url : "";
  const char* proto = avio_find_protocol_name(url);
  const bool protocol_ok = proto && self->options_.AllowsProtocol(proto);
  if (!protocol_ok || (!self->nested_allowed_ && u != self->url_)) return AVERROR(EPERM);
  if (std::string(proto) == "file" && !(flags & AVIO_FLAG_WRITE)) {
    // Opened as the file itself is: never a FIFO, device or folder.
    std::string error;
    std::unique_ptr<LocalMediaFile> file = LocalMediaFile::Open(LocalPath(u), &error);
    if (!file) return AVERROR(EPERM);
    file->SetInterrupt(&Impl::Interrupt, self);
    *pb = file->io();
    self->nested_files_.push_back(std::move(file));
    return 0;
  }
  AVDictionary* opts = options ? *options : nullptr;
  av_dict_set(&opts, "protocol_whitelist", self->options_.ProtocolList().c_str(), 0);
  const int r = avio_open2(pb, url, flags, &s->interrupt_callback, &opts);
  if (options) *options = opts; else av_dict_free(&opts);
  return r;
}

void MediaSource::Impl::NestedClose(AVFormatContext* s, AVIOContext* pb) {
  auto* self = static_cast<Impl*>(s->opaque);
  for (auto it = self->nested_files_.begin(); it != self->nested_files_.end(); ++it)
    if ((*it)->io() == pb) {
      self->nested_files_.erase(it);
      return;
    }
  avio_closep(&pb);
}

// A local path becomes a "file:" URL whatever it looks like; a prefix naming
// an allowed protocol keeps its URL; a prefix naming an input format (an
// importer folded into the path) forces that format.
std::string MediaSource::Impl::ResolveUrl(const std::string& path, const AVInputFormat** forced) {
  const size_t sep = path.find("://");
  if (sep != std::string::npos && sep > 0) {
    const std::string prefix = path.substr(0, sep);
    const std::string rest = path.substr(sep + 3);
    if (prefix == "file") return "file:" + rest;
    const char* proto = avio_find_protocol_name(path.c_str());
    if (proto && prefix == proto) {
      if (!options_.AllowsProtocol(proto))
        throw OpenFailure{std::string("protocol '") + proto + "' is not allowed in this host"};
      return path;
    }
    if (const AVInputFormat* f = av_find_input_format(prefix.c_str())) {
      if (!*forced) *forced = f;
      return ResolveUrl(rest, forced);
    }
  }
  return "file:" + path;
}

void MediaSource::Impl::Open(const std::string& source, const std::string& importer) {
  StartDeadline();
  Query query;
  const std::string path = TakeQuery(source, &query);
  if (path.empty()) throw OpenFailure{"empty path"};
  const AVInputFormat* forced = nullptr;
  if (!importer.empty()) {
    forced = av_find_input_format(importer.c_str());
    if (!forced) throw OpenFailure{"importer '" + importer + "' is not an input format of this host"};
  }
  url_ = ResolveUrl(path, &forced);
  AVIOInterruptCB interrupt{&Impl::Interrupt, this};
  if (IsLocal(url_)) {
    // Only a regular file, examined by name before it is opened; its
    // identity is the opened file's.
    file_path_ = LocalPath(url_);
    std::string error;
    file_ = LocalMediaFile::Open(file_path_, &error);
    if (!file_) throw OpenFailure{error};
    file_->SetInterrupt(&Impl::Interrupt, this);
    io_ = file_->io();
    identity_ = file_->identity();
    has_identity_ = true;
  } else {
    AVDictionary* io_opts = nullptr;
    av_dict_set(&io_opts, "protocol_whitelist", options_.ProtocolList().c_str(), 0);
    const int r = avio_open2(&io_, url_.c_str(), AVIO_FLAG_READ, &interrupt, &io_opts);
    av_dict_free(&io_opts);
    if (r < 0) throw OpenFailure{AVErrorText(r)};
  }
  const AVInputFormat* format = forced;
  if (!format) {
    const int r = av_probe_input_buffer2(io_, &format, url_.c_str(), nullptr, 0, 0);
    if (r < 0 || !format) throw OpenFailure{"format not recognised (" + AVErrorText(r) + ")"};
  }
  const std::string name = format->name;
  nested_allowed_ = options_.AllowsDemuxer(name);
  if (!nested_allowed_) {
    for (const char* refused : kRefusedDemuxers)
      if (name == refused) throw OpenFailure{"input format '" + name + "' is refused by this host"};
    if (name == "image2" && HasPattern(path))
      throw OpenFailure{"file name patterns of the image2 format are refused by this host"};
  }

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) throw std::bad_alloc();
  ctx->pb = io_;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->interrupt_callback = interrupt;
  ctx->opaque = this;
  ctx->io_open = &Impl::NestedOpen;
  ctx->io_close = &Impl::NestedClose;
  ctx->probesize = options_.probesize;
  ctx->max_analyze_duration = options_.analyzeduration;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", options_.ProtocolList().c_str(), 0);
  if (name == "image2") av_dict_set(&opts, "pattern_type", "none", 0);
  if (name == "mov,mp4,m4a,3gp,3g2,mj2") av_dict_set(&opts, "enable_drefs", "0", 0);
  const int opened = avformat_open_input(&ctx, url_.c_str(), format, &opts);
  av_dict_free(&opts);
  if (opened < 0) throw OpenFailure{timed_out_ ? "timed out" : AVErrorText(opened)};
  format_.reset(ctx);
  // The probe's own decoders refuse pictures past the limit, as ours do.
  std::vector<AVDictionary*> stream_opts(ctx->nb_streams, nullptr);
  for (AVDictionary*& d : stream_opts) av_dict_set_int(&d, "max_pixels", options_.max_pixels, 0);
  const int probed = avformat_find_stream_info(ctx, stream_opts.empty() ? nullptr : stream_opts.data());
  for (AVDictionary*& d : stream_opts) av_dict_free(&d);
  if (probed < 0) throw OpenFailure{timed_out_ ? "timed out" : "no stream information (" + AVErrorText(probed) + ")"};

  auto pick = [&](AVMediaType type, bool given, int32_t wanted) -> int32_t {
    if (given) {
      if (wanted < 0) return -1;
      if (wanted >= static_cast<int32_t>(ctx->nb_streams) || ctx->streams[wanted]->codecpar->codec_type != type ||
          (ctx->streams[wanted]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        throw OpenFailure{"stream " + std::to_string(wanted) + " is not a " +
                          (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") + " stream"};
      return wanted;
    }
    const int best = av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
    if (best < 0 || (ctx->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return -1;
    return best;
  };
  video_index_ = pick(AVMEDIA_TYPE_VIDEO, query.has_video, query.video);
  audio_index_ = pick(AVMEDIA_TYPE_AUDIO, query.has_audio, query.audio);
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int32_t>(i) != video_index_ && static_cast<int32_t>(i) != audio_index_)
      ctx->streams[i]->discard = AVDISCARD_ALL;
  if (video_index_ >= 0) CheckPictureSize(ctx->streams[video_index_]->codecpar);
  OpenDecoders(false);

  origin_us_ = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
    duration_ms_ = static_cast<int32_t>(std::min<int64_t>(ctx->duration / 1000, INT32_MAX));
  if (video_.stream) {
    AVRational rate = video_.stream->avg_frame_rate.num ? video_.stream->avg_frame_rate : video_.stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) frame_ms_ = static_cast<int32_t>(std::max<int64_t>(1, av_rescale(1000, rate.den, rate.num)));
  }
  packet_.reset(av_packet_alloc());
  if (!packet_) throw std::bad_alloc();
  Describe();
}

// A picture larger than the host decodes is refused by its size: as the
// stream describes it, or, when the probe's decoder gave up on it before
// telling, as the file's header states it.
void MediaSource::Impl::CheckPictureSize(const AVCodecParameters* par) {
  int64_t width = par->width, height = par->height;
  if ((width <= 0 || height <= 0) && file_) {
    std::string ignored;
    std::unique_ptr<LocalMediaFile> again = LocalMediaFile::Open(file_path_, &ignored);
    std::vector<uint8_t> head(65536);
    const int n = again ? avio_read(again->io(), head.data(), static_cast<int>(head.size())) : 0;
    if (n <= 0 || !DeclaredPictureSize(head.data(), static_cast<size_t>(n), &width, &height)) return;
  }
  if (width <= kMaxPictureSide && height <= kMaxPictureSide && width * height <= options_.max_pixels) return;
  throw OpenFailure{"its picture of " + std::to_string(width) + "x" + std::to_string(height) +
                    " is larger than this host decodes (at most " + std::to_string(kMaxPictureSide) + " a side and " +
                    std::to_string(options_.max_pixels) + " pixels)"};
}

void MediaSource::Impl::OpenDecoders(bool threaded) {
  if (video_index_ >= 0) OpenDecoder(video_index_, &video_, threaded);
  if (audio_index_ >= 0) OpenDecoder(audio_index_, &audio_, threaded);
  threaded_ = threaded;
}

void MediaSource::Impl::CloseDecoders() {
  video_.ctx.reset();
  audio_.ctx.reset();
  threaded_ = false;
}

void MediaSource::Impl::MakeReady() {
  CloseDecoders();
  OpenDecoders(true);
}

void MediaSource::Impl::OpenDecoder(int32_t index, Decoder* decoder, bool threaded) {
  AVStream* st = format_->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) throw OpenFailure{std::string("no decoder for codec '") + avcodec_get_name(st->codecpar->codec_id) + "'"};
  decoder->ctx.reset(avcodec_alloc_context3(codec), AVCodecContextFree{});
  if (!decoder->ctx) throw std::bad_alloc();
  AVCodecContext* c = decoder->ctx.get();
  if (avcodec_parameters_to_context(c, st->codecpar) < 0) throw OpenFailure{"bad codec parameters"};
  c->pkt_timebase = st->time_base;
  // Sound decoders gain nothing from threads. Picture decoders get one a
  // core this process may use (not a core of the machine: under taskset more
  // threads only hold more pictures), and one more for an item played as
  // planned (DecoderRelay::PictureThreads).
  if (!threaded) {
    c->thread_count = 1;
  } else if (options_.threads != 0) {
    c->thread_count = options_.threads;
  } else if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
    c->thread_count = relay_.PictureThreads(int64_t{c->width} * c->height, kMaxPictureThreads, UsableCores());
  } else {
    c->thread_count = 1;
  }
  c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  c->max_pixels = options_.max_pixels;
  AVDictionary* opts = nullptr;
  const int r = avcodec_open2(c, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) throw OpenFailure{"decoder '" + std::string(codec->name) + "' did not open (" + AVErrorText(r) + ")"};
  decoder->stream = st;
}

void MediaSource::Impl::Describe() {
  AVFormatContext* ctx = format_.get();
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    AVBased::StreamInfo s{};
    s.stream_index = static_cast<int32_t>(i);
    s.codec_name = avcodec_get_name(par->codec_id);
    s.duration_seconds = st->duration != AV_NOPTS_VALUE && st->duration > 0 ? st->duration * av_q2d(st->time_base)
                                                                           : duration_ms_ / 1000.0;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.kind = AVBased::kStreamVideo;
      s.width = par->width;
      s.height = par->height;
      AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
      if (rate.num > 0 && rate.den > 0)
        s.frame_rate = AVBased::PackFrameRate(static_cast<uint32_t>(rate.num), static_cast<uint32_t>(rate.den));
      // Display aspect ratio in thousandths.
      AVRational sar = av_guess_sample_aspect_ratio(ctx, st, nullptr);
      if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
      if (par->height > 0)
        s.aspect = static_cast<int32_t>(av_rescale(int64_t{par->width} * sar.num, 1000, int64_t{par->height} * sar.den));
    } else {
      s.kind = AVBased::kStreamAudio;
      s.sample_rate = par->sample_rate;
      s.channel_count = par->ch_layout.nb_channels;
    }
    streams_.push_back(s);
  }
  info_.stream_count = static_cast<int32_t>(streams_.size());
  info_.streams = streams_.empty() ? nullptr : streams_.data();
  info_.format_name = ctx->iformat->name;
}

AVFrame* MediaSource::Impl::TakeFree() {
  if (!free_.empty()) {
    AVFrame* f = free_.back();
    free_.pop_back();
    return f;
  }
  AVFrame* f = av_frame_alloc();
  if (!f) throw std::bad_alloc();
  frames_.push_back(f);
  return f;
}

void MediaSource::Impl::Recycle(AVFrame* f) {
  av_frame_unref(f);
  free_.push_back(f);
}

void MediaSource::Impl::ClearQueues() {
  for (AVFrame* f : video_queue_) Recycle(f);
  for (AVFrame* f : audio_queue_) Recycle(f);
  video_queue_.clear();
  audio_queue_.clear();
  backlog_.Clear();
}

void MediaSource::Impl::ReleaseDelivered() {
  out_video_.Clear();
  if (out_audio_av_) av_frame_unref(out_audio_av_.get());
}

int32_t MediaSource::Impl::VideoMs(const AVFrame* f) const {
  const int64_t ms = ToMs(f->pts, video_.stream->time_base) - origin_us_ / 1000;
  return static_cast<int32_t>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

// Pictures without their own time (some MPEG streams) continue from the
// previous picture rather than from the decoding time guess.
// previous picture rather than from the decoding time guess. False for such
// a picture when there is no previous one (just after a seek): its time is
// unknown, so it is dropped and the seek goes back further if needed.
bool MediaSource::Impl::StampVideo(AVFrame* f) {
  const AVRational tb = video_.stream->time_base;
  if (f->pts == AV_NOPTS_VALUE) {
    if (next_video_pts_ == AV_NOPTS_VALUE) {
      if (!seeking_) f->pts = f->best_effort_timestamp;
      if (f->pts == AV_NOPTS_VALUE) return false;
    } else {
      f->pts = next_video_pts_;
    }
  }
  const int64_t step = f->pkt_duration > 0 ? f->pkt_duration : av_rescale_q(frame_ms_, AVRational{1, 1000}, tb);
  next_video_pts_ = f->pts + step;
  return true;
}

int64_t MediaSource::Impl::Audio100ns(const AVFrame* f) const {
  const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  if (ts == AV_NOPTS_VALUE) return next_audio_100ns_;
  // A frame cut by TrimAudioFront carries its start in 100 ns units.
  const AVRational base = f->time_base.num == 1 && f->time_base.den == 10000000 ? f->time_base : audio_.stream->time_base;
  return To100ns(ts, base) - origin_us_ * 10;
}

int64_t MediaSource::Impl::AudioEnd100ns(const AVFrame* f) const {
  return Audio100ns(f) + (f->sample_rate > 0 ? int64_t{f->nb_samples} * 10000000 / f->sample_rate : 0);
}

void MediaSource::Impl::SetAudio100ns(AVFrame* f, int64_t start) const {
  f->time_base = AVRational{1, 10000000};
  f->best_effort_timestamp = f->pts = start + origin_us_ * 10;
}

void MediaSource::Impl::StampAudioAfterPrevious(AVFrame* f) {
  const int64_t expected = decoded_audio_end_100ns_;
  if (expected != INT64_MIN && f->sample_rate > 0 &&
      (f->best_effort_timestamp != AV_NOPTS_VALUE || f->pts != AV_NOPTS_VALUE)) {
    const int64_t tick = std::max<int64_t>(1, To100ns(1, audio_.stream->time_base));
    const int64_t ts = Audio100ns(f);
    if (ts != expected && std::llabs(ts - expected) <= tick) SetAudio100ns(f, expected);
  }
  decoded_audio_end_100ns_ = AudioEnd100ns(f);
}

// Drops the samples before the target from a decoded frame by moving its
// plane pointers; false when nothing is left.
bool MediaSource::Impl::TrimAudioFront(AVFrame* f, int64_t target_100ns) {
  const int64_t start = Audio100ns(f);
  if (start >= target_100ns || f->sample_rate <= 0) return true;
  const int64_t skip = ((target_100ns - start) * f->sample_rate + 9999999) / 10000000;
  if (skip >= f->nb_samples) return false;
  if (skip <= 0) return true;
  const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
  const int channels = f->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const int64_t step = skip * bytes * (planar ? 1 : channels);
  for (int p = 0; p < planes; ++p) f->extended_data[p] += step;
  if (f->extended_data != f->data)
    for (int p = 0; p < std::min(planes, AV_NUM_DATA_POINTERS); ++p) f->data[p] = f->extended_data[p];
  f->nb_samples -= static_cast<int>(skip);
  // The new start is kept to the 100 ns: in the stream's time base (a whole
  // millisecond in Matroska) it would round up, and an item trimmed here
  // would start its sound up to a tick late and end that much short.
  SetAudio100ns(f, start + skip * 10000000 / f->sample_rate);
  return true;
}

void MediaSource::Impl::ReceiveFrames(Decoder* decoder, bool video) {
  for (;;) {
    AVFrame* f = TakeFree();
    const int r = avcodec_receive_frame(decoder->ctx.get(), f);
    if (r < 0) {
      free_.push_back(f);
      if (r == AVERROR_EOF) decoder->drained = true;
      return;
    }
    if (video) {
      relay_.Route(f);
    } else {
      StampAudioAfterPrevious(f);
      if (first_audio_100ns_ == INT64_MIN) first_audio_100ns_ = Audio100ns(f);
      if (discard_before_ms_ != INT64_MIN && !TrimAudioFront(f, discard_before_ms_ * 10000)) {
        Recycle(f);
        continue;
      }
      audio_queue_.push_back(f);
    }
  }
}

void MediaSource::Impl::AcceptPicture(AVFrame* f) {
  relay_.TakeTimesBack(f);
  if (!StampVideo(f) || relay_.CutAway(f->pts)) {
    Recycle(f);
    return;
  }
  // A picture that does not advance (a repeat after a damaged or
  // re-synchronised stretch, or one decoded again after a relay) is dropped
  // so times stay increasing.
  if (last_video_pts_ != AV_NOPTS_VALUE && f->pts <= last_video_pts_) {
    Recycle(f);
    return;
  }
  last_video_pts_ = f->pts;
  const int32_t ms = VideoMs(f);
  if (first_video_ms_ == INT64_MIN) first_video_ms_ = ms;
  if (ms < discard_before_ms_) {
    Recycle(f);
    return;
  }
  video_queue_.push_back(f);
}

void MediaSource::Impl::SendPicturePacket(AVPacket* pkt) {
  AVCodecContext* c = video_.ctx.get();
  int r = avcodec_send_packet(c, pkt);
  if (r == AVERROR(EAGAIN)) {
    ReceiveFrames(&video_, true);
    r = avcodec_send_packet(c, pkt);
  }
  bad_packets_ = r < 0 ? bad_packets_ + 1 : 0;
  ReceiveFrames(&video_, true);
}

void MediaSource::Impl::DrainPictureDecoder() {
  avcodec_send_packet(video_.ctx.get(), nullptr);
  ReceiveFrames(&video_, true);
  video_.drained = true;
}

bool MediaSource::Impl::ResumeHeld() {
  if (!relay_.ResumeHeld()) return false;
  // The file ended while they were held: its end drains this decoder too.
  if (eof_) DrainPictureDecoder();
  return true;
}

void MediaSource::Impl::SendAudio(AVPacket* pkt) {
  int r = avcodec_send_packet(audio_.ctx.get(), pkt);
  if (r == AVERROR(EAGAIN)) {
    ReceiveFrames(&audio_, false);
    r = avcodec_send_packet(audio_.ctx.get(), pkt);
  }
  bad_packets_ = r < 0 ? bad_packets_ + 1 : 0;
  ReceiveFrames(&audio_, false);
}

bool MediaSource::Impl::OpenOwnPictureDecoder() {
  try {
    OpenDecoder(video_index_, &video_, true);
    video_.drained = false;
    return true;
  } catch (const OpenFailure& failure) {
    video_.ctx.reset();
    SetError(AVBased::kErrUnknown, "Can't decode '" + url_ + "' on: " + failure.message, __LINE__, kUnit);
    return false;
  }
}

void MediaSource::Impl::UsePictureDecoder(std::shared_ptr<AVCodecContext> decoder) {
  video_.ctx = std::move(decoder);
  video_.stream = format_->streams[video_index_];
  video_.drained = false;
  threaded_ = true;
}

AVPacket* MediaSource::Impl::ReadToFirstPicture(int32_t in_ms) {
  try {
    StartDeadline();
    CloseDecoders();
    if (audio_index_ >= 0) OpenDecoder(audio_index_, &audio_, true);
    if (in_ms > 0 && StartSeek(in_ms, in_ms, true) < 0) return nullptr;
    AVPacket* pkt = packet_.get();
    for (;;) {
      if (av_read_frame(format_.get(), pkt) < 0) return nullptr;
      if (pkt->stream_index == video_index_) return pkt;
      if (pkt->stream_index == audio_index_ && audio_.ctx) SendAudio(pkt);
      av_packet_unref(pkt);
    }
  } catch (const OpenFailure&) {
    return nullptr;
  }
}

void MediaSource::Impl::SendBackloggedPicture() {
  relay_.TakePacket(backlog_.Oldest());
  backlog_.Drop();
  if (bad_packets_ > kMaxBadPackets) eof_ = true;
}

void MediaSource::Impl::SendBackloggedPictures() {
  while (!backlog_.Empty()) SendBackloggedPicture();
}

bool MediaSource::Impl::Pump(bool keep_pictures) {
  if (eof_) return false;
  if (Clock::now() > deadline_) {
    timed_out_ = true;
    eof_ = true;
    return false;
  }
  AVPacket* pkt = packet_.get();
  const int r = av_read_frame(format_.get(), pkt);
  if (r < 0) {
    // End of the file (or an unreadable rest): drain both decoders, this
    // source's pictures all decoded, as without a relay.
    SendBackloggedPictures();
    if (relay_.HandedOn()) relay_.FinishHandedOn();
    for (Decoder* d : {&video_, &audio_}) {
      if (!d->ctx || d->drained) continue;
      avcodec_send_packet(d->ctx.get(), nullptr);
      ReceiveFrames(d, d == &video_);
      d->drained = true;
    }
    eof_ = true;
    return !video_queue_.empty() || !audio_queue_.empty();
  }
  if (pkt->stream_index == video_index_ && video_.ctx) {
    if (keep_pictures && relay_.Idle()) {
      // Full, the oldest goes on one at a time, as packets did before: the
      // decoded pictures stay within the queue's bound.
      if (backlog_.Full()) SendBackloggedPicture();
      if (backlog_.Keep(pkt)) return true;
    }
    SendBackloggedPictures();
    relay_.TakePacket(pkt);
  } else if (pkt->stream_index == audio_index_ && audio_.ctx) SendAudio(pkt);
  av_packet_unref(pkt);
  if (bad_packets_ > kMaxBadPackets) eof_ = true;
  return true;
}

void MediaSource::Impl::DeliverVideo(AVBased::IRawVideoFrame** video, uint32_t* flags) {
  AVFrame* f = video_queue_.front();
  video_queue_.pop_front();
  const int32_t ms = VideoMs(f);
  int64_t duration = f->pkt_duration > 0 ? ToMs(f->pkt_duration, video_.stream->time_base) : frame_ms_;
  if (duration <= 0) duration = frame_ms_;
  const AVPixelFormat format = static_cast<AVPixelFormat>(f->format);
  int32_t code = FromAVPixelFormat(format);
  AVFrame* out = out_video_.av();
  if (code >= 0) {
    av_frame_move_ref(out, f);
  } else {
    // No code for this format: convert into pooled buffers.
    code = NearestDirectCode(format);
    const AVPixelFormat target = ToAVPixelFormat(code);
    const int size = av_image_get_buffer_size(target, f->width, f->height, 32);
    if (!pool_ || pool_size_ != size) {
      pool_.reset(av_buffer_pool_init(static_cast<size_t>(size), nullptr));
      pool_size_ = size;
    }
    sws_.reset(sws_getCachedContext(sws_.release(), f->width, f->height, format, f->width, f->height, target,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr));
    AVBufferRef* buf = pool_ ? av_buffer_pool_get(pool_.get()) : nullptr;
    if (!sws_ || !buf) {
      av_buffer_unref(&buf);
      Recycle(f);
      throw std::bad_alloc();
    }
    out->buf[0] = buf;
    out->format = target;
    out->width = f->width;
    out->height = f->height;
    av_image_fill_arrays(out->data, out->linesize, buf->data, target, f->width, f->height, 32);
    sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, out->data, out->linesize);
  }
  Recycle(f);
  out_video_.SetPicture(code, ms, static_cast<int32_t>(std::min<int64_t>(duration, INT32_MAX)));
  position_ms_ = ms;
  if (first_video_pending_) *flags |= 0x0000FFFFu;
  first_video_pending_ = false;
  *video = &out_video_;
}

void MediaSource::Impl::DeliverAudio(AVBased::IRawAudioFrame** audio, uint32_t* flags) {
  AVFrame* f = audio_queue_.front();
  audio_queue_.pop_front();
  const AVSampleFormat format = static_cast<AVSampleFormat>(f->format);
  const int channels = f->ch_layout.nb_channels;
  const int samples = f->nb_samples;
  int32_t code = FromAVSampleFormat(format);
  const uint64_t layout = f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f->ch_layout.u.mask : 0;
  const int64_t ts = Audio100ns(f);
  next_audio_100ns_ = AudioEnd100ns(f);
  const bool wide = av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_S64;
  if (wide) code = AVBased::kSampleDouble;
  out_audio_.SetFormat(code, f->sample_rate, channels, layout, true, 1);
  const int bytes = av_get_bytes_per_sample(format);
  const size_t total = static_cast<size_t>(samples) * static_cast<size_t>(channels) * static_cast<size_t>(bytes);
  if (code == 0 || channels <= 0) {
    Recycle(f);
    throw std::runtime_error("unsupported sample format");
  }
  if (!av_sample_fmt_is_planar(format) && !wide) {
    // Packed samples are handed out where the decoder put them.
    if (!out_audio_av_) out_audio_av_ = MakeAVFrame();
    av_frame_unref(out_audio_av_.get());
    av_frame_move_ref(out_audio_av_.get(), f);
    out_audio_.SetPlane(0, out_audio_av_->extended_data[0], static_cast<int32_t>(total));
  } else {
    uint8_t* dst = out_audio_.Storage(total);
    const bool planar = av_sample_fmt_is_planar(format);
    if (!wide) {
      if (!Interleave(f->extended_data, channels, samples, bytes, dst)) {
        Recycle(f);
        throw std::runtime_error("unsupported sample format");
      }
    } else {
      for (int s = 0; s < samples; ++s) {
        for (int c = 0; c < channels; ++c) {
          const uint8_t* src = planar ? f->extended_data[c] + static_cast<size_t>(s) * 8
                                      : f->extended_data[0] + (static_cast<size_t>(s) * channels + c) * 8;
          int64_t v;
          std::memcpy(&v, src, 8);
          const double d = static_cast<double>(v) / 9223372036854775808.0;
          std::memcpy(dst + (static_cast<size_t>(s) * channels + c) * 8, &d, 8);
        }
      }
    }
    out_audio_.SetPlane(0, dst, static_cast<int32_t>(total));
    Recycle(f);
  }
  out_audio_.SetTimestamp(ts);
  if (video_index_ < 0) position_ms_ = static_cast<int32_t>(ts / 10000);
  if (first_audio_pending_) *flags |= 0xFFFF0000u;
  first_audio_pending_ = false;
  *audio = &out_audio_;
}

bool MediaSource::Impl::Read(AVBased::IRawAudioFrame** audio, AVBased::IRawVideoFrame** video, uint32_t* flags,
                             int32_t hint) {
  *audio = nullptr;
  *video = nullptr;
  *flags = 0;
  ReleaseDelivered();
  StartDeadline();
  const bool has_video = video_index_ >= 0;
  const bool has_audio = audio_index_ >= 0;
  // Decode until what is asked is there, and the sound runs ahead of the
  // picture, within the look-ahead bounds.
  for (;;) {
    const bool hv = !video_queue_.empty();
    const bool ha = !audio_queue_.empty();
    const bool full = video_queue_.size() >= kMaxQueued || audio_queue_.size() >= kMaxQueued;
    bool need = false;
    if (hint == 1 && has_video) need = !hv;
    else if (hint == 2 && has_audio) need = !ha;
    else need = (has_video && !hv) || (has_audio && !ha);
    // The sound's lead over the picture orders an unhinted read; a hinted
    // one takes what it asks for as soon as it is there, so a first read
    // after a seek decodes no picture past the one it waits for.
    if (!need && hint != 1 && hint != 2 && hv && has_audio) {
      const int64_t audio_end_ms = ha ? AudioEnd100ns(audio_queue_.back()) / 10000 : INT64_MIN;
      need = audio_end_ms < int64_t{VideoMs(video_queue_.front())} + kAudioLeadMs;
    }
    if (!need || full) break;
    const bool want_video = has_video && !hv && hint != 2;
    if (want_video && !backlog_.Empty()) {
      SendBackloggedPicture();
      continue;
    }
    if (want_video && relay_.Holding()) {
      if (!ResumeHeld()) break;
      continue;
    }
    if (!(relay_.HandedOn() && want_video ? relay_.PumpHandedOn() : Pump(!want_video))) break;
  }
  const bool hv = !video_queue_.empty();
  const bool ha = !audio_queue_.empty();
  if (!hv && !ha) {
    if (timed_out_) SetError(AVBased::kErrUnknown, "Reading '" + url_ + "' timed out", __LINE__, kUnit);
    return false;
  }
  bool take_video;
  if (hint == 1 && hv) take_video = true;
  else if (hint == 2 && ha) take_video = false;
  else if (hv && ha) take_video = int64_t{VideoMs(video_queue_.front())} * 10000 <= Audio100ns(audio_queue_.front());
  else take_video = hv;
  if (take_video) DeliverVideo(video, flags);
  else DeliverAudio(audio, flags);
  return true;
}

// One attempt: from `back_ms` before the target. True when the first
// decoded frames of each stream start at or before the target (or the
// attempt started at the file's beginning), so nothing was skipped.
bool MediaSource::Impl::SeekOnce(int64_t target_ms, int64_t back_ms) {
  const int64_t from_ms = back_ms < 0 ? 0 : std::max<int64_t>(0, target_ms - back_ms);
  return FinishSeek(target_ms, from_ms, StartSeek(target_ms, from_ms, true));
}

int MediaSource::Impl::StartSeek(int64_t target_ms, int64_t from_ms, bool flush) {
  const int64_t ts = origin_us_ + from_ms * 1000;
  int r = avformat_seek_file(format_.get(), -1, INT64_MIN, ts, ts, 0);
  if (r < 0 && from_ms == 0) r = av_seek_frame(format_.get(), -1, origin_us_, AVSEEK_FLAG_BACKWARD);
  if (r < 0 && from_ms == 0) r = avio_seek(format_->pb, 0, SEEK_SET) < 0 ? -1 : av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE);
  for (Decoder* d : {&video_, &audio_}) {
    if (!d->ctx) continue;
    if (flush) avcodec_flush_buffers(d->ctx.get());
    d->drained = false;
  }
  ClearQueues();
  eof_ = false;
  bad_packets_ = 0;
  first_video_ms_ = INT64_MIN;
  first_audio_100ns_ = INT64_MIN;
  decoded_audio_end_100ns_ = INT64_MIN;
  next_video_pts_ = AV_NOPTS_VALUE;
  last_video_pts_ = AV_NOPTS_VALUE;
  discard_before_ms_ = target_ms;
  seeking_ = from_ms != 0;
  return r;
}

bool MediaSource::Impl::FinishSeek(int64_t target_ms, int64_t from_ms, int sought) {
  const bool has_video = video_index_ >= 0;
  const bool has_audio = audio_index_ >= 0;
  while ((has_video && video_queue_.empty()) || (has_audio && audio_queue_.empty())) {
    // With the picture there, the sound's first frames may lie further on
    // in the file: the picture packets on the way wait in the backlog.
    if (video_queue_.size() >= kMaxQueued || audio_queue_.size() >= kMaxQueued || !Pump(!video_queue_.empty()))
      break;
  }
  if (sought < 0 && from_ms != 0) return false;
  if (from_ms == 0) return true;
  const bool video_ok = !has_video || (first_video_ms_ != INT64_MIN && first_video_ms_ <= target_ms);
  const bool audio_ok = !has_audio || (first_audio_100ns_ != INT64_MIN && first_audio_100ns_ <= target_ms * 10000);
  return video_ok && audio_ok;
}

bool MediaSource::Impl::TrySeeks(int64_t target_ms, size_t first) {
  // MPEG program and transport streams guess the times of the first
  // packets after a seek point; starting a second early lets the stream
  // settle before the target.
  const bool guessed_times = (format_->iformat->flags & AVFMT_TS_DISCONT) != 0;
  const int64_t backs[] = {guessed_times ? int64_t{1000} : int64_t{0}, int64_t{2000}, int64_t{5000}, int64_t{-1}};
  for (size_t i = first; i < sizeof backs / sizeof backs[0]; ++i) {
    if (SeekOnce(target_ms, backs[i])) return true;
    if (timed_out_) break;
  }
  return false;
}

bool MediaSource::Impl::EndSeek(int64_t target_ms, bool done) {
  discard_before_ms_ = INT64_MIN;
  first_video_pending_ = true;
  first_audio_pending_ = true;
  next_audio_100ns_ = target_ms * 10000;
  position_ms_ = static_cast<int32_t>(std::min<int64_t>(target_ms, INT32_MAX));
  if (!done) {
    SetError(AVBased::kErrUnknown, "Seeking in '" + url_ + "' failed", __LINE__, kUnit);
    return false;
  }
  return true;
}

bool MediaSource::Impl::Seek(uint32_t ms) {
  StartDeadline();
  ReleaseDelivered();
  // A decoder handed on comes back: this source decodes by itself again.
  if (!relay_.TakeBack()) return false;
  return EndSeek(ms, TrySeeks(ms, 0));
}

bool MediaSource::Impl::SeekAdopted(uint32_t ms) {
  StartDeadline();
  ReleaseDelivered();
  relay_.CutEarlier();
  // Adopt made the first attempt's seek (from the target itself).
  bool done = FinishSeek(ms, ms, 0);
  if (!done && !timed_out_) done = TrySeeks(ms, 1);
  return EndSeek(ms, done);
}

namespace {

// Runs `open`; a failure becomes the thread's error and false.
template <typename F>
bool OpeningGuarded(const std::string& path, F&& open) {
  try {
    open();
    return true;
  } catch (const OpenFailure& failure) {
    SetError(AVBased::kErrUnknown, "Can't open media '" + path + "': " + failure.message, __LINE__, kUnit);
  } catch (const std::bad_alloc&) {
    SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
  } catch (const std::exception& e) {
    SetError(AVBased::kErrStdException, e.what(), __LINE__, kUnit);
  }
  return false;
}

}  // namespace

MediaSource* MediaSource::Open(const HostOptions& options, const char* source, const char* importer) {
  const std::string path = source ? source : "";
  const std::string forced = importer ? importer : "";
  std::unique_ptr<MediaSource> made;
  OpeningGuarded(path, [&] {
    auto impl = std::make_unique<Impl>(options);
    impl->Open(path, forced);
    made = std::make_unique<MediaSource>(std::move(impl), options, path, forced);
  });
  return made.release();
}

MediaSource::MediaSource(std::unique_ptr<Impl> impl, const HostOptions& options, std::string source,
                         std::string importer)
    : impl_(std::move(impl)), options_(options), source_(std::move(source)), importer_(std::move(importer)) {
  info_ = impl_->info_;
  streams_.assign(impl_->info_.streams, impl_->info_.streams + impl_->info_.stream_count);
  info_.streams = streams_.empty() ? nullptr : streams_.data();
}

MediaSource::~MediaSource() = default;

int32_t MediaSource::VideoStream() const { return impl_->video_index_; }
int32_t MediaSource::AudioStream() const { return impl_->audio_index_; }
AVBased::MovieInfo* MediaSource::Description() { return &info_; }

bool MediaSource::FileUnchanged() const { return impl_->FileUnchanged(); }

void MediaSource::DropDecoders() { impl_->CloseDecoders(); }

void MediaSource::SetPlace(std::weak_ptr<PlayPlan> plan, int32_t entry) {
  impl_->relay().SetPlace(std::move(plan), entry);
}

DecoderRelay& MediaSource::RelayForNextItem() {
  touched_ = true;
  return impl_->relay();
}

bool MediaSource::FirstUse(int64_t seek_ms, bool* seek_result) {
  DecoderRelay& relay = impl_->relay();
  const int64_t start = relay.PlannedStart();
  switch (relay.ReadiedAs()) {
    case DecoderRelay::Readied::kAdopted:
      if (seek_ms > 0 && seek_ms == start) {
        relay.Follow(true);
        try {
          *seek_result = impl_->SeekAdopted(static_cast<uint32_t>(seek_ms));
        } catch (const std::exception& e) {
          SetError(AVBased::kErrStdException, e.what(), __LINE__, kUnit);
          *seek_result = false;
        }
        return true;
      }
      if (seek_ms < 0 && start == 0) {
        relay.CutEarlier();
        relay.Follow(true);
        return false;
      }
      [[fallthrough]];
    case DecoderRelay::Readied::kMoved:
      // Sought ahead for a use that did not come: a first Read reads from
      // where a fresh open stands, any seek seeks with decoders of its own.
      if (seek_ms < 0) {
        if (!Reopen()) Seek(0);
        return false;
      }
      relay.Leave();
      impl_->CloseDecoders();
      relay.Follow(seek_ms == start);
      return false;
    case DecoderRelay::Readied::kNo:
      relay.Follow(start == (seek_ms < 0 ? 0 : seek_ms));
      return false;
  }
  return false;
}

bool MediaSource::MakeReady() {
  return impl_->Ready() || OpeningGuarded(source_, [&] { impl_->MakeReady(); });
}

bool MediaSource::SeekAhead(uint32_t ms) {
  if (!Seek(ms)) return false;
  ahead_ = true;
  ahead_ms_ = ms;
  return true;
}

bool MediaSource::Reopen() {
  return OpeningGuarded(source_, [&] {
    auto fresh = std::make_unique<Impl>(options_);
    fresh->Open(source_, importer_);
    impl_ = std::move(fresh);
  });
}

bool MediaSource::Seek(uint32_t ms) {
  touched_ = true;
  if (ahead_) {
    ahead_ = false;
    // Nothing was delivered since that seek: seeking again would end where it is.
    if (ms == ahead_ms_) return true;
  }
  if (!used_) {
    used_ = true;
    bool result = false;
    if (FirstUse(ms, &result)) return result;
  }
  if (!MakeReady()) return false;
  try {
    return impl_->Seek(ms);
  } catch (const std::exception& e) {
    SetError(AVBased::kErrStdException, e.what(), __LINE__, kUnit);
    return false;
  }
}

int32_t MediaSource::GetDuration() { return impl_->Duration(); }
int32_t MediaSource::GetPosition() { return ahead_ ? 0 : impl_->Position(); }

bool MediaSource::Read(AVBased::IRawAudioFrame** audio, AVBased::IRawVideoFrame** video, uint32_t* flags,
                       int32_t hint) {
  AVBased::IRawAudioFrame* a = nullptr;
  AVBased::IRawVideoFrame* v = nullptr;
  uint32_t f = 0;
  bool ok = false;
  touched_ = true;
  if (ahead_) {
    ahead_ = false;
    // Reading from where a fresh open stands needs a fresh open; should the
    // file be gone by now, the start of this one is the nearest.
    if (!Reopen()) Seek(0);
  }
  if (!used_) {
    used_ = true;
    bool ignored = false;
    FirstUse(-1, &ignored);
  }
  try {
    ok = MakeReady() && impl_->Read(&a, &v, &f, hint);
  } catch (const std::bad_alloc&) {
    SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
  } catch (const std::exception& e) {
    SetError(AVBased::kErrStdException, e.what(), __LINE__, kUnit);
  }
  if (audio) *audio = a;
  if (video) *video = v;
  if (flags) *flags = f;
  return ok;
}

bool MediaSource::IsEnd() { return !ahead_ && impl_->IsEnd(); }

void MediaSource::Release() {
  std::unique_ptr<MediaSource> self(this);
  // Whatever of it is still in a relayed decoder is nobody's from now.
  impl_->relay().Leave();
  std::shared_ptr<SourceHome> home = home_.lock();
  if (!home) return;
  try {
    home->Return(std::move(self));
  } catch (const std::exception&) {
    // Keeping it failed (no memory): whoever holds it now destroys it.
  }
}

void MediaSource::GetStreams(int32_t* has_video, int32_t* has_audio) {
  if (has_video) *has_video = impl_->video_index_ >= 0 ? 1 : 0;
  if (has_audio) *has_audio = impl_->audio_index_ >= 0 ? 1 : 0;
}

}  // namespace vorel
