// The compositor "VideoComposite": watermark clips (pictures, movies and
// text) blended over each frame where their WatermarkInfo places them,
// each clip with effects of its own. Meanings of the fields are listed in
// platform/README.md.
#pragma once

#include "platform/avbase/Owned.h"
#include "platform/host/HostOptions.h"
#include "plugin/AVBased.h"

namespace vorel {

Owned<AVBased::IComponent> MakeCompositor(const HostOptions& options);

}  // namespace vorel
