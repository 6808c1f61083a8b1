// One picture at a timeline position: how long the module's timeline source
// takes to deliver it after a Seek, beside the floor, which opens (or keeps
// open) the item's file with libavformat, seeks its picture stream to the key
// frame before the media time and decodes up to that frame, nothing else.
//
//   seek_latency latency PROJECT ITEMS COUNT SEED
//   seek_latency thumbs-floor ITEMS EVERY_MS TILE_WIDTH
//
// ITEMS is a table, one line an item in timeline order: its start on the
// timeline (ms), its length (ms), its file and its trim start (ms), split by
// tabs. `latency` draws COUNT positions (uniform over the timeline, from
// SEED) and reports p50/p95 of four cases:
//   cold   a new timeline source for the position (the project stays
//          loaded); the floor opens the file anew
//   warm   the source (the floor: the file and its decoder) sought within
//          the same item just before, untimed
// `thumbs-floor` decodes the pictures `seix thumbs --every` draws (EVERY_MS
// 0: one from the middle of each item, as without --every), each
// scaled to the tile width, the files opened once: run as a process, beside
// the command.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/host/VorelHost.h"
#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "tests/testhost/Module.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Item {
  int64_t start = 0;
  int64_t length = 0;
  std::string file;
  int64_t trim_start = 0;
};

std::vector<Item> ReadItems(const std::string& path) {
  std::vector<Item> items;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Item item;
    std::string start, length, trim;
    if (!std::getline(fields, start, '\t') || !std::getline(fields, length, '\t') ||
        !std::getline(fields, item.file, '\t') || !std::getline(fields, trim, '\t'))
      continue;
    item.start = std::stoll(start);
    item.length = std::stoll(length);
    item.trim_start = std::stoll(trim);
    items.push_back(item);
  }
  return items;
}

const Item& ItemAt(const std::vector<Item>& items, int64_t ms) {
  auto it = std::upper_bound(items.begin(), items.end(), ms, [](int64_t t, const Item& i) { return t < i.start; });
  return *(it == items.begin() ? it : it - 1);
}

// One file open for the floor: demuxer and picture decoder with libavcodec's
// own thread choice (as the ffmpeg command has it).
class FloorFile {
 public:
  explicit FloorFile(const std::string& path) {
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format_, nullptr) < 0) {
      std::fprintf(stderr, "seek_latency: cannot open %s\n", path.c_str());
      std::exit(1);
    }
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) std::exit(1);
    decoder_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder_, format_->streams[stream_]->codecpar);
    decoder_->thread_count = 0;
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(decoder_, codec, nullptr) < 0) std::exit(1);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~FloorFile() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
  }
  FloorFile(const FloorFile&) = delete;
  FloorFile& operator=(const FloorFile&) = delete;

  // The first picture at or after `ms` of the file (from its start time),
  // decoded from the key frame before it; valid until the next call.
  AVFrame* PictureAt(int64_t ms) {
    AVStream* st = format_->streams[stream_];
    const int64_t origin = format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
    const int64_t target = av_rescale_q(origin + ms * 1000, AVRational{1, AV_TIME_BASE}, st->time_base);
    av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder_);
    bool draining = false;
    for (;;) {
      const int r = avcodec_receive_frame(decoder_, frame_);
      if (r == 0) {
        const int64_t pts = frame_->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE || pts >= target) return frame_;
        continue;
      }
      if (r == AVERROR_EOF) return nullptr;
      if (draining) return nullptr;
      if (av_read_frame(format_, packet_) < 0) {
        avcodec_send_packet(decoder_, nullptr);
        draining = true;
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
    }
  }

 private:
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
};

struct HostRelease {
  void operator()(AVBased::IAVHost* host) const { ReleaseVorelHost(host); }
};

// Reads from `source` until a picture comes; false when none came.
bool ReadPicture(AVBased::IAVSource& source) {
  for (int reads = 0; reads < 10000; ++reads) {
    AVBased::IRawAudioFrame* audio = nullptr;
    AVBased::IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    if (!source.Read(&audio, &video, &flags, 1)) return false;
    if (video != nullptr) return true;
  }
  return false;
}

struct Percentiles {
  double p50 = 0, p95 = 0, max = 0;
};

Percentiles Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Percentiles p;
  if (ms.empty()) return p;
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  p.p50 = at(0.50);
  p.p95 = at(0.95);
  p.max = ms.back();
  return p;
}

void Print(const char* name, const Percentiles& seix, const Percentiles& floor) {
  std::printf("%-5s  seix p50 %7.1f  p95 %7.1f  max %7.1f ms | floor p50 %7.1f  p95 %7.1f ms | ratio p50 %.2f  p95 %.2f\n",
              name, seix.p50, seix.p95, seix.max, floor.p50, floor.p95, floor.p50 > 0 ? seix.p50 / floor.p50 : 0.0,
              floor.p95 > 0 ? seix.p95 / floor.p95 : 0.0);
}

