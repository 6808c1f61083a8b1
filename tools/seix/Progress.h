// The progress line on standard error: position and duration, speed
// against real time, and the time left; redrawn at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>

namespace seix {

class Progress {
 public:
  Progress(bool enabled, int64_t duration_ms);
  void Update(int64_t position_ms);
  // Draws the final state and ends the line.
  void Done(int64_t position_ms);

 private:
  void Draw(int64_t position_ms);

  bool enabled_;
  int64_t duration_ms_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
};

// "m:ss.s", or "h:mm:ss" from an hour on.
void FormatClock(int64_t ms, char* out, int size);

}  // namespace seix
