// Seeking through the module and the real host: after Seek to a position,
// the next pictures are those that playing from the start delivers at the
// same times, compared by a hash of their picture data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/VorelHost.h"
#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "tests/reliability/ClipSet.h"
#include "tests/testhost/Module.h"
#include "tests/tools/ToolHarness.h"

namespace reliability {
namespace {

using AVBased::IAVSource;
using AVBased::IRawAudioFrame;
using AVBased::IRawVideoFrame;

struct HostDeleter {
  void operator()(AVBased::IAVHost* host) const { ReleaseVorelHost(host); }
};
using HostOwner = std::unique_ptr<AVBased::IAVHost, HostDeleter>;

// Bytes per row and rows of each plane of the direct pixel formats.
struct Plane {
  int32_t row_bytes;
  int32_t rows;
};
std::vector<Plane> PlanesOf(int32_t format, int32_t w, int32_t h) {
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (format) {
    case 0: case 7: return {{w, h}, {cw, ch}, {cw, ch}};  // 4:2:0
    case 4: return {{w, h}, {cw, h}, {cw, h}};             // 4:2:2
    case 5: return {{w, h}, {w, h}, {w, h}};               // 4:4:4
    case 6: return {{w, h}};                               // gray
    case 30: case 35: return {{w * 4, h}};                 // BGRA, RGBA
    case 60: return {{w, h}, {cw * 2, ch}};                // NV12
    default: return {};
  }
}

// FNV-1a over the visible bytes of every plane, with the format and size.
uint64_t PictureHash(IRawVideoFrame* f) {
  int32_t w = 0, h = 0;
  f->GetSize(&w, &h);
  const int32_t format = f->GetPixelFormat();
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (int32_t v : {format, w, h})
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(v >> shift));
  const std::vector<Plane> planes = PlanesOf(format, w, h);
  EXPECT_FALSE(planes.empty()) << "pixel format " << format << " is not a direct one";
  for (size_t p = 0; p < planes.size(); ++p) {
    const uint8_t* data = f->GetData(static_cast<int32_t>(p));
    const int32_t stride = f->GetStride(static_cast<int32_t>(p));
    if (data == nullptr) continue;
    for (int32_t row = 0; row < planes[p].rows; ++row)
      for (int32_t x = 0; x < planes[p].row_bytes; ++x) mix(data[static_cast<ptrdiff_t>(row) * stride + x]);
  }
  return hash;
}

struct Delivered {
  int32_t time;
  int32_t repeat;  // output frame periods the picture stands for
  int32_t period;  // ms
  uint64_t hash;
  int32_t code;    // of the marked clip: clip id and frame number
};

// Reads until `pictures` pictures came (0: to the end of the timeline).
std::vector<Delivered> Play(IAVSource* source, size_t pictures) {
  std::vector<Delivered> out;
  for (;;) {
    IRawAudioFrame* audio = nullptr;
    IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    if (!source->Read(&audio, &video, &flags, 0)) break;
    if (video != nullptr) {
      int32_t repeat = 1, period = 0;
      video->GetRepeat(&repeat, &period);
      int32_t w = 0, h = 0;
      video->GetSize(&w, &h);
      out.push_back({video->GetTime(), repeat, period, PictureHash(video),
                     ReadClipCode(video->GetData(0), video->GetStride(0), w, h)});
    }
    if (pictures != 0 && out.size() >= pictures) break;
  }
  return out;
}

using Slots = std::map<int32_t, Delivered>;  // output slot time to the picture filling it

// Where playing through delivered the same picture, for a report.
std::string Found(const Slots& linear, const Delivered& d) {
  int32_t best = -1;
  for (const auto& [time, picture] : linear)
    if (picture.hash == d.hash && (best < 0 || std::abs(time - d.time) < std::abs(best - d.time))) best = time;
  return best < 0 ? std::string(" (never delivered playing through)")
                  : " (delivered at " + std::to_string(best) + " ms playing through)";
}

struct SeekCase {
  const char* name;
  double fps;
  // {clip, trim start, trim end}
  std::vector<PlannedItem> items;
  // 0: the very pictures that playing through delivers at the same times.
  // Otherwise pictures that it delivers at most this many output periods
  // away: the grid fit leaves a picture anywhere within about two periods of
  // its own time, so where it lies depends on what was played before it.
  int32_t slack_periods;
};

class SeekThroughHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { clips_ = new std::vector<ClipRecipe>(MakeClips(RELIABILITY_MEDIA_DIR)); }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(HasFailure());
    host_.reset(CreateVorelHost(nullptr));
    ASSERT_NE(host_, nullptr);
    folder_ = MakeWorkFolder();
  }
  void TearDown() override {
    DiscardWorkFolder(folder_);
  }

  AVBased::HostPtr<AVBased::IAVImporter> Open(const SeekCase& c) {
    const std::string project = folder_ + "/" + c.name + ".seix";
    seixtest::WriteFile(project, ProjectXml(*clips_, c.items, c.fps));
    AVBased::HostPtr<AVBased::IAVImporter> importer(testhost::ModuleCreateImporter()(host_.get()));
    EXPECT_NE(importer, nullptr);
    if (importer) {
      EXPECT_TRUE(importer->Open(project.c_str()));
    }
    return importer;
  }

  static std::vector<ClipRecipe>* clips_;
  HostOwner host_;
  std::string folder_;
};
std::vector<ClipRecipe>* SeekThroughHost::clips_ = nullptr;

