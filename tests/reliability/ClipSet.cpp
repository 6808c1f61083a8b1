/*
 * Makes marked clips with ffmpeg, reads their marks back from luma planes, and plans timelines
 * whose flashes follow from the recipes by arithmetic. MakeClips turns a recipe into filter
 * graphs; ReadClipCode and ReadClipFlash undo what the picture graph draws, so the band and cell
 * layout must change on both sides together. PlanTimeline picks trims with a seeded generator and
 * ProjectXml writes them out; both must get the same clip vector, since a plan refers to clips by
 * index.
 */
#include "tests/reliability/ClipSet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/reliability/AvScan.h"
#include "tests/tools/ToolHarness.h"

namespace reliability {

namespace {

using seixtest::Q;

// Frame rates and sound formats of the set; flash periods differ per clip so
// that a misplaced item shows as misplaced flashes.
const ClipRecipe kRecipes[] = {
    {0, 25, 1, 48000, 1, 41, 7, 40, {}, false, {}},
    {1, 30000, 1001, 44100, 2, 53, 11, 40, {}, false, {}},
    {2, 30, 1, 48000, 2, 59, 5, 40, {}, false, {}},
    {3, 50, 1, 44100, 1, 97, 13, 40, {}, false, {}},
    {4, 25, 1, 44100, 2, 47, 3, 40, {}, false, {}},
    {5, 30000, 1001, 48000, 1, 61, 17, 40, {}, false, {}},
    {6, 30, 1, 44100, 1, 43, 2, 40, {}, false, {}},
    {7, 50, 1, 48000, 2, 83, 29, 40, {}, false, {}},
    {8, 60, 1, 48000, 2, 60, 19, 40, {}, true, {}},
};

// Rounded to the nearest frame: 40 s at 30000/1001 is 1198.8, so 1199 frames.
int64_t FrameCount(const ClipRecipe& c) {
  return static_cast<int64_t>(std::llround(static_cast<double>(c.seconds) * c.rate / c.scale));
}

// Of an uneven clip: which frames survive. The first and last frames are
// kept so that the clip spans its length; a flash frame is kept and the one
// after it dropped; the others are kept at random, about half of them.
std::string UnevenSelect(const ClipRecipe& c) {
  // The cycle is 0 on a flash frame and 1 on the one after it. With a period of 60 and a phase of
  // 19, n = 19 gives (19 + 41) mod 60 = 0.
  const std::string cycle = "mod(n+" + std::to_string(c.flash_every - c.flash_phase) + "," + std::to_string(c.flash_every) + ")";
  return ",select='eq(n,0)+eq(n," + std::to_string(FrameCount(c) - 1) + ")+eq(" + cycle + ",0)+gt(" + cycle +
         ",1)*gt(random(0),0.5)'";
}

std::string RateText(const ClipRecipe& c) { return std::to_string(c.rate) + "/" + std::to_string(c.scale); }

// The ffmpeg arguments that write `c` to `out`.
std::string ClipCommand(const ClipRecipe& c, const std::string& out) {
  std::ostringstream v;
  // The top 18 rows hold 16 cells of 4 pixels, lowest bit at the left, at luma 235 for a set bit
  // and 16 for a clear one. Clip 1, frame 5 has code 4101, so cells 0, 2 and 12 are white. With 16
  // bits, ids must stay below 16 and frame numbers below 4096.
  v << "color=c=black:s=64x36:r=" << RateText(c) << ":d=" << c.seconds << ",format=yuv420p,geq=lum='if(lt(Y,18),16+219*mod(floor(("
    << c.id * kFramesPerClipCode << "+N)/pow(2,floor(X/4))),2),if(eq(mod(N," << c.flash_every << ")," << c.flash_phase
    << "),235,16))':cb=128:cr=128";
  // Selection comes after the drawing, so N has already counted the frames that are dropped here.
  if (c.uneven) v << UnevenSelect(c);
  // The tone starts where the flash frame starts: frame N begins at t*fps = N.
  std::ostringstream a;
  // Time is measured in frames here, so the 20 ms become 0.02 times the rate, half a frame at 25
  // fps.
  a << "aevalsrc='0.5*sin(2*PI*1000*t)*between(mod(t*" << RateText(c) << "," << c.flash_every << ")," << c.flash_phase
    << "," << c.flash_phase << "+0.02*" << RateText(c) << ")':s=" << c.sample_rate
    << ":c=" << (c.channels == 1 ? "mono" : "stereo") << ":d=" << c.seconds;
  // vfr keeps the gaps between the surviving frames instead of filling them with duplicates.
  return "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + Q(v.str()) + " -f lavfi -i " + Q(a.str()) +
         (c.uneven ? " -fps_mode vfr" : "") + " -c:v ffv1 -c:a pcm_s16le " + Q(out);
}

// A small generator of its own so that a plan is the same everywhere.
struct Lcg {
  uint32_t state;
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  // Both bounds are included and hi must not be below lo. The shift drops the low bits, which
  // repeat after short periods in a generator modulo a power of two.
  int32_t Between(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>((Next() >> 8) % static_cast<uint32_t>(hi - lo + 1)); }
};

// The frames an uneven clip holds, from its pictures' codes, and whether it
// is as described: all flash frames, the frames after them dropped, about
// half the others, in order.
void ReadHeldFrames(ClipRecipe& c) {
  const MediaScan scan = ScanMedia(c.file);
  ASSERT_TRUE(scan.ok) << c.file << ": " << scan.error;
  c.held.clear();
  for (const ScannedPicture& p : scan.pictures) {
    ASSERT_EQ(p.code / kFramesPerClipCode, c.id) << c.file << " at " << p.time_ms << " ms";
    const int64_t frame = p.code % kFramesPerClipCode;
    // Strictly ascending order is what the binary searches here and in FrameEndMs rely on.
    ASSERT_TRUE(c.held.empty() || frame > c.held.back()) << c.file << ": frame " << frame << " out of order";
    EXPECT_NEAR(p.time_ms, c.FrameTimeMs(frame), 1.0) << c.file << ": frame " << frame << " off its time";
    c.held.push_back(frame);
  }
  const int64_t frames = FrameCount(c);
  const auto holds = [&c](int64_t frame) { return std::binary_search(c.held.begin(), c.held.end(), frame); };
  int64_t flashes = 0;
  for (int64_t n = c.flash_phase; n < frames; n += c.flash_every, ++flashes) {
    EXPECT_TRUE(holds(n)) << c.file << ": flash frame " << n << " dropped";
    // The clip's last frame is exempt, since the selection keeps it even right after a flash.
    EXPECT_TRUE(n + 1 >= frames - 1 || !holds(n + 1)) << c.file << ": frame " << n + 1 << " after a flash kept";
  }
  // Flash frames and the frames after them are decided by rule, so both leave the ratio. Of 2400
  // frames with 40 flashes, 2320 remain, and between 928 and 1392 of them must be held.
  const double kept = static_cast<double>(static_cast<int64_t>(c.held.size()) - flashes) /
                      static_cast<double>(frames - 2 * flashes);
  EXPECT_GT(kept, 0.4) << c.file;
  EXPECT_LT(kept, 0.6) << c.file;
}

}  // namespace

std::vector<ClipRecipe> MakeClips(const std::string& folder) {
  std::vector<ClipRecipe> clips(std::begin(kRecipes), std::end(kRecipes));
  std::string commands;
  for (ClipRecipe& c : clips) {
    // The name leaves out the flash period, the phase and the length. After a change to one of
    // these the name must change too, or a clip already in the folder is reused with the old
    // marks.
    c.file = folder + "/clip" + std::to_string(c.id) + "-" + std::to_string(c.rate) + "-" + std::to_string(c.scale) +
             "-" + std::to_string(c.sample_rate) + "-" + std::to_string(c.channels) + (c.uneven ? "-uneven" : "") +
             "-v1.mkv";
    if (seixtest::Exists(c.file)) continue;
    // Written under a private name and renamed, so concurrent tests never read half a clip.
    const std::string part = c.file + ".part" + std::to_string(getpid()) + ".mkv";
    commands += "(" + ClipCommand(c, part) + " && mv " + Q(part) + " " + Q(c.file) + ") & ";
  }
  if (!commands.empty()) {
    // The clips are encoded in parallel. A plain wait returns 0 even when a background job failed,
    // so a failed encode shows up in the existence check below, not in this status.
    const seixtest::Result r = seixtest::Shell("mkdir -p " + Q(folder) + " && { " + commands + "wait; }");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  for (ClipRecipe& c : clips) {
    EXPECT_TRUE(seixtest::Exists(c.file)) << "ffmpeg did not make " << c.file;
    if (c.uneven) ReadHeldFrames(c);
  }
  return clips;
}

// In an uneven clip holding frames 19 and 21 at 60 fps, frame 19 stands until 350 ms, the time of
// frame 21.
double ClipRecipe::FrameEndMs(int64_t frame) const {
  if (!uneven) return FrameTimeMs(frame + 1);
  const auto next = std::upper_bound(held.begin(), held.end(), frame);
  return next != held.end() ? FrameTimeMs(*next) : 1000.0 * seconds;
}

// Samples the middle of each cell halfway down the top band: at 64x36 that is row 9, columns 2, 6
// and so on to 62. Pictures too small for 16 cells or two bands give -1.
int32_t ReadClipCode(const uint8_t* luma, int32_t stride, int32_t width, int32_t height) {
  constexpr int32_t kBits = 16;
  const int32_t cell = width / kBits, band = height / 2;
  if (cell < 1 || band < 1) return -1;
  int32_t code = 0;
  for (int32_t b = 0; b < kBits; ++b)
    if (luma[static_cast<ptrdiff_t>(band / 2) * stride + b * cell + cell / 2] > 128) code |= 1 << b;
  return code;
}

bool ReadClipFlash(const uint8_t* luma, int32_t stride, int32_t width, int32_t height) {
  const int32_t band = height / 2;
  int64_t sum = 0;
  for (int32_t row = band; row < height; ++row)
    for (int32_t x = 0; x < width; ++x) sum += luma[static_cast<ptrdiff_t>(row) * stride + x];
  // Compares the band's mean with 128 without dividing; at 64x36 the sum must exceed 128 * 18 * 64
  // = 147456.
  return sum > 128LL * (height - band) * width;
}

std::vector<double> FlashTimes(const ClipRecipe& clip, double from_ms, double to_ms) {
  std::vector<double> times;
  const int64_t frames = FrameCount(clip);
  // No lookup in the held frames is needed, because an uneven clip keeps all its flash frames.
  for (int64_t n = clip.flash_phase; n < frames; n += clip.flash_every) {
    const double t = clip.FrameTimeMs(n);
    if (t >= from_ms && t < to_ms) times.push_back(t);
  }
  return times;
}

std::vector<PlannedItem> PlanTimeline(const std::vector<ClipRecipe>& clips, int32_t count, int32_t total_ms,
                                      uint32_t seed) {
  // The order of the draws below is part of the plan: adding or moving one changes the timeline
  // that a given seed yields.
  Lcg lcg{seed};
  std::vector<PlannedItem> items;
  const int32_t mean = total_ms / std::max(count, 1);
  int32_t previous = -1;
  for (int32_t i = 0; i < count; ++i) {
    PlannedItem item;
    // Draws again until the clip differs from the previous one; with a single clip that would
    // never end, hence the size test.
    do item.clip = lcg.Between(0, static_cast<int32_t>(clips.size()) - 1);
    while (item.clip == previous && clips.size() > 1);
    previous = item.clip;
    const int32_t clip_ms = clips[static_cast<size_t>(item.clip)].seconds * 1000;
    // Lengths spread around the mean, so the total is only approximate: 100 items in 600000 ms
    // last 3000 to 9000 ms each. The cap leaves at least 1000 ms of the clip over, which keeps the
    // range for trim_start below from being empty.
    const int32_t length = std::min(lcg.Between(mean / 2, mean * 3 / 2), clip_ms - 1000);
    if (i % 10 == 9) {
      item.trim_start = clip_ms - length;  // to the end of the clip
    } else {
      item.trim_start = lcg.Between(0, clip_ms - length - 500);
      item.trim_end = item.trim_start + length;
    }
    items.push_back(item);
  }
  return items;
}

std::string MakeWorkFolder() { return seixtest::MakeTempFolder(); }

void DiscardWorkFolder(const std::string& folder) {
  // The folder is still empty when a fixture's set-up stopped before making it, as teardown runs
  // even then.
  if (folder.empty()) return;
  if (std::getenv("RELIABILITY_KEEP") != nullptr) {
    std::printf("kept in %s\n", folder.c_str());
    return;
  }
  seixtest::Shell("rm -rf " + Q(folder));
}

std::string ProjectXml(const std::vector<ClipRecipe>& clips, const std::vector<PlannedItem>& items, double fps) {
  std::ostringstream x;
  // The stream prints six significant digits, so 30000/1001 is written as 29.97.
  x << "<seix>\n<timeline mode=\"0\" width=\"64\" height=\"36\" fps=\"" << fps
    << "\" samplerate=\"48000\" channels=\"2\" sampleformat=\"3\">\n";
  for (const PlannedItem& item : items) {
    x << "<item source=\"" << clips[static_cast<size_t>(item.clip)].file << "\" trim_start=\"" << item.trim_start << "\"";
    if (item.trim_end != -1) x << " trim_end=\"" << item.trim_end << "\"";
    x << "/>\n";
  }
  x << "</timeline>\n</seix>\n";
  return x.str();
}

}  // namespace reliability
