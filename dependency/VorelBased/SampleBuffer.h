// A first-in first-out queue of byte chunks (errors report unit "sysutils").
#pragma once

#include <cstdint>
#include <deque>

#include "dependency/VorelBased/HeapBlock.h"

namespace AVBased {

class SampleBuffer {
 public:
  SampleBuffer() = default;
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;
  ~SampleBuffer() = default;

  // Copies n bytes in; nothing when n is 0 or data is null. "No enough
  // memory" (10021007) leaves the buffer unchanged.
  void Append(const void* data, uint32_t n);
  // Moves up to n bytes from the front into destination (null discards
  // them); answers the count moved.
  uint32_t Take(void* destination, uint32_t n);
  void Clear();
  uint32_t Size() const { return total_; }

 private:
  // Invariant: total_ is the sum of (size - consumed) over the chunks, and
  // no chunk is kept once fully consumed.
  struct Chunk {
    HeapBlock data;
    uint32_t consumed;
    uint32_t size;
  };
  std::deque<Chunk> chunks_;
  uint32_t total_ = 0;
};

}  // namespace AVBased
