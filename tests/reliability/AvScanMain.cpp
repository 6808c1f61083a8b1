// avscan FILE: the pictures' codes, flash onsets and tone onsets of a render
// of marked clips, one per line, for reproducing a finding by hand.
#include <cstdio>

#include "tests/reliability/AvScan.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: avscan FILE\n");
    return 2;
  }
  const reliability::MediaScan scan = reliability::ScanMedia(argv[1]);
  if (!scan.ok) {
    std::fprintf(stderr, "avscan: %s\n", scan.error.c_str());
    return 1;
  }
  for (const reliability::ScannedPicture& p : scan.pictures)
    std::printf("picture %.3f clip %d frame %d%s\n", p.time_ms, p.code / 4096, p.code % 4096, p.flash ? " flash" : "");
  for (double t : reliability::FlashOnsets(scan)) std::printf("flash %.3f\n", t);
  for (double t : scan.beep_onsets_ms) std::printf("tone %.3f\n", t);
  std::printf("video_end %.3f audio_start %.3f audio_end %.3f rate %d\n", scan.video_end_ms, scan.audio_start_ms,
              scan.audio_end_ms, scan.sample_rate);
  return 0;
}
