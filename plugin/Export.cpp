// The module's only exported symbol.
#include "plugin/AVBased.h"
#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "plugin/SimpleEditImporter.h"

AVBASED_API AVBased::IAVImporter* CreateImporter(AVBased::IAVHost* host) {
  using namespace AVBased;
  return Guarded<IAVImporter*>(nullptr, __LINE__, kUnitImporter, [&]() -> IAVImporter* {
    if (host == nullptr) SEIX_RAISE(kUnitImporter, kErrBadPointer, "Bad pointer");
    // A code left by an earlier call would otherwise be passed on by RaiseHostFailure as the
    // reason for a later, unrelated failure.
    GetVorelException()->Clear();
    return new CSimpleEditImporter(host);
  });
}
