/*
 * Turns FFmpeg error numbers into text, returned as a string of its own.
 */
#include "platform/avbase/HostError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vorel {

std::string AVErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

}  // namespace vorel