TEST_F(SeekThroughHost, PicturesAfterSeekAreThoseOfLinearPlayback) {
  const std::vector<SeekCase> cases = {
      // Trims on whole frames of 25 fps clips: every item ends on a frame end.
      {"aligned25", 25, {{0, 1000, 4000}, {4, 2000, 5200}, {0, 8000, 10000}}, 0},
      // Mixed rates on a 50 fps grid, trims anywhere.
      {"mixed50", 50, {{1, 1003, 4100}, {3, 2210, 5000}, {2, 517, 3333}, {5, 4000, 6789}, {7, 100, 2900}}, 2},
  };
  constexpr size_t kPicturesAfterSeek = 6;
  constexpr int32_t kFaultsShown = 12;
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    AVBased::HostPtr<AVBased::IAVImporter> importer = Open(c);
    ASSERT_NE(importer, nullptr);
    AVBased::HostPtr<IAVSource> linear_source(importer->CreateSource(0, 0, 0));
    ASSERT_NE(linear_source, nullptr);
    const int32_t duration = linear_source->GetDuration();
    ASSERT_GT(duration, 0);
    // Every output frame slot that playing through fills, with its picture.
    Slots linear;
    for (const Delivered& d : Play(linear_source.get(), 0)) {
      EXPECT_TRUE(linear.emplace(d.time, d).second) << "two pictures at " << d.time << " ms";
      for (int32_t k = 1; k < d.repeat; ++k) linear.emplace(d.time + k * d.period, d);
    }
    ASSERT_FALSE(linear.empty());

    // Positions: item starts as the timeline has them, and spread between.
    std::vector<uint32_t> positions;
    int32_t start = 0;
    for (const PlannedItem& item : c.items) {
      positions.push_back(static_cast<uint32_t>(start));
      start += item.trim_end - item.trim_start;
    }
    uint32_t lcg = 12345;
    for (int i = 0; i < 12; ++i) {
      lcg = lcg * 1664525u + 1013904223u;
      positions.push_back((lcg >> 8) % static_cast<uint32_t>(duration - 500));
    }

    AVBased::HostPtr<IAVSource> source(importer->CreateSource(0, 0, 0));
    ASSERT_NE(source, nullptr);
    int32_t compared = 0, absent = 0, different = 0;
    double max_apart_ms = 0;  // media time between a picture after seeking and the one playing through
    std::ostringstream faults;
    for (uint32_t position : positions) {
      ASSERT_TRUE(source->Seek(position));
      for (const Delivered& d : Play(source.get(), kPicturesAfterSeek)) {
        auto it = linear.find(d.time);
        if (absent + different >= kFaultsShown) faults.setstate(std::ios::failbit);  // enough described
        if (it == linear.end()) {
          ++absent;
          faults << " seek " << position << ": picture at " << d.time << " ms, no picture there playing through;";
          continue;
        }
        ++compared;
        const ClipRecipe& clip = (*clips_)[static_cast<size_t>(d.code / kFramesPerClipCode)];
        const double apart_ms = std::fabs(clip.FrameTimeMs(d.code % kFramesPerClipCode) -
                                          clip.FrameTimeMs(it->second.code % kFramesPerClipCode));
        const bool same_clip = d.code / kFramesPerClipCode == it->second.code / kFramesPerClipCode;
        bool fits = false;
        const int32_t slack_ms = c.slack_periods * d.period;
        for (auto near = linear.lower_bound(d.time - slack_ms); near != linear.end() && near->first <= d.time + slack_ms;
             ++near)
          fits = fits || near->second.hash == d.hash;
        if (!fits) {
          ++different;
          faults << " seek " << position << ": picture at " << d.time << " ms differs" << Found(linear, d) << ";";
        }
        if (same_clip) max_apart_ms = std::max(max_apart_ms, apart_ms);
      }
    }
    std::printf("%s: %d pictures after seeking compared, %d differ, %d where playing through had none, "
                "at most %.1f ms of media time apart\n", c.name, compared, different, absent, max_apart_ms);
    EXPECT_GT(compared, 0);
    EXPECT_EQ(absent, 0) << faults.str();
    EXPECT_EQ(different, 0) << faults.str();
  }
}

