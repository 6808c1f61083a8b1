/*
 * Plays a snapshot from a given time as a fragmented MP4 delivered in chunks. The constructor
 * opens the encoders and the muxer, writes the header and then starts a thread on Run. Run reads
 * frames from the source and passes them through Picture or Sound to Send, whose packets go to the
 * muxer; its output reaches Push through the Write callback and waits in a queue until Next takes
 * it. A full queue blocks the thread, so encoding keeps pace with the reader. The mutex and the
 * condition variable changed_ serve both sides of that queue.
 */
#include "tools/serve/PlayStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "plugin/ErrorCodes.h"
#include "tools/seix/AudioConvert.h"
#include "tools/seix/VideoFit.h"

namespace seix::serve {

namespace {

constexpr int64_t kTicksPerMs = 10000;  // audio timestamps: 100 ns

// An audio frame of the source seen with its timestamp moved back by the
// stream's start, without copying its samples.
class ShiftedAudio final : public AVBased::IRawAudioFrame {
 public:
  ShiftedAudio(AVBased::IRawAudioFrame& f, int64_t shift) : f_(f), shift_(shift) {}
  int32_t GetSampleFormat() override { return f_.GetSampleFormat(); }
  int32_t GetSampleRate() override { return f_.GetSampleRate(); }
  int32_t GetChannels() override { return f_.GetChannels(); }
  uint64_t GetChannelLayout() override { return f_.GetChannelLayout(); }
  bool IsInterleaved() override { return f_.IsInterleaved(); }
  bool IsLittleEndian() override { return f_.IsLittleEndian(); }
  uint32_t GetSampleCount() override { return f_.GetSampleCount(); }
  uint8_t* GetPlane(int32_t plane, int32_t* size) override { return f_.GetPlane(plane, size); }
  // With a start of 3000 ms the shift is 30,000,000 ticks, so sound at 5 s (50,000,000) is seen at
  // 20,000,000, which is 2 s into the stream.
  int64_t GetTimestamp() override { return f_.GetTimestamp() - shift_; }
  void SetTimestamp(int64_t) override {}
  // The wrapper only refers to the frame and does not own it, so releasing it does nothing and
  // Clone offers no copy. It must not be used after the wrapped frame is gone.
  void Release() override {}
  AVBased::IRawAudioFrame* Clone() override { return nullptr; }

 private:
  AVBased::IRawAudioFrame& f_;
  int64_t shift_;
};

std::string AvText(int rc) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, buf, sizeof buf);
  return buf;
}

}  // namespace

// The pointers start null and the free functions accept null, so the destructor also cleans up
// when the PlayStream constructor throws halfway.
struct PlayStream::Encoder {
  PlayStream* owner = nullptr;
  AVFormatContext* mux = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* vstream = nullptr;
  AVStream* astream = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  uint8_t* io_buffer = nullptr;
  VideoFitter fitter;
  std::unique_ptr<AudioConverter> converter;
  AVRational fps{25, 1};
  int64_t next_slot = 0;
  int64_t audio_pts = 0;
  bool header = false;

