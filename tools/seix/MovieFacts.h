// What the importer's movie description says, in the shape the commands
// use it.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/AVBased.h"

namespace seix {

// One stream of the description, as the importer gave it.
struct StreamFacts {
  int32_t kind = 0;  // 1 video, 2 audio
  int32_t width = 0;
  int32_t height = 0;
  uint32_t rate = 0;
  uint32_t scale = 0;
  int32_t aspect = 0;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  double duration_seconds = 0;
};

struct MovieFacts {
  std::vector<StreamFacts> streams;
  bool video = false;
  bool audio = false;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t rate = 0;   // frame rate = rate / scale
  uint32_t scale = 0;
  int32_t aspect = 0;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  double duration_seconds = 0;
};

// GetMovieInfo(0) of an opened importer; ToolError when it fails.
MovieFacts DescribeOpened(AVBased::IAVImporter& importer);

}  // namespace seix
