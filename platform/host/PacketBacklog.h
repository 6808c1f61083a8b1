// Demuxed packets waiting to be decoded, oldest first, in a ring of packet
// slots made once and reused: keeping a packet moves its data reference
// into a slot, so nothing is copied or allocated per packet once the ring
// has grown to its use.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/avbase/LibavOwned.h"

namespace vorel {

class PacketBacklog {
 public:
  explicit PacketBacklog(size_t capacity) : capacity_(capacity) {}

  // Moves `packet`'s data into the ring (leaving `packet` blank); false,
  // with `packet` untouched, when the ring is full or a slot cannot be made.
  bool Keep(AVPacket* packet) {
    if (count_ == capacity_) return false;
    const size_t slot = (oldest_ + count_) % capacity_;
    if (slot == slots_.size()) {
      AVPacketPtr made(av_packet_alloc());
      if (!made) return false;
      slots_.push_back(std::move(made));
    }
    av_packet_move_ref(slots_[slot].get(), packet);
    ++count_;
    return true;
  }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == capacity_; }
  size_t Size() const { return count_; }
  // The oldest packet kept; only when not Empty. Its owner may take its
  // data; Drop then frees what is left.
  AVPacket* Oldest() const { return slots_[oldest_].get(); }
  void Drop() {
    av_packet_unref(slots_[oldest_].get());
    oldest_ = (oldest_ + 1) % capacity_;
    --count_;
  }
  void Clear() {
    while (count_ > 0) Drop();
    oldest_ = 0;
  }

 private:
  const size_t capacity_;
  // Grows one slot at a time up to capacity_; while it grows the ring has
  // never wrapped, so the next free slot is the one past the end.
  std::vector<AVPacketPtr> slots_;
  size_t oldest_ = 0;
  size_t count_ = 0;
};

}  // namespace vorel
