/*
 * Queues bytes as one heap block per append and hands them back in arrival order, joining or
 * splitting blocks to fit each request.
 */
#include "dependency/VorelBased/SampleBuffer.h"

#include <cstring>
#include <utility>

#include "plugin/BaseException.h"

namespace AVBased {

void SampleBuffer::Append(const void* data, uint32_t n) {
  if (n == 0 || data == nullptr) return;
  HeapBlock block = AllocateHeapBlock(n);
  if (!block) SEIX_RAISE(kUnitSysutils, kErrNoMemory, "No enough memory");
  std::memcpy(block.get(), data, n);
  // A failing push_back leaves the queue as it was and frees the block.
  chunks_.push_back(Chunk{std::move(block), 0, n});
  total_ += n;
}

uint32_t SampleBuffer::Take(void* destination, uint32_t n) {
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t got = 0;
  while (got < n && !chunks_.empty()) {
    Chunk& front = chunks_.front();
    const uint32_t avail = front.size - front.consumed;
    const uint32_t want = n - got;
    // An exact fit goes on to the pop below, so no spent chunk stays.
    if (avail > want) {
      if (out != nullptr) std::memcpy(out + got, front.data.get() + front.consumed, want);
      front.consumed += want;
      // Chunks popped earlier in this call are not yet subtracted, so n covers them too: with
      // chunks of 4 and 10, Take(6) leaves 8.
      total_ -= n;
      return n;
    }
    if (out != nullptr) std::memcpy(out + got, front.data.get() + front.consumed, avail);
    got += avail;
    chunks_.pop_front();
  }
  total_ -= got;
  return got;
}

void SampleBuffer::Clear() {
  chunks_.clear();
  total_ = 0;
}

}  // namespace AVBased
