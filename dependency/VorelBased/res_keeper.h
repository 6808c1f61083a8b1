// An owned growable byte block (errors report unit "res_keeper").
#pragma once

#include <cstdint>

#include "dependency/VorelBased/HeapBlock.h"

namespace AVBased {

class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ~ScratchBuffer() = default;

  // Replaces the block with n bytes from the C heap. On failure the size is
  // 0, the old block is gone and "No enough memory" (10021007) is raised.
  void Allocate(uint32_t n);
  uint8_t* data() const { return block_.get(); }
  uint32_t size() const { return size_; }

 private:
  HeapBlock block_;
  uint32_t size_ = 0;
};

}  // namespace AVBased
