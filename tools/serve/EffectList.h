// The video effects the host offers, each with the options it takes, for
// the page's effect picker. The host is the authority: a name is listed
// when its CreateComponent makes one.
#pragma once

#include <nlohmann/json.hpp>

#include "plugin/AVBased.h"

namespace seix::serve {

// [{"name":"hue","options":[{"name":"s","type":"string","help":"...","default":"1"}, ...]}, ...]
nlohmann::json HostEffects(AVBased::IAVHost* host);

}  // namespace seix::serve
