// The farm's face on the command line: `seix plan`, `seix join` and
// `seix render --farm parallel`. The commands themselves are registered
// with the others (tools/seix/Commands.h).
#pragma once

#include <vector>

#include "tools/seix/Cli.h"

namespace seix::farm {

// Options `seix render` takes for --farm.
std::vector<OptionDef> RenderFarmOptions();
// Whether a render goes to a farm; UsageError for farm options without --farm.
bool WantsFarm(const Args& args);
// seix render PROJECT -o OUT --farm parallel --hosts ...
int RenderOnFarm(const Args& args);

}  // namespace seix::farm
