// Variable frame rate sources rendered by seix and read back: flash-to-beep
// offsets of a phone-like clip (60 fps, about half the frames dropped at
// random, timestamps kept) cut into items, of a file whose rate changes
// midway, and the played length of sparse pictures against the described one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/AvScan.h"
#include "tests/reliability/ClipSet.h"
#include "tests/tools/ToolHarness.h"

namespace {

using seixtest::Q;

constexpr double kPeriodMs = 40.0;  // the renders' 25 fps

// Marking of the clips: a white bottom band for the first 100 ms of every
// second and a 1 kHz beep over the same 100 ms; the top band carries the
// frame number (ClipSet's code layout).
std::string Marked(const std::string& rate, int seconds) {
  return "color=c=black:s=64x36:r=" + rate + ":d=" + std::to_string(seconds) +
         ",format=yuv420p,geq=lum='if(lt(Y,18),16+219*mod(floor(N/pow(2,floor(X/4))),2),if(lt(mod(T,1),0.1),235,16))'"
         ":cb=128:cr=128";
}
std::string Beeps(int seconds) {
  return "aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t,1),0.1)':s=48000:c=mono:d=" + std::to_string(seconds);
}

// 60 fps with about half the frames dropped at random (the first frame of
// each second always kept, so the clip itself is in sync).
void MakePhoneClip(const std::string& path, int seconds) {
  seixtest::Ffmpeg("-f lavfi -i " + Q(Marked("60", seconds) + ",select='eq(mod(n,60),0)+gt(random(0),0.5)'") +
                   " -f lavfi -i " + Q(Beeps(seconds)) + " -fps_mode vfr -c:v ffv1 -c:a pcm_s16le " + Q(path));
}

// 10 s at 25 fps joined to 10 s at 50 fps in one stream.
void MakeJoinedClip(const std::string& path) {
  seixtest::Ffmpeg("-f lavfi -i " + Q(Marked("25", 10)) + " -f lavfi -i " + Q(Marked("50", 10)) + " -f lavfi -i " +
                   Q(Beeps(20)) + " -filter_complex " + Q("[0:v][1:v]concat=n=2:v=1:a=0[v]") +
                   " -map '[v]' -map 2:a -fps_mode vfr -c:v ffv1 -c:a pcm_s16le " + Q(path));
}

struct Cut {
  int32_t trim_start;
  int32_t trim_end;
};

std::string Project(const std::string& media, const std::vector<Cut>& cuts, int mode) {
  std::ostringstream x;
  x << "<seix>\n<timeline mode=\"" << mode
    << "\" width=\"64\" height=\"36\" fps=\"25\" samplerate=\"48000\" channels=\"2\" sampleformat=\"3\">\n";
  for (const Cut& c : cuts) {
    x << "<item source=\"" << media << "\" trim_start=\"" << c.trim_start << "\"";
    if (c.trim_end != -1) x << " trim_end=\"" << c.trim_end << "\"";
    x << "/>\n";
  }
  x << "</timeline>\n</seix>\n";
  return x.str();
}

reliability::MediaScan Render(const std::string& folder, const std::string& project_text, const std::string& name) {
  const std::string project = folder + "/" + name + ".seix";
  const std::string out = folder + "/" + name + ".mkv";
  seixtest::WriteFile(project, project_text);
  const seixtest::Result r =
      seixtest::Seix("render " + Q(project) + " -o " + Q(out) + " -y --vcodec ffv1 --acodec flac");
  EXPECT_EQ(r.status, 0) << r.err;
  reliability::MediaScan scan = reliability::ScanMedia(out);
  EXPECT_TRUE(scan.ok) << scan.error;
  return scan;
}

struct Sync {
  std::vector<double> beeps;    // onsets of the beeps that start a second of the media
  std::vector<double> offsets;  // flash onset minus its beep's onset, ms
};

// Each flash paired with the nearest beep onset. A cut inside a beep starts
// a tone without a flash; such onsets pair with no flash and are left out.
Sync Offsets(const reliability::MediaScan& scan) {
  Sync sync;
  for (double flash : reliability::FlashOnsets(scan)) {
    double best = 1e18;
    for (double beep : scan.beep_onsets_ms)
      if (std::fabs(flash - beep) < std::fabs(flash - best)) best = beep;
    if (std::fabs(flash - best) > 500) continue;
    sync.beeps.push_back(best);
    sync.offsets.push_back(flash - best);
  }
  return sync;
}

// Least-squares slope of the offsets over time, as ms of drift over `span_ms`.
double Drift(const Sync& sync, double span_ms) {
  const size_t n = sync.offsets.size();
  if (n < 2) return 0;
  double mt = 0, mo = 0;
  for (size_t i = 0; i < n; ++i) {
    mt += sync.beeps[i] / n;
    mo += sync.offsets[i] / n;
  }
  double num = 0, den = 0;
  for (size_t i = 0; i < n; ++i) {
    num += (sync.beeps[i] - mt) * (sync.offsets[i] - mo);
    den += (sync.beeps[i] - mt) * (sync.beeps[i] - mt);
  }
  return den > 0 ? num / den * span_ms : 0;
}

class VfrRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = reliability::MakeWorkFolder(); }
  void TearDown() override { reliability::DiscardWorkFolder(folder_); }
  std::string folder_;
};

