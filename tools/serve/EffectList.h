// The video effects the host offers, each with its parameters, for the
// page's effect picker: the table `seix effects NAME` prints
// (tools/seix/EffectTable.h), as JSON.
#pragma once

#include <nlohmann/json.hpp>

namespace seix::serve {

// [{"name":"hue","description":"...","parameters":[{"name":"h","names":["h"],"type":"text",
//   "range":"","default":"none","meaning":"...","words":[]}, ...]}, ...]
nlohmann::json HostEffects();

}  // namespace seix::serve
