// The join of a plan: every segment's pictures copied one after another,
// the sound of the one-pass sound job copied beside them, into one output.
//
//   segment k:  pts 0 1 2 ... n_k-1   (its own frame slots)
//   output:     pts first_k + 0 ... first_k + n_k-1
//
// Nothing is decoded or encoded. A segment or the sound that is missing,
// short (fewer frames than its slots), mismatched (another codec, size,
// format or codec header than the first segment's; a first picture that is
// no key frame; pictures off the frame grid) is refused by its file name
// before the output exists; the output is written under a temporary name
// and renamed only when complete.
#pragma once

#include <cstdint>
#include <string>

#include "tools/farm/Plan.h"

namespace seix::farm {

struct JoinResult {
  int64_t frames = 0;         // pictures written
  int64_t sound_packets = 0;  // sound packets written
  std::string format;         // the output's muxer
};

// `output` absolute; `forced_format` empty = from the output's name as
// seix render chooses. ToolError on any refusal or failure.
JoinResult Join(const Plan& plan, const std::string& output, const std::string& forced_format);

}  // namespace seix::farm
