// Components of the host: video effects over libavfilter filters and the
// compositor "VideoComposite".
#pragma once

#include "plugin/AVBased.h"
#include "platform/host/HostOptions.h"

namespace vorel {

// A component by name, owned by the caller; null with the reason in the
// thread's error object for a name that is not offered.
AVBased::IComponent* CreateComponent(const HostOptions& options, const char* name);

}  // namespace vorel
