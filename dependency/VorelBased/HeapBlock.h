// Blocks from the C heap for the module's own sample buffers, behind one
// allocation point so that tests can make a chosen allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace AVBased {

struct HeapFree {
  void operator()(uint8_t* block) const noexcept { std::free(block); }
};
using HeapBlock = std::unique_ptr<uint8_t[], HeapFree>;

// `bytes` uninitialised bytes; null when the heap (or the test hook) refuses.
HeapBlock AllocateHeapBlock(size_t bytes) noexcept;

namespace heap_test {
// Makes the n-th AllocateHeapBlock from now on, on the calling thread, fail
// (1 = the next one); 0 switches the hook off.
void FailNthAllocation(int32_t n) noexcept;
}  // namespace heap_test

}  // namespace AVBased
