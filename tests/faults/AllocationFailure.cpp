/*
 * Replaces the global allocation operators so that one chosen allocation on a thread can be made
 * to fail. The throwing forms call Allocate directly, the nothrow forms reach the same counter
 * through AllocateNoThrow, and the delete forms all end in std::free. Arm resets the count before
 * the code being tested runs, Disarm ends it, and the outcome stays readable through Fired until
 * the next Arm.
 */
#include "tests/faults/AllocationFailure.h"

#include <cstdlib>
#include <cstddef>
#include <new>

#include "tests/testhost/Faults.h"

namespace alloc_test {

namespace {

// This state is per thread, so allocations on other threads are neither counted nor failed by this
// thread's plan.
thread_local bool armed = false;
thread_local uint64_t counted = 0;
thread_local uint64_t target = 0;
thread_local bool fired = false;

void* Allocate(std::size_t bytes, std::size_t alignment) {
  if (armed && !testhost::HostScope::Inside()) {
    ++counted;
    // Tested for equality after the increment: a target of 3 fails only the third allocation, and
    // a target of 0 is not met because the count is already 1.
    if (counted == target) {
      fired = true;
      throw std::bad_alloc();
    }
  }
  // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes at 64 become 128.
  // malloc(0) may return null, which would look like exhaustion, hence at least one byte.
  void* block = alignment > alignof(std::max_align_t)
                    ? std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment)
                    : std::malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Turns both planned and real failures into null, as callers of the nothrow forms expect.
void* AllocateNoThrow(std::size_t bytes, std::size_t alignment) noexcept {
  try {
    return Allocate(bytes, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void Arm(uint64_t fail_at) {
  counted = 0;
  target = fail_at;
  fired = false;
  armed = true;
}

uint64_t Disarm() {
  armed = false;
  return counted;
}

bool Fired() { return fired; }

}  // namespace alloc_test

using alloc_test::Allocate;
using alloc_test::AllocateNoThrow;

void* operator new(std::size_t bytes) { return Allocate(bytes, 0); }
void* operator new[](std::size_t bytes) { return Allocate(bytes, 0); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return AllocateNoThrow(bytes, 0); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return AllocateNoThrow(bytes, 0); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return Allocate(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return Allocate(bytes, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(bytes, static_cast<std::size_t>(alignment));
}

// free accepts blocks from both malloc and aligned_alloc, so size and alignment can be ignored
// here and below.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
