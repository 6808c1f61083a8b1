/*
 * Draws a one-line progress bar on stderr that is redrawn in place. Update limits how often it
 * draws, while Done draws the final position regardless and ends the line, so it belongs after the
 * last Update.
 */
#include "tools/seix/Progress.h"

#include <cstdio>

namespace seix {

// From an hour up the tenths give way to hours: 65432 ms prints as 1:05.4, 3725000 ms as 1:02:05.
// Negative times print as zero.
void FormatClock(int64_t ms, char* out, int size) {
  if (ms < 0) ms = 0;
  const int64_t s = ms / 1000;
  if (s >= 3600)
    std::snprintf(out, static_cast<size_t>(size), "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  else
    std::snprintf(out, static_cast<size_t>(size), "%lld:%02lld.%lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60), static_cast<long long>(ms / 100 % 10));
}

Progress::Progress(bool enabled, int64_t duration_ms)
    : enabled_(enabled), duration_ms_(duration_ms), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

void Progress::Update(int64_t position_ms) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once; later ones are dropped until 100 ms after the last draw.
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  Draw(position_ms);
}

void Progress::Done(int64_t position_ms) {
  if (!enabled_) return;
  Draw(position_ms);
  std::fputc('\n', stderr);
}

void Progress::Draw(int64_t position_ms) {
  drawn_ = true;
  constexpr int kBar = 30;
  // Capped at 1 when the position passes the duration, so the bar cannot overfill; an unknown
  // length gives 0.
  const double fraction =
      duration_ms_ > 0 ? static_cast<double>(position_ms < duration_ms_ ? position_ms : duration_ms_) / duration_ms_ : 0.0;
  char bar[kBar + 1];
  const int filled = static_cast<int>(fraction * kBar);
  for (int i = 0; i < kBar; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBar] = '\0';
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Media seconds per elapsed second: 10000 ms handled in 4 s is 2.5x. Dividing the remaining
  // media time by it gives the time left.
  const double speed = wall > 0 ? position_ms / 1000.0 / wall : 0.0;
  char pos[32], dur[32], left[32];
  FormatClock(position_ms, pos, sizeof pos);
  FormatClock(duration_ms_, dur, sizeof dur);
  if (speed > 0 && duration_ms_ > position_ms)
    FormatClock(static_cast<int64_t>((duration_ms_ - position_ms) / speed), left, sizeof left);
  else
    std::snprintf(left, sizeof left, "-");
  // The carriage return overwrites the previous line, and the trailing spaces cover leftovers when
  // the new text is shorter.
  std::fprintf(stderr, "\r[%s] %3d%%  %s / %s  %.2fx  left %s   ", bar, static_cast<int>(fraction * 100), pos, dur,
               speed, left);
  std::fflush(stderr);
}

}  // namespace seix