int Latency(const std::string& project, const std::vector<Item>& items, int count, unsigned seed) {
  std::unique_ptr<AVBased::IAVHost, HostRelease> host(CreateVorelHost(nullptr));
  AVBased::HostPtr<AVBased::IAVImporter> importer(testhost::ModuleCreateImporter()(host.get()));
  if (!host || !importer || !importer->Open(project.c_str())) {
    std::fprintf(stderr, "seek_latency: cannot open %s\n", project.c_str());
    return 1;
  }
  const int64_t total = items.back().start + items.back().length;
  std::mt19937 random(seed);
  std::vector<int64_t> positions, befores;
  for (int i = 0; i < count; ++i) {
    // Away from an item's last 100 ms, where the first picture may be the next item's.
    const int64_t ms = std::uniform_int_distribution<int64_t>(0, total - 1)(random);
    const Item& item = ItemAt(items, ms);
    const int64_t at = std::min(ms, item.start + std::max<int64_t>(0, item.length - 100));
    positions.push_back(at);
    befores.push_back(item.start + std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(0, item.length - 100))(random));
  }

  std::vector<double> seix_cold, seix_warm, floor_cold, floor_warm;
  // Alternating, so a change in the machine's load hits both alike.
  AVBased::HostPtr<AVBased::IAVSource> warm(importer->CreateSource(0, 0, 0));
  std::map<std::string, std::unique_ptr<FloorFile>> open_files;
  int missing = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    const int64_t ms = positions[i];
    const Item& item = ItemAt(items, ms);
    const int64_t media_ms = item.trim_start + (ms - item.start);
    {
      const Clock::time_point start = Clock::now();
      AVBased::HostPtr<AVBased::IAVSource> source(importer->CreateSource(0, 0, 0));
      const bool got = source && source->Seek(static_cast<uint32_t>(ms)) && ReadPicture(*source);
      seix_cold.push_back(MsSince(start));
      missing += got ? 0 : 1;
    }
    {
      const Clock::time_point start = Clock::now();
      FloorFile file(item.file);
      missing += file.PictureAt(media_ms) != nullptr ? 0 : 1;
      floor_cold.push_back(MsSince(start));
    }
    {
      warm->Seek(static_cast<uint32_t>(befores[i]));
      ReadPicture(*warm);
      const Clock::time_point start = Clock::now();
      const bool got = warm->Seek(static_cast<uint32_t>(ms)) && ReadPicture(*warm);
      seix_warm.push_back(MsSince(start));
      missing += got ? 0 : 1;
    }
    {
      std::unique_ptr<FloorFile>& file = open_files[item.file];
      if (!file) file = std::make_unique<FloorFile>(item.file);
      file->PictureAt(item.trim_start + (befores[i] - item.start));
      const Clock::time_point start = Clock::now();
      missing += file->PictureAt(media_ms) != nullptr ? 0 : 1;
      floor_warm.push_back(MsSince(start));
    }
  }
  std::printf("%zu positions over %.0f s of %zu items%s\n", positions.size(), total / 1000.0, items.size(),
              missing ? " (some without a picture!)" : "");
  Print("cold", Of(seix_cold), Of(floor_cold));
  Print("warm", Of(seix_warm), Of(floor_warm));
  return missing ? 1 : 0;
}

int ThumbsFloor(const std::vector<Item>& items, int64_t every, int width) {
  const int64_t total = items.back().start + items.back().length;
  std::vector<int64_t> times;
  if (every > 0) {
    for (int64_t ms = 0; ms < total; ms += every) times.push_back(ms);
  } else {
    for (const Item& item : items) times.push_back(item.start + item.length / 2);
  }
  std::map<std::string, std::unique_ptr<FloorFile>> open_files;
  SwsContext* sws = nullptr;
  AVFrame* tile = av_frame_alloc();
  int drawn = 0;
  for (int64_t ms : times) {
    const Item& item = ItemAt(items, ms);
    std::unique_ptr<FloorFile>& file = open_files[item.file];
    if (!file) file = std::make_unique<FloorFile>(item.file);
    AVFrame* picture = file->PictureAt(item.trim_start + (ms - item.start));
    if (picture == nullptr) continue;
    const int height = std::max(2, static_cast<int>(int64_t{width} * picture->height / picture->width) & ~1);
    if (tile->width != width || tile->height != height) {
      av_frame_unref(tile);
      tile->format = AV_PIX_FMT_RGB24;
      tile->width = width;
      tile->height = height;
      av_frame_get_buffer(tile, 0);
    }
    sws = sws_getCachedContext(sws, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                               width, height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_scale(sws, picture->data, picture->linesize, 0, picture->height, tile->data, tile->linesize);
    ++drawn;
  }
  sws_freeContext(sws);
  av_frame_free(&tile);
  std::printf("%d pictures\n", drawn);
  return drawn > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "latency" && argc == 6) return Latency(argv[2], ReadItems(argv[3]), std::atoi(argv[4]), static_cast<unsigned>(std::atoi(argv[5])));
  if (mode == "thumbs-floor" && argc == 5) return ThumbsFloor(ReadItems(argv[2]), std::atoll(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: seek_latency latency PROJECT ITEMS COUNT SEED | thumbs-floor ITEMS EVERY_MS TILE_WIDTH\n");
  return 2;
}
