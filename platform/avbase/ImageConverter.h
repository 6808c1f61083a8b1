// Picture conversion with libswscale: to a pixel format and, when a size is
// given, fitted into that size with its aspect kept and black borders.
#pragma once

#include <memory>

#include "platform/avbase/Owned.h"
#include "plugin/AVBased.h"

namespace vorel {

// code -1 = the nearest direct format of each input; width/height 0 = the
// input's size. Null (with the reason in the error object) for a code this
// layer does not know.
Owned<AVBased::IImageConverter> MakeImageConverter(int32_t code, int32_t width, int32_t height);

}  // namespace vorel
