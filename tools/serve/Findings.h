// What `seix check` would say about each item, in the shape the page puts
// on the items: the problems the module's reader and the host reveal in a
// loaded project (media that cannot be opened, trims outside the media,
// crops that leave no picture, effects the host does not offer, replacement
// sound that cannot be opened).
#pragma once

#include <string>
#include <vector>

#include "plugin/AVBased.h"
#include "timeline/SimpleEditTimeLine.h"

namespace seix::serve {

struct Finding {
  int32_t item = -1;  // -1: the project as a whole
  std::string text;
};

std::vector<Finding> FindProblems(AVBased::IAVHost* host, const AVBased::CSimpleEditTimeLine& model);

}  // namespace seix::serve
