// Ownership of host objects: they are given back through their own Release,
// never deleted by the module.
#pragma once

#include <memory>

namespace AVBased {

template <class T>
struct ReleaseDeleter {
  void operator()(T* object) const noexcept { object->Release(); }
};

template <class T>
using HostPtr = std::unique_ptr<T, ReleaseDeleter<T>>;

}  // namespace AVBased
