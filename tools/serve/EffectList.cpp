/*
 * Turns the table of offered effects into a JSON array, looking each one up again by name and
 * leaving out those that lookup cannot describe.
 */
#include "tools/serve/EffectList.h"

#include "tools/seix/EffectTable.h"

namespace seix::serve {

nlohmann::json HostEffects() {
  nlohmann::json list = nlohmann::json::array();
  for (const EffectDescription& offered : OfferedEffectList()) {
    EffectDescription e;
    if (!DescribeOfferedEffect(offered.name, &e)) continue;
    nlohmann::json parameters = nlohmann::json::array();
    // The first of a parameter's names is its main one, so names must not be empty.
    for (const EffectParameter& p : e.parameters)
      parameters.push_back({{"name", p.names.front()}, {"names", p.names}, {"type", p.type}, {"range", p.range},
                            {"default", p.fallback}, {"meaning", p.meaning}, {"words", p.words}});
    list.push_back({{"name", e.name}, {"description", e.description}, {"parameters", parameters}});
  }
  return list;
}

}  // namespace seix::serve
