// The neutral timeline every format is read into and written from: a seix
// project in the tool's own terms, one track of items played one after
// another, with what the frame-based formats need beside it (the rate, the
// played lengths). Times are whole milliseconds, as seix stores them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/seix/TimeText.h"

namespace seix::interchange {

using Params = std::vector<std::pair<std::string, std::string>>;  // in the project's order

struct Sound {  // a replacement sound track
  std::string source;
  std::string importer;
  bool loop = false;
  bool empty() const { return source.empty(); }
};

struct Effect {
  std::string name;
  int32_t start = 0;      // ms from the item's (or watermark's) start
  int32_t duration = -1;  // ms; -1 to the end (a watermark's effects default to -2)
  Params params;
};

struct Watermark {
  std::string source;
  std::string text;
  int32_t start = 0;
  int32_t duration = -2;
  int32_t offset = 0;  // watermark_item_offset
  bool loop = true;
  int32_t x = 0, y = 0, x_align = 0, y_align = 3;
  int32_t width = 65535, height = 65535;
  int32_t z_index = -1;
  std::vector<Effect> effects;
};

struct Clip {
  std::string source;    // seix source string: a path relative to the project's folder, or absolute
  std::string importer;  // source_importer
  std::string name;      // what a format shows (clip name, reel); not stored in seix
  int32_t trim_start = 0;
  int32_t trim_end = -1;  // -1 = to the end of the media
  uint16_t crop[4] = {0, 0, 0, 0};  // left, top, right, bottom, pixels
  int32_t deinterlace = 0;
  double volume = 1.0;
  int32_t fade_in = 0, fade_out = 0;
  Sound replace_audio;
  std::vector<Effect> effects;
  std::vector<Watermark> watermarks;

  // Known when read from a project: the played length (ms, trim_end - trim_start
  // or to the media's end) and the media's own length (0 = unknown).
  int32_t length = 0;
  int32_t media_duration = 0;
  int32_t media_width = 0, media_height = 0;
  bool usable = true;  // the module could open the media
};

struct Output {  // the seix timeline settings
  int32_t mode = 0;  // 0 video and audio, 1 video only, 2 audio only
  uint16_t width = 0, height = 0;
  int32_t pix_fmt = -1;
  double fps = 0;
  uint16_t samplerate = 0, channels = 0;
  bool littlendian = true;
  int32_t sampleformat = 0;
  Sound replace_audio;
};

struct Timeline {
  std::string name;
  Output output;
  // The rate frame-based formats count in: the project's fps, else the
  // items' picture rate; num 0 when neither is known.
  FrameRate rate{0, 1};
  // The picture size the movie describes (the output size, else the items');
  // 0 when unknown.
  int32_t picture_width = 0, picture_height = 0;
  std::vector<Clip> clips;
};

// Played length of `c` in ms: `length` when known, else from the trims (0
// when trim_end is -1 and nothing else is known).
int32_t PlayedMs(const Clip& c);

}  // namespace seix::interchange
