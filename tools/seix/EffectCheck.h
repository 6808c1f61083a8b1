// Whether the host plays an effect as a project gives it: the effect is
// made by the host, given its parameters as item opening gives them, and
// applied to one picture of the format and size it will get. What fails here
// is what a render would drop (an unknown effect, a refused parameter) or
// stop at (a filter that refuses its parameters for those pictures).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin/AVBased.h"
#include "timeline/SimpleEditTimeLine.h"

namespace seix {

// The pictures an effect gets: a pixel format code of the host and a size.
struct PictureForm {
  int32_t code = -1;  // -1 = not known: the effect is not applied
  int32_t width = 0;
  int32_t height = 0;
};

class EffectChecker {
 public:
  explicit EffectChecker(AVBased::IAVHost* host) : host_(host) {}

  // Each reason the host would drop or fail effect `name` with `params`
  // and `duration` (ms; -1 and -2 = always) on pictures of `form`, in the
  // host's words with the nearest names where a name is unknown; empty
  // when it plays as given. Answers are kept per distinct question.
  const std::vector<std::string>& Problems(const std::string& name, const AVBased::EffectParams& params,
                                           int32_t duration, const PictureForm& form);

 private:
  std::vector<std::string> Try(const std::string& name, const AVBased::EffectParams& params, int32_t duration,
                               const PictureForm& form);

  AVBased::IAVHost* host_;
  std::map<std::string, std::vector<std::string>> known_;
};

// The effects the host offers, in its order.
std::vector<std::string> OfferedEffects();
// The option names of effect `name` (the filter's own options), in its order.
std::vector<std::string> EffectOptionNames(const std::string& name);
// " (did you mean 'hflip'?)" for the offered effect nearest to `name`, or "".
std::string EffectNameHint(const std::string& name);

}  // namespace seix
