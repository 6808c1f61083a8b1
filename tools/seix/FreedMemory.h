// What the allocator does with the memory a render frees.
#pragma once

namespace seix {

// Keeps freed memory for reuse instead of handing it back to the system at
// once. A render frees and allocates pictures, packets and decoders item
// after item; each block given back makes a later allocation start on
// fresh pages, which the kernel zero-fills on first touch (a thousand short
// items took ten times the page faults of one decoder kept across the cuts).
// For a process that renders once and exits.
void KeepFreedMemory();

}  // namespace seix
