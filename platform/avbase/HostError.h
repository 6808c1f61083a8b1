// Failures of this framework layer go to the calling thread's error object
// with the name of the library that raised them.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/AVBased.h"

namespace vorel {

inline void SetError(int32_t code, const std::string& message, int32_t line, const char* unit) {
  GetVorelException()->Set(code, message.c_str(), line, unit);
}

// FFmpeg's text for an error number.
std::string AVErrorText(int error);

}  // namespace vorel
