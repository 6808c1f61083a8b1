/*
 * Takes the played time from the best source known: the stored length, then the trims, then the
 * media's length.
 */
#include "tools/interchange/Record.h"

namespace seix::interchange {

int32_t PlayedMs(const Clip& c) {
  if (c.length > 0) return c.length;
  if (c.trim_end >= 0 && c.trim_end > c.trim_start) return c.trim_end - c.trim_start;
  if (c.trim_end == -1 && c.media_duration > c.trim_start) return c.media_duration - c.trim_start;
  return 0;
}

}  // namespace seix::interchange