  ~Encoder() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&picture);
    av_frame_free(&sound);
    av_packet_free(&packet);
    if (mux != nullptr) {
      if (mux->pb != nullptr) {
        // The buffer is freed through the context, because libavformat may have replaced the one
        // first allocated. Freeing the format context does not free a custom pb, so this has to
        // come before it.
        av_freep(&mux->pb->buffer);
        avio_context_free(&mux->pb);
      }
      avformat_free_context(mux);
    }
  }

  static int Write(void* opaque, uint8_t* data, int size) {
    // No exception may cross libavformat: a stopped stream ends the write.
    const bool taken = static_cast<Encoder*>(opaque)->owner->Push(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
    // The error code makes the muxer call fail, so Send throws and Run ends.
    return taken ? size : AVERROR_EXIT;
  }

  // Sends one frame and writes out the packets that are ready. A null frame starts the final
  // drain, after which the encoder reports end of file instead of asking for more input.
  void Send(AVCodecContext* c, AVStream* st, AVFrame* f) {
    int rc = avcodec_send_frame(c, f);
    if (rc < 0 && rc != AVERROR_EOF) throw ToolError("the encoder refused a frame: " + AvText(rc));
    for (;;) {
      rc = avcodec_receive_packet(c, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) throw ToolError("encoding failed: " + AvText(rc));
      // The muxer may choose its own time base when the header is written. If it takes 1/12800 for
      // 25 fps, pts 1 becomes 512.
      av_packet_rescale_ts(packet, c->time_base, st->time_base);
      packet->stream_index = st->index;
      rc = av_interleaved_write_frame(mux, packet);
      if (rc < 0) throw ToolError("the muxer failed: " + AvText(rc));
    }
  }

  // Places a picture on the fixed frame grid, so that pts values always grow. At 25 fps from 1000
  // ms, a frame at 1080 ms with count 2 covers slots 2 and 3. If next_slot is already 3, only slot
  // 3 is sent; if it is 4, the frame is dropped. Slots skipped before a late frame are not filled.
  void Picture(AVBased::IRawVideoFrame& frame, uint32_t from_ms) {
    int32_t count = 1, period = 0;
    frame.GetRepeat(&count, &period);
    const double slot_of_time = (static_cast<double>(frame.GetTime()) - from_ms) * av_q2d(fps) / 1000.0;
    const int64_t slot = std::max<int64_t>(next_slot, std::llround(slot_of_time));
    const int64_t end = std::llround(slot_of_time) + std::max(1, count);
    if (end <= next_slot) return;
    // The encoder may still hold a reference to the last picture's buffer, and drawing into it
    // would alter a frame not yet encoded.
    if (av_frame_make_writable(picture) < 0) throw ToolError("cannot reuse the picture");
    fitter.Fit(frame, *picture);
    for (int64_t s = slot; s < end; ++s) {
      picture->pts = s;
      Send(video, vstream, picture);
    }
    next_slot = end;
  }

  void Sound(AVBased::IRawAudioFrame& frame, uint32_t from_ms) {
    // The start is widened to 64 bits before multiplying, as 32 bits would overflow beyond about
    // 429,496 ms.
    ShiftedAudio shifted(frame, int64_t{from_ms} * kTicksPerMs);
    converter->Add(shifted);
    DrainSound(false);
  }

  // Takes whole encoder frames and leaves the rest for the next call. With 2500 samples and a size
  // of 1024, two frames go out and 452 samples stay, unless `all` is set, which sends them as a
  // short last frame.
  void DrainSound(bool all) {
    const int32_t size = audio->frame_size > 0 ? audio->frame_size : 1024;
    while (converter->available() >= size || (all && converter->available() > 0)) {
      const int32_t n = std::min(size, converter->available());
      if (av_frame_make_writable(sound) < 0) throw ToolError("cannot reuse the sound frame");
      sound->nb_samples = n;
      converter->Take(*sound, n);
      // The audio time base is one sample, so the running sample count is the timestamp.
      sound->pts = audio_pts;
      audio_pts += n;
      Send(audio, astream, sound);
    }
  }
};

