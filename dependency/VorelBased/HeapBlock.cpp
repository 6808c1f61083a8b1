#include "dependency/VorelBased/HeapBlock.h"

namespace AVBased {

namespace {
// Allocations left before the one that fails; 0 = no failure planned.
thread_local int32_t allocations_until_failure = 0;
}  // namespace

HeapBlock AllocateHeapBlock(size_t bytes) noexcept {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) return nullptr;
  // malloc(0) may answer null; one byte keeps "null" meaning failure.
  return HeapBlock(static_cast<uint8_t*>(std::malloc(bytes != 0 ? bytes : 1)));
}

namespace heap_test {
void FailNthAllocation(int32_t n) noexcept { allocations_until_failure = n > 0 ? n : 0; }
}  // namespace heap_test

}  // namespace AVBased
