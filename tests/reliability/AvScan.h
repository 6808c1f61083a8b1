// Reads a rendered file back through libavformat/libavcodec, independently of
// the host layer, and finds what the marked test clips put into it: the code
// drawn in each picture's top band, white flashes in its bottom band and
// tone bursts in the sound.
//
// Picture layout of the marked clips (see ClipSet): the top half is 16 cells
// of 4 columns, cell b black or white for bit b of the frame's code; the
// bottom half is white on a flash frame and black otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

struct ScannedPicture {
  double time_ms = 0;   // presentation time
  int32_t code = -1;    // the code drawn in the top band
  bool flash = false;   // the bottom band is white
};

struct MediaScan {
  bool ok = false;
  std::string error;
  std::vector<ScannedPicture> pictures;
  double frame_period_ms = 0;   // from the video stream's frame rate
  double video_end_ms = 0;      // last picture's time plus one period
  std::vector<double> beep_onsets_ms;  // first loud sample after at least 100 ms of quiet
  double audio_start_ms = 0;
  double audio_end_ms = 0;      // start plus the samples decoded
  int32_t sample_rate = 0;
  int64_t samples = 0;
};

// Decodes every picture and sound frame of `path`.
MediaScan ScanMedia(const std::string& path);

// Onsets of the flash runs: times of pictures that flash while the one before does not.
std::vector<double> FlashOnsets(const MediaScan& scan);

}  // namespace reliability
