// Marked test clips and timelines made of them.
//
// Each clip is a small lossless file (64x36 FFV1 pictures, PCM sound) whose
// pictures carry a code, clip id x 4096 + frame number, in their top band
// (read back by ScanMedia); every `flash_every` frames, from frame
// `flash_phase` on, the bottom band is white for one frame and a 1 kHz tone of
// 20 ms starts at the same instant in the sound, which is silent otherwise.
//
// An uneven clip is made at its rate and then loses about half its frames at
// random, timestamps kept (as a phone records): the file holds frames at
// uneven distances, each standing until the next one it holds. Its flash
// frames are kept, and the frame after each one dropped, so a flash stands
// at least two frame periods; the frame code still counts the frames of the
// full rate, so a picture's code gives its time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

struct ClipRecipe {
  int32_t id = 0;
  int32_t rate = 25;          // frames per second = rate / scale
  int32_t scale = 1;
  int32_t sample_rate = 48000;
  int32_t channels = 1;
  int32_t flash_every = 50;   // frames
  int32_t flash_phase = 0;
  int32_t seconds = 40;
  std::string file;           // absolute path once made
  bool uneven = false;        // about half the frames dropped at random
  std::vector<int64_t> held;  // uneven: the frame numbers the file holds, ascending (read back once made)

  double FramePeriodMs() const { return 1000.0 * scale / rate; }
  double FrameTimeMs(int64_t frame) const { return 1000.0 * static_cast<double>(frame) * scale / rate; }
  // Where `frame` stops standing: the time of the next frame the file holds,
  // or the clip's end after its last one.
  double FrameEndMs(int64_t frame) const;
};

constexpr int32_t kFramesPerClipCode = 4096;

// The code in the top band of a marked picture, from its luma plane.
int32_t ReadClipCode(const uint8_t* luma, int32_t stride, int32_t width, int32_t height);
// Whether the bottom band of a marked picture is white.
bool ReadClipFlash(const uint8_t* luma, int32_t stride, int32_t width, int32_t height);

// The clips at 25, 29.97, 30 and 50 fps with 44.1 and 48 kHz sound (mono and
// stereo) and an uneven one at 60 fps with a flash every second, made with
// ffmpeg into `folder` unless already there; the frames the uneven one holds
// are read back from it. Fails the test when ffmpeg fails or the uneven clip
// is not uneven as described.
std::vector<ClipRecipe> MakeClips(const std::string& folder);

// Times (ms, media time) of the flash frames of `clip` in [from, to).
std::vector<double> FlashTimes(const ClipRecipe& clip, double from_ms, double to_ms);

struct PlannedItem {
  int32_t clip = 0;
  int32_t trim_start = 0;
  int32_t trim_end = -1;  // -1: to the clip's end
};

// `count` items of about `total_ms` together: trims spread over the clips
// from a fixed seed, never the same clip twice in a row, every tenth item
// played to the clip's end.
std::vector<PlannedItem> PlanTimeline(const std::vector<ClipRecipe>& clips, int32_t count, int32_t total_ms,
                                      uint32_t seed);

// A fresh folder for one test's projects and renders, and its removal after
// the test, unless RELIABILITY_KEEP is set (to look at what was rendered).
std::string MakeWorkFolder();
void DiscardWorkFolder(const std::string& folder);

// A project of those items in mode 0 at 64x36, `fps`, 48 kHz stereo s16.
std::string ProjectXml(const std::vector<ClipRecipe>& clips, const std::vector<PlannedItem>& items, double fps);

}  // namespace reliability
