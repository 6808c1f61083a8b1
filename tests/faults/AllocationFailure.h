// A replacement operator new for the test executable (exported, so the
// loaded module binds to it too): while armed it counts the allocations made
// outside the test host and throws std::bad_alloc at a chosen one.
#pragma once

#include <cstdint>

namespace alloc_test {

// Starts counting; the `fail_at`-th counted allocation throws (0 = none).
void Arm(uint64_t fail_at);
// Stops counting; answers how many allocations were counted.
uint64_t Disarm();
// Whether the planned failure happened since the last Arm.
bool Fired();

// Arms for its lifetime.
class Armed {
 public:
  explicit Armed(uint64_t fail_at) { Arm(fail_at); }
  ~Armed() { Disarm(); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace alloc_test
