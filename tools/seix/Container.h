// The container and codecs of an output, as seix render chooses them.
#pragma once

#include <string>

namespace seix {

struct Container {
  std::string format;  // libavformat muxer name
  std::string video_codec;  // empty = the muxer's own choice
  std::string audio_codec;
};

// From -f (`forced`, may be empty) or the output's name ("-": NUT on
// standard output). Names seix knows get the codecs a user expects of them
// (.mp4/.mov/.mkv: H.264 + AAC); others take the muxer's own choice.
// UsageError for a muxer libavformat lacks or a name it cannot tell.
Container ChooseContainer(const std::string& forced, const std::string& output);

}  // namespace seix
