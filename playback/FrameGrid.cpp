#include "playback/FrameGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "timeline/TimeUnits.h"

namespace AVBased {

namespace {

// Output periods a picture of constant spacing may stand after its own
// start before it is dropped. Below one period, so pictures keep within a
// frame of their sound; above a half, so that times rounded to the
// millisecond do not make a frame running just behind the grid alternate
// between dropped and repeated.
constexpr double kLatestShown = 0.75;
// The same for a picture whose length is the distance to the next one: it
// is dropped when the next one is current at the middle of its period.
constexpr double kLatestShownBeforeNext = 0.5;
constexpr double kMs = static_cast<double>(kMsPerSecond);
// How far (ms) the next picture may start from the held one's stated end
// for the spacing to count as constant: times are whole milliseconds.
constexpr int64_t kSpacingSlackMs = 1;

// The distance (ms) from `from` to `to` on the timeline, whose times wrap at
// 32 bits; the distance between neighbours does not.
int64_t Distance(int32_t from, int32_t to) {
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

}  // namespace

FrameGrid::FrameGrid(const CSimpleEditTimeLine& timeline) : timeline_(timeline) {
  if (timeline.fps != 0.0) frame_ms_ = static_cast<int32_t>(kMs / timeline.fps);
}

void FrameGrid::Restart(uint32_t ms) {
  Release();
  // The first output period that starts at or after the position: the first
  // picture after a seek is the media's first at or after it, so rounding
  // down would show it one period early, a frame ahead of its sound.
  frame_counter_ = static_cast<int64_t>(std::ceil(static_cast<double>(ms) * timeline_.fps / kMs - 1e-6));
}

void FrameGrid::Release() {
  held_frame_.reset();
  due_frame_.reset();
  held_ = PlacedPicture{};
  due_ = PlacedPicture{};
}

bool FrameGrid::Hold(const PlacedPicture& placed) {
  held_frame_.reset(placed.frame->Clone());
  if (!held_frame_) return false;
  held_ = placed;
  held_.frame = held_frame_.get();
  return true;
}

const PlacedPicture* FrameGrid::Take(const PlacedPicture& placed) {
  due_frame_.reset();
  // A frame without a picture takes no place.
  if (placed.frame->GetData(0) == nullptr) return nullptr;
  if (frame_ms_ == 1) {
    due_ = placed;
    placing_ = Placing{true, placed.time, static_cast<int32_t>(placed.duration), 0};
    return &due_;
  }
  HostPtr<IRawVideoFrame> before = std::move(held_frame_);
  const PlacedPicture before_placed = held_;
  if (!Hold(placed)) {
    // Delivered at once as stated, as though nothing were held.
    held_ = placed;
    held_.frame = nullptr;
    HandBack(int64_t{placed.duration}, false);
    held_ = PlacedPicture{};
    due_ = placed;
    return &due_;
  }
  if (!before) return nullptr;
  // The held one is handed back, the new one held in its stead.
  HostPtr<IRawVideoFrame> now_held = std::move(held_frame_);
  const PlacedPicture now_placed = held_;
  held_frame_ = std::move(before);
  held_ = before_placed;
  const PlacedPicture* due = HandBack(Distance(held_.time, placed.time), true);
  held_frame_ = std::move(now_held);
  held_ = now_placed;
  return due;
}

const PlacedPicture* FrameGrid::EndItem(int32_t end_ms) {
  due_frame_.reset();
  if (!held_frame_) return nullptr;
  const int64_t stated = int64_t{held_.duration};
  const PlacedPicture* due = HandBack(end_ms != -1 ? Distance(held_.time, end_ms) : stated, true);
  held_ = PlacedPicture{};
  return due;
}

const PlacedPicture* FrameGrid::HandBack(int64_t length_ms, bool to_next) {
  due_frame_ = std::move(held_frame_);
  due_ = held_;
  due_.frame = due_frame_ ? due_frame_.get() : held_.frame;

  const int64_t stated = int64_t{held_.duration};
  double latest = kLatestShownBeforeNext;
  if (!to_next || std::llabs(length_ms - stated) <= kSpacingSlackMs) {
    length_ms = stated;
    latest = kLatestShown;
  }
  const double fps = timeline_.fps;
  // Where the picture ends, in output periods after the grid position; one
  // without a length is taken to last one period.
  const double length = length_ms > 0 ? static_cast<double>(length_ms) / kMs * fps : 1.0;
  const double x = static_cast<double>(held_.time) / kMs * fps + length - static_cast<double>(frame_counter_);
  // Shown from the grid position, a picture stands (1 - x) periods after its
  // own start. One that would stand later than `latest` is dropped: its
  // successor is nearer its place. Otherwise it fills the periods up to its
  // end, rounded, at least one.
  placing_ = Placing{};
  if (x < 1.0 - latest) return &due_;
  int32_t count = 1;
  if (x >= 1.5) {
    const double whole = std::floor(std::min(x, 2147483647.0));
    count = static_cast<int32_t>(whole) + (x - whole >= 0.5 && whole < 2147483647.0 ? 1 : 0);
  }
  placing_.shown = true;
  placing_.time = Wrap32(static_cast<int64_t>(static_cast<double>(frame_counter_ * kMsPerSecond) / fps));
  placing_.duration = frame_ms_;
  placing_.count = count;
  frame_counter_ += count;
  return &due_;
}

IRawVideoFrame* FrameGrid::Time(IRawVideoFrame* processed) {
  if (!placing_.shown || processed == nullptr || processed->GetData(0) == nullptr) return nullptr;
  processed->SetTime(placing_.time);
  processed->SetFrameDuration(placing_.duration);
  if (placing_.count != 0) processed->SetRepeat(placing_.count, placing_.duration);
  return processed;
}

}  // namespace AVBased
