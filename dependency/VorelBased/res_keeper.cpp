#include "dependency/VorelBased/res_keeper.h"

#include "plugin/BaseException.h"

namespace AVBased {

void ScratchBuffer::Allocate(uint32_t n) {
  // The old block goes first so that the two never coexist.
  block_.reset();
  size_ = 0;
  block_ = AllocateHeapBlock(n);
  if (!block_) SEIX_RAISE(kUnitResKeeper, kErrNoMemory, "No enough memory");
  size_ = n;
}

}  // namespace AVBased
