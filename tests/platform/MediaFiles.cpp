#include "tests/platform/MediaFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace media {
namespace {

const char* const kIndexPicture = "geq=lum='N*4':cb=128:cr=128";

std::string Recipe(const std::string& name) {
  const std::string v25 = std::string("-f lavfi -i \"nullsrc=s=160x120:r=25:d=2,") + kIndexPicture + "\"";
  const std::string v2997 = std::string("-f lavfi -i \"nullsrc=s=160x120:r=30000/1001:d=2,") + kIndexPicture + "\"";
  // 3 s with B-frames, one key frame in 12: closed GOPs (every key frame an
  // instantaneous refresh), the same at another size, and open GOPs.
  auto bframes = [](const char* size, const char* open_gop) {
    return std::string("-f lavfi -i \"nullsrc=s=") + size + ":r=25:d=3," + kIndexPicture +
           "\" -f lavfi -i sine=f=440:r=48000:d=3 -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p"
           " -g 12 -keyint_min 12 -sc_threshold 0 -x264-params bframes=2:b-adapt=0:open_gop=" + open_gop +
           " -qp 10 -c:a aac -b:a 96k -f mp4";
  };
  static const std::map<std::string, std::string> recipes = {
      {"h264_bframes.mp4", bframes("160x120", "0")},
      {"h264_bframes_128.mp4", bframes("128x96", "0")},
      {"h264_bframes_open.mp4", bframes("160x120", "1")},
      // HEVC with x265's own open GOPs: key frames that are clean random
      // access points, not refreshes.
      {"hevc_bframes.mp4", std::string("-f lavfi -i \"nullsrc=s=160x120:r=25:d=3,") + kIndexPicture +
                               "\" -f lavfi -i sine=f=440:r=48000:d=3 -ac 2 -c:v libx265 -pix_fmt yuv420p"
                               " -x265-params keyint=12:min-keyint=12:scenecut=0:bframes=2:b-adapt=0:log-level=error"
                               " -c:a aac -b:a 96k -tag:v hvc1 -f mp4"},
      {"h264_aac.mp4", v25 + " -f lavfi -i sine=f=440:r=48000:d=2 -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p"
                             " -g 12 -keyint_min 12 -sc_threshold 0 -x264-params bframes=2:b-adapt=0 -qp 0"
                             " -c:a aac -b:a 96k -f mp4"},
      {"mpeg2.mpg", v2997 + " -f lavfi -i sine=f=440:r=44100:d=2 -ac 1 -c:v mpeg2video -g 15 -bf 2 -flags +cgop -sc_threshold 1000000000 -q:v 1"
                          " -c:a mp2 -b:a 128k -f mpeg"},
      {"ffv1.mkv", v25 + " -f lavfi -i sine=f=440:r=48000:d=2 -ac 2 -c:v ffv1 -pix_fmt yuv420p -c:a pcm_s16le -f matroska"},
      {"video.mp4", v2997 + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -x264-params bframes=2:b-adapt=0"
                          " -qp 0 -f mp4"},
      {"tone44m.wav", "-f lavfi -i sine=f=440:r=44100:d=1 -ac 1 -c:a pcm_s16le -f wav"},
      {"tone48s.flac", "-f lavfi -i sine=f=440:r=48000:d=1 -ac 2 -c:a flac -f flac"},
      {"red.png", "-f lavfi -i color=c=red@0.5:s=32x16,format=rgba -frames:v 1 -f image2 -c:v png"},
      {"opaque_blue.png", "-f lavfi -i color=c=blue:s=16x16,format=rgb24 -frames:v 1 -f image2 -c:v png"},
  };
  const auto it = recipes.find(name);
  return it == recipes.end() ? std::string() : it->second;
}

std::string Dir() {
  std::filesystem::create_directories(PLATFORM_MEDIA_DIR);
  return PLATFORM_MEDIA_DIR;
}

}  // namespace

std::string Scratch(const std::string& name) { return Dir() + "/" + name; }

std::string Path(const std::string& name) {
  const std::string path = Scratch(name);
  if (std::filesystem::exists(path)) return path;
  const std::string recipe = Recipe(name);
  EXPECT_FALSE(recipe.empty()) << "no recipe for " << name;
  // Made under a private name, then linked to its own, so parallel tests
  // never see a half-written file; a process that made it first wins, so
  // a file another test holds open is never replaced under it.
  const std::string temp = path + ".part" + std::to_string(getpid());
  const std::string command =
      std::string(FFMPEG_COMMAND) + " -nostdin -hide_banner -loglevel error -y " + recipe + " \"" + temp + "\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  if (link(temp.c_str(), path.c_str()) != 0) {
    EXPECT_EQ(errno, EEXIST) << path;
  }
  unlink(temp.c_str());
  return path;
}

// Written beside its place and renamed into it: a test process reading the
// file meanwhile (the same case run in parallel) keeps the whole old one.
std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = Scratch(name);
  const std::string part = path + ".part-" + std::to_string(getpid());
  std::ofstream(part, std::ios::binary) << bytes;
  if (std::rename(part.c_str(), path.c_str()) != 0) ADD_FAILURE() << "cannot write " << path;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int32_t LumaAt(AVBased::IRawVideoFrame* frame, int32_t x, int32_t y) {
  const uint8_t* p = frame->GetData(0);
  if (!p) return -1;
  const int32_t stride = frame->GetStride(0);
  switch (frame->GetPixelFormat()) {
    case AVBased::kPixBGRA:
    case AVBased::kPixRGBA:
      return p[y * stride + x * 4 + 1];
    default:
      return p[y * stride + x];
  }
}

int32_t FrameIndex(AVBased::IRawVideoFrame* frame) {
  int32_t w = 0, h = 0;
  frame->GetSize(&w, &h);
  if (w < 8 || h < 8) return -1;
  int64_t sum = 0;
  int32_t n = 0;
  for (int32_t y = h / 2 - 4; y < h / 2 + 4; ++y)
    for (int32_t x = w / 2 - 4; x < w / 2 + 4; ++x, ++n) sum += LumaAt(frame, x, y);
  return static_cast<int32_t>((sum + n * 2) / (n * 4));
}

}  // namespace media
