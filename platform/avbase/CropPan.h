// Cropping without copying: the result is a view whose plane pointers start
// inside the input picture, valid while the input is.
#pragma once

#include <memory>

#include "platform/avbase/Owned.h"
#include "plugin/AVBased.h"

namespace vorel {

Owned<AVBased::IRawVideoFrameCropPan> MakeCropPan();

}  // namespace vorel
