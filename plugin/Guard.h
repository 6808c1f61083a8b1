// The boundary guard: every operation a host can call and that can fail runs
// its body through Guarded, so that no exception reaches the host. What was
// raised lands in the calling thread's error object and the operation answers
// its failure value.
#pragma once

#include <cstdint>
#include <utility>

namespace AVBased {

// Stores the exception being handled in the thread's error object: an error
// object as it is, a standard-library exception as 10021015 with its own
// text, anything else as "Unknown exception" (10021008); the last two at
// `line` of `file`. Must be called from inside a catch handler.
void StoreCurrentException(int32_t line, const char* file) noexcept;

template <class R, class Body>
R Guarded(R failure, int32_t line, const char* file, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    StoreCurrentException(line, file);
    return failure;
  }
}

template <class Body>
void GuardedVoid(int32_t line, const char* file, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    StoreCurrentException(line, file);
  }
}

}  // namespace AVBased
