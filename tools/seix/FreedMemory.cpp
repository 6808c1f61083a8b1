#include "tools/seix/FreedMemory.h"

#include <malloc.h>

namespace seix {

void KeepFreedMemory() {
  // Blocks up to 32 MiB, glibc's most (a 4K picture takes 12 MiB), come
  // from the heap rather than a mapping of their own, and up to 256 MiB of
  // free heap stays with the process.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace seix
