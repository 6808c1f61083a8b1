/*
 * Picks the maker of a component by name: "VideoComposite" gives the compositor, and any other
 * name, null included, goes to FilterEffect::Create; running out of memory ends in an error object
 * and null.
 */
#include "platform/host/Components.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/avbase/HostError.h"
#include "platform/host/Compositor.h"
#include "platform/host/FilterEffect.h"
#include "plugin/ErrorCodes.h"

namespace vorel {

AVBased::IComponent* CreateComponent(const HostOptions& options, const char* name) {
  try {
    if (name && std::strcmp(name, "VideoComposite") == 0) return MakeCompositor(options).release();
    return FilterEffect::Create(name).release();
  } catch (const std::bad_alloc&) {
    SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, "vorelhost");
    return nullptr;
  }
}

}  // namespace vorel
