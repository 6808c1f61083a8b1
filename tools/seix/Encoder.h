// Writing a played movie with libavformat/libavcodec. The caller hands
// frames in delivery order from its own thread; conversion into the output
// picture and sound format happens there (it is the one copy a frame needs,
// since a source's frames live only until its next Read). Each stream is
// encoded on a thread of its own behind a bounded queue of recycled frames,
// so decoding, the module's work and encoding overlap, and the sound encoder
// never holds up the picture encoder's intake (a frame-threaded encoder runs
// only as fast as it is fed). The muxer, shared, interleaves by time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "plugin/AVBased.h"
#include "tools/seix/BoundedQueue.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;

namespace seix {

class VideoFitter;
class AudioConverter;

struct EncodeSettings {
  std::string format;   // libavformat muxer name, resolved by the caller
  std::string path;     // file to write; "pipe:1" for standard output; ignored by "null"
  bool video = false;   // which kinds to write
  bool audio = false;
  std::string video_codec;  // encoder names; empty = the container's choice
  std::string audio_codec;
  std::string pixel_format;  // empty = the encoder's choice
  std::string preset;
  int32_t crf = -1;           // -1 = the encoder's default quality
  int64_t video_bitrate = 0;  // bits per second; 0 = not set
  int64_t audio_bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  AVRational frame_rate{0, 1};
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t queue_frames = 8;  // pictures in flight between playing and encoding
  int32_t encoder_threads = 0;  // picture encoder threads; 0 = one a usable core
  // The output frame slots [first_slot, end_slot) of the play are written,
  // their timestamps counted from first_slot; pictures and sound outside
  // them are dropped, and the sound is cut or padded to the last slot's end.
  int64_t first_slot = 0;
  int64_t end_slot = INT64_MAX;
  // Without `video`: the pictures are still counted into slots (not
  // converted), so the sound is paced, cut and padded as beside them: the
  // sound of a render with pictures, alone.
  bool count_pictures = false;
  // No picture refers to one before the last key frame (closed GOPs), so
  // stretches encoded apart can be joined by copying.
  bool closed_gop = false;
  // Options of the encoders by libavcodec's names (--vopt, --aopt), set
  // after the speed and quiet defaults for the encoder, so they win.
  std::vector<std::pair<std::string, std::string>> video_options;
  std::vector<std::pair<std::string, std::string>> audio_options;
};

// The options an encoder gets before the user's: speed settings for
// encoders whose own defaults are far slower than a user expects of a
// render (libvpx's VP9 took 23 times as long as x264 with the defaults),
// and quiet logging for those that print their own lines (x265) unless
// libav logs information (`av_log_level` its level). Empty for the rest.
std::vector<std::pair<std::string, std::string>> DefaultEncoderOptions(const std::string& encoder, int av_log_level);

// Whether the picture encoder a writer with these settings would open (the
// one named, else the container's) compresses on threads of its own (raw
// pictures, threaded or not, are only copied). ToolError for a name
// libavcodec does not know.
bool EncodesPicturesWithThreads(const EncodeSettings& settings);

class MovieWriter {
 public:
  // Opens the muxer, the encoders and the output; ToolError on failure.
  explicit MovieWriter(const EncodeSettings& settings);
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;
  // Without Finish the output is abandoned unfinished (no trailer).
  ~MovieWriter();

  // A picture that stands for GetRepeat's count of periods from GetTime on;
  // it fills the output frame slots it covers (slots it does not reach are
  // dropped, a gap before it is filled with it).
  void Video(AVBased::IRawVideoFrame& frame);
  void Audio(AVBased::IRawAudioFrame& frame);
  // Drains everything, pads or cuts sound to the picture's end, writes the
  // trailer. Without pictures the sound ends at `end_ms` (the movie's end as
  // played; 0 = where the sound stops), rounded half up to a whole sample at
  // the encoder's rate: silence is added, or what runs over is cut.
  void Finish(int64_t end_ms = 0);

  // Output frame slots (from first_slot) and sound samples handed to the
  // encoder so far.
  int64_t video_frames() const { return next_slot_ - settings_.first_slot; }
  // The pictures reached end_slot and the sound its end: nothing more of
  // the play would be written.
  bool done() const;
  int64_t audio_samples() const;
  // The sound encoder's rate (an encoder may take only some, see OpenAudio);
  // 0 without sound.
  int32_t audio_rate() const;
  std::string Describe() const;  // "h264 1280x720 25 fps, aac 48000 Hz 2 ch"

 private:
  struct Work {
    AVFrame* frame = nullptr;  // null ends the stream of work
    int64_t pts = 0;
    int64_t repeat = 1;
  };
  struct Output;

  void OpenVideo();
  void OpenAudio();
  void EncodeLoop(int32_t stream);
  void Encode(int32_t stream, AVFrame* frame);
  void Fail(const char* what);
  void SendAudio(bool final_chunk);
  // Where the sound ends, in samples at the encoder's rate; -1 = where it stops.
  int64_t SoundEnd() const;
  int64_t end_ms_ = 0;  // Finish's
  AVFrame* TakeFree(int32_t stream);
  void FillPicture(AVBased::IRawVideoFrame& frame, AVFrame* f);
  void CheckWorker() const;
  // Whether sound follows the pictures' slots, and the samples up to where they are.
  bool PicturesBound() const;
  int64_t SoundLimit() const;

  EncodeSettings settings_;
  std::unique_ptr<Output> out_;
  std::unique_ptr<VideoFitter> fitter_;
  std::unique_ptr<AudioConverter> audio_;
  int32_t audio_frame_size_ = 0;
  bool audio_small_last_ = false;
  // Sound encoded on the calling thread: a PCM encoder costs less than
  // handing each frame to a thread of its own (with few cores, a thousand
  // short items to the null muxer spent more in waking it than in encoding).
  bool audio_inline_ = false;
  int64_t next_slot_ = 0;
  int64_t audio_pts_ = 0;
  struct FrameDeleter {
    void operator()(AVFrame* f) const noexcept;
  };
  std::vector<std::unique_ptr<AVFrame, FrameDeleter>> frames_;  // the pool
  BoundedQueue<Work> video_work_;
  BoundedQueue<Work> audio_work_;
  BoundedQueue<AVFrame*> free_video_;
  BoundedQueue<AVFrame*> free_audio_;
  std::thread video_worker_;
  std::thread audio_worker_;
  std::mutex mux_;  // the muxer and its file, written from both workers
  std::mutex failure_mutex_;
  std::atomic<bool> failed_{false};
  std::string failure_;  // the first worker failure, set before failed_
  bool finished_ = false;
};

}  // namespace seix