// H.264 with B-frames and a key frame every 12 pictures, at 25 and 30 fps:
// a picture after a seek is decoded from the key frame before it.
TEST_F(SeekThroughHost, APictureSoughtIsThePictureStraightPlayDeliversThere) {
  const std::string g25 = folder_ + "/g25.mp4", r30 = folder_ + "/r30.mp4";
  const seixtest::Result made = seixtest::Shell(
      "for clip in '25 g25' '30 r30'; do set -- $clip; ffmpeg -nostdin -hide_banner -loglevel error -y "
      "-f lavfi -i testsrc2=s=160x90:r=$1:d=6 -f lavfi -i sine=f=440:r=48000:d=6 -ac 2 -c:v libx264 -preset veryfast "
      "-g 12 -bf 2 -pix_fmt yuv420p -c:a aac -shortest " + folder_ + "/$2.mp4 || exit 1; done");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string project = folder_ + "/table.seix";
  seixtest::WriteFile(project,
      "<seix><timeline mode='0' width='160' height='90' fps='25' pix_fmt='0' samplerate='48000' channels='2' "
      "sampleformat='3'>"
      "<item source='" + g25 + "' trim_start='1000' trim_end='3000' audio_fadein='500' audio_fadeout='500'/>"
      "<item source='" + r30 + "' trim_start='500' trim_end='2500'/>"
      "<item source='" + g25 + "' trim_start='3000' trim_end='4400'/>"
      "</timeline></seix>");
  AVBased::HostPtr<AVBased::IAVImporter> importer(testhost::ModuleCreateImporter()(host_.get()));
  ASSERT_NE(importer, nullptr);
  ASSERT_TRUE(importer->Open(project.c_str()));

  AVBased::HostPtr<IAVSource> linear_source(importer->CreateSource(0, 0, 0));
  ASSERT_NE(linear_source, nullptr);
  Slots linear;
  for (const Delivered& d : Play(linear_source.get(), 0)) {
    linear.emplace(d.time, d);
    for (int32_t k = 1; k < d.repeat; ++k) linear.emplace(d.time + k * d.period, d);
  }
  ASSERT_EQ(linear.size(), 135u);  // 5.4 s at 25 fps

  struct Position {
    const char* name;
    uint32_t ms;
  };
  // Visited in this order on one source: back and forth between the items,
  // into the same file from another item, and again the same item.
  const std::vector<Position> positions = {
      {"first item's start", 0},          {"first item, middle", 1000},
      {"first item's last picture", 1960}, {"in the fade-in", 200},
      {"in the fade-out", 1720},           {"30 fps item's start", 2000},
      {"30 fps item, middle", 3000},
      {"30 fps item's last picture", 3960}, {"same file, third item's start", 4000},
      {"third item, middle", 4680},        {"third item's last picture", 5360},
      {"back to the first item", 1240},    {"back to the 30 fps item", 2960},
  };
  constexpr size_t kPictures = 3;
  AVBased::HostPtr<IAVSource> warm(importer->CreateSource(0, 0, 0));
  ASSERT_NE(warm, nullptr);
  for (const Position& p : positions) {
    SCOPED_TRACE(p.name);
    AVBased::HostPtr<IAVSource> cold(importer->CreateSource(0, 0, 0));
    ASSERT_NE(cold, nullptr);
    for (IAVSource* source : {cold.get(), warm.get()}) {
      SCOPED_TRACE(source == cold.get() ? "a new source" : "a source sought before");
      ASSERT_TRUE(source->Seek(p.ms));
      const std::vector<Delivered> got = Play(source, kPictures);
      // The first picture fills the first output period at or after the
      // position, and as many follow as the timeline has left.
      auto slot = linear.lower_bound(static_cast<int32_t>(p.ms));
      ASSERT_NE(slot, linear.end());
      const size_t left = static_cast<size_t>(std::distance(slot, linear.end()));
      ASSERT_EQ(got.size(), std::min(kPictures, left));
      EXPECT_EQ(got[0].time, slot->first);
      for (const Delivered& d : got) {
        auto it = linear.find(d.time);
        ASSERT_NE(it, linear.end()) << "picture at " << d.time << " ms, none there playing through";
        EXPECT_EQ(d.hash, it->second.hash) << "picture at " << d.time << " ms differs" << Found(linear, d);
      }
    }
  }
}

}  // namespace
}  // namespace reliability
