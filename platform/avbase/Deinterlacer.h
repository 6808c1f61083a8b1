// Deinterlacing by line interpolation: every odd line of every plane is
// replaced by the mean of the even lines around it. One frame in, one frame
// out, times unchanged.
#pragma once

#include <memory>

#include "platform/avbase/Owned.h"
#include "plugin/AVBased.h"

namespace vorel {

Owned<AVBased::IImageDeinterlace> MakeDeinterlacer();

}  // namespace vorel