PlayStream::PlayStream(Playback& playback, std::shared_ptr<const Snapshot> snapshot, uint32_t from_ms)
    : snapshot_(std::move(snapshot)), lease_(playback.Borrow(*snapshot_)), from_ms_(from_ms), encoder_(std::make_unique<Encoder>()) {
  Encoder& e = *encoder_;
  e.owner = this;
  const MovieFacts& movie = lease_.movie();
  if (avformat_alloc_output_context2(&e.mux, nullptr, "mp4", nullptr) < 0 || e.mux == nullptr)
    throw ToolError("libavformat has no mp4 muxer");
  e.packet = av_packet_alloc();
  std::string codecs;
  if (movie.video) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) throw ToolError("this libavcodec has no libx264 encoder");
    e.video = avcodec_alloc_context3(codec);
    const FitRect r = FitInside(movie.width, movie.height, std::min(movie.width, kMaxWidth), 1 << 14);
    // The time base below is one frame, which is why Picture can use its slot number as pts.
    e.fps = movie.rate > 0 && movie.scale > 0 ? AVRational{static_cast<int>(movie.rate), static_cast<int>(movie.scale)} : AVRational{25, 1};
    e.video->width = r.width;
    e.video->height = r.height;
    e.video->pix_fmt = AV_PIX_FMT_YUV420P;
    e.video->time_base = av_inv_q(e.fps);
    e.video->framerate = e.fps;
    // One key frame about every second: 25 frames at 25 fps, 30 at 30000/1001. The muxer also
    // starts a fragment at each.
    e.video->gop_size = std::max(1, static_cast<int>(std::lround(av_q2d(e.fps))));
    // MP4 keeps the parameter sets in its header instead of in the packets, and the codec string
    // below is read from the extradata this flag fills.
    e.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    e.video->thread_count = 4;
    AVDictionary* o = nullptr;
    av_dict_set(&o, "preset", "ultrafast", 0);
    av_dict_set(&o, "tune", "zerolatency", 0);
    av_dict_set(&o, "profile", "baseline", 0);
    av_dict_set(&o, "crf", "23", 0);
    const int rc = avcodec_open2(e.video, codec, &o);
    av_dict_free(&o);
    if (rc < 0) throw ToolError("cannot open libx264: " + AvText(rc));
    e.vstream = avformat_new_stream(e.mux, nullptr);
    e.vstream->time_base = e.video->time_base;
    avcodec_parameters_from_context(e.vstream->codecpar, e.video);
    // The profile, constraints and level from the sequence parameter set.
    char avc[32] = "avc1.42E01F";
    const uint8_t* x = e.video->extradata;
    // Looks for a start code followed by NAL type 7. The bytes 00 00 01 67 42 C0 1E give
    // avc1.42C01E, since 67 masked with 1f is 7. The bound keeps x[i + 6] inside the data, and
    // without a match the preset string stays.
    for (int i = 0; x != nullptr && i + 7 < e.video->extradata_size; ++i)
      if (x[i] == 0 && x[i + 1] == 0 && x[i + 2] == 1 && (x[i + 3] & 0x1f) == 7) {
        std::snprintf(avc, sizeof avc, "avc1.%02X%02X%02X", x[i + 4], x[i + 5], x[i + 6]);
        break;
      }
    codecs = avc;
    e.picture = av_frame_alloc();
    e.picture->format = AV_PIX_FMT_YUV420P;
    e.picture->width = r.width;
    e.picture->height = r.height;
    if (av_frame_get_buffer(e.picture, 0) < 0) throw ToolError("cannot allocate a picture");
  }
  if (movie.audio) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) throw ToolError("this libavcodec has no AAC encoder");
    e.audio = avcodec_alloc_context3(codec);
    const int rate = movie.sample_rate > 0 ? movie.sample_rate : 48000;
    e.audio->sample_rate = rate;
    e.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // The output is stereo whatever the movie has; the converter is given this layout as its
    // target.
    av_channel_layout_default(&e.audio->ch_layout, 2);
    e.audio->bit_rate = 128000;
    e.audio->time_base = AVRational{1, rate};
    e.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(e.audio, codec, nullptr);
    if (rc < 0) throw ToolError("cannot open the AAC encoder: " + AvText(rc));
    e.astream = avformat_new_stream(e.mux, nullptr);
    e.astream->time_base = e.audio->time_base;
    avcodec_parameters_from_context(e.astream->codecpar, e.audio);
    e.converter = std::make_unique<AudioConverter>(rate, e.audio->ch_layout, AV_SAMPLE_FMT_FLTP);
    e.sound = av_frame_alloc();
    e.sound->format = AV_SAMPLE_FMT_FLTP;
    e.sound->sample_rate = rate;
    av_channel_layout_copy(&e.sound->ch_layout, &e.audio->ch_layout);
    // The sample count must be set before the buffer is allocated, as it decides the size.
    // DrainSound uses the same fallback and so never asks for more.
    e.sound->nb_samples = e.audio->frame_size > 0 ? e.audio->frame_size : 1024;
    if (av_frame_get_buffer(e.sound, 0) < 0) throw ToolError("cannot allocate a sound frame");
    codecs += std::string(codecs.empty() ? "" : ",") + "mp4a.40.2";
  }
  if (!movie.video && !movie.audio) throw ToolError("the project plays nothing");
  // With both streams the type reads like video/mp4; codecs="avc1.42C01E,mp4a.40.2", video first.
  mime_ = std::string(movie.video ? "video" : "audio") + "/mp4; codecs=\"" + codecs + "\"";

  constexpr int kIoBuffer = 1 << 16;
  e.io_buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  // There is no seek callback, so the muxer cannot go back to fill in sizes or an index; the
  // fragment options below make that unnecessary.
  e.mux->pb = avio_alloc_context(e.io_buffer, kIoBuffer, 1, &e, nullptr, &Encoder::Write, nullptr);
  if (e.mux->pb == nullptr) throw ToolError("cannot allocate the stream's output");
  // Output is passed on after each packet instead of waiting for the 64 KiB buffer to fill.
  e.mux->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  AVDictionary* o = nullptr;
  // Fragments of about 100 ms, each playable as it arrives.
  av_dict_set(&o, "movflags", "empty_moov+default_base_moof+frag_keyframe", 0);
  av_dict_set(&o, "frag_duration", "100000", 0);
  const int rc = avformat_write_header(e.mux, &o);
  av_dict_free(&o);
  if (rc < 0) throw ToolError("the mp4 muxer refused the streams: " + AvText(rc));
  e.header = true;
  // The thread starts last, when the encoders and the header are ready. A throw above therefore
  // leaves no thread to join.
  thread_ = std::thread([this] { Run(); });
}

