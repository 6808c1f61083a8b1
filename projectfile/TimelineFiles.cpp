// PLACEHOLDER: replaced by the Load/Save slots.
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {
bool CSimpleEditTimeLine::Load(const char*) { return true; }
bool CSimpleEditTimeLine::Save(const char*) { return true; }
}  // namespace AVBased
