#include "playback/FrameGrid.h"

#include <algorithm>
#include <cmath>

#include "timeline/TimeUnits.h"

namespace AVBased {

namespace {

// Output periods a picture may stand after its own start before it is
// dropped. Below one period, so pictures keep within a frame of their sound;
// above a half, so that times rounded to the millisecond do not make a frame
// running just behind the grid alternate between dropped and repeated.
constexpr double kLatestShown = 0.75;
constexpr double kMs = static_cast<double>(kMsPerSecond);

}  // namespace

FrameGrid::FrameGrid(const CSimpleEditTimeLine& timeline) : timeline_(timeline) {
  if (timeline.fps != 0.0) frame_ms_ = static_cast<int32_t>(kMs / timeline.fps);
}

void FrameGrid::Restart(uint32_t ms) {
  // The first output period that starts at or after the position: the first
  // picture after a seek is the media's first at or after it, so rounding
  // down would show it one period early, a frame ahead of its sound.
  frame_counter_ = static_cast<int64_t>(std::ceil(static_cast<double>(ms) * timeline_.fps / kMs - 1e-6));
}

IRawVideoFrame* FrameGrid::Fit(IRawVideoFrame* frame, const PlacedPicture& placed) {
  if (frame->GetData(0) == nullptr) return nullptr;
  if (frame_ms_ == 1) {
    frame->SetTime(placed.time);
    frame->SetFrameDuration(static_cast<int32_t>(placed.duration));
    return frame;
  }

  const double fps = timeline_.fps;
  // Where the picture ends, in output periods after the grid position; one
  // without a duration is taken to last one period.
  const double length = placed.duration != 0 ? static_cast<double>(placed.duration) / kMs * fps : 1.0;
  const double x = static_cast<double>(placed.time) / kMs * fps + length - static_cast<double>(frame_counter_);
  // Shown from the grid position, a picture stands (1 - x) periods after its
  // own start. One that would stand more than kLatestShown late is dropped:
  // its successor is nearer its place. Otherwise it fills the periods up to
  // its end, rounded, at least one.
  if (x < 1.0 - kLatestShown) return nullptr;
  int32_t count = 1;
  if (x >= 1.5) {
    const double whole = std::floor(std::min(x, 2147483647.0));
    count = static_cast<int32_t>(whole) + (x - whole >= 0.5 && whole < 2147483647.0 ? 1 : 0);
  }
  frame->SetTime(Wrap32(static_cast<int64_t>(static_cast<double>(frame_counter_ * kMsPerSecond) / fps)));
  frame->SetFrameDuration(frame_ms_);
  frame_counter_ += count;
  frame->SetRepeat(count, frame_ms_);
  return frame;
}

}  // namespace AVBased