TEST_F(VfrRenderTest, PhoneClipCutIntoItemsKeepsEveryFlashOnItsBeep) {
  const std::string clip = folder_ + "/phone.mkv";
  MakePhoneClip(clip, 60);
  ASSERT_TRUE(seixtest::Exists(clip));
  struct Case {
    const char* name;
    std::vector<Cut> cuts;
    bool drift;  // items start on whole periods of the grid: the offsets measure drift
    size_t flashes;
  };
  std::vector<Cut> consecutive, uneven;
  for (int32_t i = 0; i < 12; ++i) {
    consecutive.push_back({i * 5000, i * 5000 + 5000});
    const int32_t start = i * 4950 + 130 * (i % 3) + 17 * i;
    uneven.push_back({start, start + 5000});
  }
  const Case cases[] = {{"12 x 5 s, consecutive", consecutive, true, 60}, {"12 x 5 s, uneven starts", uneven, false, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const reliability::MediaScan scan = Render(folder_, Project(clip, c.cuts, 0), "cut");
    const Sync sync = Offsets(scan);
    EXPECT_EQ(sync.offsets.size(), c.flashes);
    for (size_t i = 0; i < sync.offsets.size(); ++i)
      EXPECT_LE(std::fabs(sync.offsets[i]), 25.0) << "flash at " << sync.beeps[i] + sync.offsets[i];
    if (c.drift) {
      EXPECT_LT(std::fabs(Drift(sync, 60000)), 5.0);
    }
    // Described and played length agree within one output frame.
    EXPECT_NEAR(scan.video_end_ms, 60000, kPeriodMs);
    EXPECT_NEAR(scan.audio_end_ms, 60000, kPeriodMs);
  }
}

TEST_F(VfrRenderTest, RateChangingMidwayStaysInSync) {
  const std::string clip = folder_ + "/joined.mkv";
  MakeJoinedClip(clip);
  ASSERT_TRUE(seixtest::Exists(clip));
  struct Case {
    const char* name;
    std::vector<Cut> cuts;
    double length_ms;
    size_t flashes;
  };
  const Case cases[] = {
      {"whole", {{0, -1}}, 20000, 20},
      {"cuts across the change", {{8000, 12000}, {9500, 10500}, {3000, 17000}}, 19000, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const reliability::MediaScan scan = Render(folder_, Project(clip, c.cuts, 0), "joined-render");
    const Sync sync = Offsets(scan);
    EXPECT_EQ(sync.offsets.size(), c.flashes);
    for (size_t i = 0; i < sync.offsets.size(); ++i)
      EXPECT_LE(std::fabs(sync.offsets[i]), 25.0) << "flash at " << sync.beeps[i] + sync.offsets[i];
    EXPECT_NEAR(scan.video_end_ms, c.length_ms, kPeriodMs);
  }
}

TEST_F(VfrRenderTest, SparsePicturesPlayTheirDescribedLength) {
  // A GIF whose last frame is held 3 s; two items of it, so the held frame
  // lies inside the timeline; with and without the timeline's sound.
  const std::string gif = folder_ + "/long.gif";
  seixtest::Ffmpeg("-f lavfi -i testsrc=s=64x36:r=2:d=3 -final_delay 300 " + Q(gif));
  ASSERT_TRUE(seixtest::Exists(gif));
  const seixtest::Result probe =
      seixtest::Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Q(gif));
  const double described = 2 * 1000 * std::atof(probe.out.c_str());
  ASSERT_GT(described, 8000);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const std::string project = folder_ + "/sparse.seix";
    const std::string out = folder_ + "/sparse.mkv";
    seixtest::WriteFile(project, Project(gif, {{0, -1}, {0, -1}}, mode));
    const seixtest::Result r = seixtest::Seix("render " + Q(project) + " -o " + Q(out) + " -y --vcodec ffv1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(seixtest::PacketSeconds(out, "v") * 1000, described, kPeriodMs);
  }
}

}  // namespace
