// Ownership of framework objects, which are given back through their own
// Release rather than deleted.
#pragma once

#include <memory>

namespace vorel {

struct ReleaseDeleter {
  template <typename T>
  void operator()(T* object) const {
    object->Release();
  }
};
template <typename T>
using Owned = std::unique_ptr<T, ReleaseDeleter>;

// A new object of class C owned through interface I.
template <typename I, typename C, typename... Args>
Owned<I> MakeOwned(Args&&... args) {
  return Owned<I>(std::make_unique<C>(std::forward<Args>(args)...).release());
}

}  // namespace vorel
