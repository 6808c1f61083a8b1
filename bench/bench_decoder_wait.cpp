// How fast a frame-threaded H.264 decoder decodes a 7-second 1280x720 clip
// when it was made and given its first packets just before, against one
// that then waited: asleep with the process idle, or asleep while another
// decoder worked. This is what decides whether opening and seeking the next
// item's media ahead of its turn pays: on machines whose idle cores wake
// slowly (virtual machines above all), a decoder whose threads slept plays
// its whole clip slower. The report ends with each case's ratio to the
// decoder made just before.
//
// The clip is made with the ffmpeg command into a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/RunReported.h"
#include "platform/avbase/LibavOwned.h"

namespace {

constexpr int kThreads = 8;
constexpr double kFromSeconds = 1.0;
constexpr double kToSeconds = 8.0;

std::string g_clip;


// The clip's picture stream from kFromSeconds, decoder made and fed until
// its first picture came out.
class Clip {
 public:
  explicit Clip(const std::string& path) {
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path);
    format_.reset(f);
    if (avformat_find_stream_info(f, nullptr) < 0) throw std::runtime_error("no stream information");
    stream_ = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) throw std::runtime_error("no picture stream");
    const AVCodecParameters* par = f->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    codec_.reset(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(codec_.get(), par);
    codec_->thread_count = kThreads;
    codec_->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0) throw std::runtime_error("decoder");
    const int64_t ts = static_cast<int64_t>(kFromSeconds * AV_TIME_BASE);
    avformat_seek_file(f, -1, INT64_MIN, ts, ts, 0);
    DecodeUntil(0.0);
  }

  // Pictures decoded until one at or past `seconds` came out, or `most` did.
  int DecodeUntil(double seconds, int most = 1 << 30) {
    const AVRational tb = format_->streams[stream_]->time_base;
    int pictures = 0;
    while (av_read_frame(format_.get(), packet_.get()) >= 0) {
      const bool ours = packet_->stream_index == stream_;
      if (ours) avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
      if (!ours) continue;
      while (avcodec_receive_frame(codec_.get(), frame_.get()) == 0) {
        ++pictures;
        const double at = static_cast<double>(frame_->pts) * av_q2d(tb);
        av_frame_unref(frame_.get());
        if (at >= seconds || pictures >= most) return pictures;
      }
    }
    return pictures;
  }

 private:
  vorel::AVInputPtr format_;
  vorel::AVCodecContextPtr codec_;
  vorel::AVPacketPtr packet_{av_packet_alloc()};
  vorel::AVFramePtr frame_{av_frame_alloc()};
  int stream_ = -1;
};

enum Wait { kNone = 0, kIdle = 1, kBesideAnother = 2 };

// Arguments: the wait (Wait) and how long it lasts, ms.
void BM_DecodeClip(benchmark::State& state) {
  const Wait wait = static_cast<Wait>(state.range(0));
  const auto wait_for = std::chrono::milliseconds(state.range(1));
  int64_t pictures = 0;
  for (auto _ : state) {
    Clip clip(g_clip);
    if (wait == kIdle) {
      std::this_thread::sleep_for(wait_for);
    } else if (wait == kBesideAnother) {
      // Another clip decodes for that long, and is gone before ours starts.
      Clip other(g_clip);
      const auto until = std::chrono::steady_clock::now() + wait_for;
      while (std::chrono::steady_clock::now() < until && other.DecodeUntil(kToSeconds, 1) > 0) {
      }
    }
    const auto start = std::chrono::steady_clock::now();
    pictures += clip.DecodeUntil(kToSeconds);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["pictures"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DecodeClip)
    ->ArgNames({"wait", "ms"})
    ->Args({kNone, 0})
    ->Args({kIdle, 20})
    ->Args({kIdle, 100})
    ->Args({kBesideAnother, 20})
    ->Args({kBesideAnother, 80})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name.empty()) times_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.empty()) return;
    const double base = times_.front().second;
    std::printf("against the decoder made just before (%s):\n", times_.front().first.c_str());
    for (const auto& [name, t] : times_) std::printf("  %-48s %.2f\n", name.c_str(), t / base);
  }

 private:
  std::vector<std::pair<std::string, double>> times_;
};

bool MakeClip() {
  char dir[] = "/tmp/seix-decoder-wait-XXXXXX";
  if (!mkdtemp(dir)) return false;
  g_clip = std::string(dir) + "/clip.mp4";
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1280x720:r=25:d=10 "
      "-c:v libx264 -preset veryfast -pix_fmt yuv420p -x264-params keyint=25:min-keyint=25:scenecut=0 '" +
      g_clip + "'";
  return std::system(command.c_str()) == 0;
}

void RemoveClip() {
  std::remove(g_clip.c_str());
  rmdir(g_clip.substr(0, g_clip.rfind('/')).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  if (!MakeClip()) {
    std::fprintf(stderr, "could not make the clip with the ffmpeg command\n");
    RemoveClip();
    return 1;
  }
  ComparingReporter reporter;
  const int status = RunReported(argc, argv, reporter);
  RemoveClip();
  return status;
}