PlayStream::~PlayStream() {
  {
    // Setting the flag under the mutex ensures that a Push about to wait cannot miss the wake-up.
    // The join must finish before the members go, since Run uses the encoder and the lease.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PlayStream::Run() {
  Encoder& e = *encoder_;
  AVBased::IAVSource& source = lease_.source();
  // An exception that leaves a thread's function ends the process, so errors are turned into text
  // for the reader.
  try {
    ClearThreadError();
    source.Seek(from_ms_);
    while (!stop_) {
      AVBased::IRawAudioFrame* audio = nullptr;
      AVBased::IRawVideoFrame* video = nullptr;
      uint32_t flags = 0;
      ClearThreadError();
      if (!source.Read(&audio, &video, &flags, 0)) {
        if (ThreadErrorCode() == AVBased::kErrEndOfTimeline) break;
        FailWithThreadError("playing stopped at " + std::to_string(source.GetPosition()) + " ms");
      }
      if (video != nullptr && e.video != nullptr) e.Picture(*video, from_ms_);
      if (audio != nullptr && e.audio != nullptr) e.Sound(*audio, from_ms_);
    }
    if (!stop_) {
      if (e.audio != nullptr) {
        // The order matters: the converter gives up its held samples, DrainSound sends them with a
        // short last frame, and only then may the null frame close the encoder.
        e.converter->Flush();
        e.DrainSound(true);
        e.Send(e.audio, e.astream, nullptr);
      }
      if (e.video != nullptr) e.Send(e.video, e.vstream, nullptr);
      // The trailer writes out the last fragment, and the flush moves it into the queue before
      // Finish marks the stream as done.
      av_write_trailer(e.mux);
      avio_flush(e.mux->pb);
    }
    Finish("");
  } catch (const std::exception& x) {
    Finish(x.what());
  }
}

bool PlayStream::Push(std::string chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The limit is tested before the chunk is added, so the queue may exceed it by one chunk; a
  // chunk larger than the limit would otherwise wait forever.
  changed_.wait(lock, [&] { return stop_ || queued_bytes_ < kQueueBytes; });
  if (stop_) return false;
  queued_bytes_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

void PlayStream::Finish(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  error_ = error;
  changed_.notify_all();
}

// Chunks still queued are handed out after the end, so false means both finished and empty. Only
// then does an empty error() show that playing ended normally.
bool PlayStream::Next(std::string* chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_ || !chunks_.empty(); });
  if (chunks_.empty()) return false;
  *chunk = std::move(chunks_.front());
  chunks_.pop_front();
  // The size is taken from the moved-to string, and the wake-up lets a Push blocked on a full
  // queue go on.
  queued_bytes_ -= chunk->size();
  changed_.notify_all();
  return true;
}

std::string PlayStream::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace seix::serve
