// Cores this process may run on: its affinity mask, as taskset sets it,
// not the machine's count. At least one.
#pragma once

#include <cstdint>

namespace vorel {

int32_t UsableCores();

}  // namespace vorel
