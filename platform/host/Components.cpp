#include "platform/host/Components.h"

#include <string>

#include "platform/avbase/HostError.h"
#include "plugin/ErrorCodes.h"

namespace vorel {

AVBased::IComponent* CreateComponent(const HostOptions&, const char* name) {
  SetError(AVBased::kErrNotImplemented, std::string("Component '") + (name ? name : "") + "' is not offered",
           __LINE__, "vorelhost");
  return nullptr;
}

}  // namespace vorel
