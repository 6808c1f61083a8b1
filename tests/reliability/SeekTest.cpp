// Seeking through the module and the real host: after Seek to a position,
// the next pictures are those that playing from the start delivers at the
// same times, compared by a hash of their picture data.
#include <gtest/gtest.h>

#include <cstdint>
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
      out.push_back({video->GetTime(), repeat, period, PictureHash(video)});
    }
    if (pictures != 0 && out.size() >= pictures) break;
  }
  return out;
}

// Where playing through delivered the same picture, for a report.
std::string Found(const std::map<int32_t, uint64_t>& linear, const Delivered& d) {
  int32_t best = -1;
  for (const auto& [time, hash] : linear)
    if (hash == d.hash && (best < 0 || std::abs(time - d.time) < std::abs(best - d.time))) best = time;
  return best < 0 ? std::string(" (never delivered playing through)")
                  : " (delivered at " + std::to_string(best) + " ms playing through)";
}

struct SeekCase {
  const char* name;
  double fps;
  // {clip, trim start, trim end}
  std::vector<PlannedItem> items;
};

class SeekThroughHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { clips_ = new std::vector<ClipSpec>(MakeClips(RELIABILITY_MEDIA_DIR)); }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(HasFailure());
    host_.reset(CreateVorelHost(nullptr));
    ASSERT_NE(host_, nullptr);
    folder_ = seixtest::MakeTempFolder();
  }
  void TearDown() override {
    if (!HasFailure()) seixtest::Shell("rm -rf " + seixtest::Q(folder_));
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

  static std::vector<ClipSpec>* clips_;
  HostOwner host_;
  std::string folder_;
};
std::vector<ClipSpec>* SeekThroughHost::clips_ = nullptr;

TEST_F(SeekThroughHost, PicturesAfterSeekAreThoseOfLinearPlayback) {
  const std::vector<SeekCase> cases = {
      // Trims on whole frames of 25 fps clips: every item ends on a frame end.
      {"aligned25", 25, {{0, 1000, 4000}, {4, 2000, 5200}, {0, 8000, 10000}}},
      // Mixed rates on a 50 fps grid, trims anywhere.
      {"mixed50", 50, {{1, 1003, 4100}, {3, 2210, 5000}, {2, 517, 3333}, {5, 4000, 6789}, {7, 100, 2900}}},
      // Mixed rates on a 25 fps grid: faster clips lose pictures to the grid.
      {"mixed25", 25, {{3, 1000, 3700}, {1, 2500, 5100}, {6, 333, 2999}}},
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
    std::map<int32_t, uint64_t> linear;
    for (const Delivered& d : Play(linear_source.get(), 0)) {
      EXPECT_TRUE(linear.emplace(d.time, d.hash).second) << "two pictures at " << d.time << " ms";
      for (int32_t k = 1; k < d.repeat; ++k) linear.emplace(d.time + k * d.period, d.hash);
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
    std::ostringstream faults;
    for (uint32_t position : positions) {
      ASSERT_TRUE(source->Seek(position));
      for (const Delivered& d : Play(source.get(), kPicturesAfterSeek)) {
        auto it = linear.find(d.time);
        if (absent + different >= kFaultsShown) faults.setstate(std::ios::failbit);  // enough described
        if (it == linear.end()) {
          ++absent;
          faults << " seek " << position << ": picture at " << d.time << " ms, no picture there playing through;";
        } else if (it->second != d.hash) {
          ++different;
          faults << " seek " << position << ": picture at " << d.time << " ms differs" << Found(linear, d) << ";";
        } else {
          ++compared;
        }
      }
    }
    EXPECT_GT(compared, 0);
    EXPECT_EQ(absent, 0) << faults.str();
    EXPECT_EQ(different, 0) << faults.str();
  }
}

}  // namespace
}  // namespace reliability
