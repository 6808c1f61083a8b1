#include "tools/seix/CoreShare.h"

#include <algorithm>

namespace seix {

namespace {
constexpr int32_t kShareFrom = 5;  // cores
constexpr int32_t kMostDecoderThreads = 16;  // libavcodec's own limit for one decoder
}  // namespace

CoreShare ShareCores(int32_t cores, bool threaded_encoder) {
  CoreShare share;
  cores = std::max<int32_t>(cores, 1);
  share.encoder_threads = cores;
  if (!threaded_encoder) {
    // The decoders are all the work: with few cores, one thread a core for
    // a picture of the output's size, where by themselves they take one more
    // and wait on each other (two cores, 200 items of 640x360 to the null
    // muxer: 5.8-5.9 s with two threads, 6.4-7.1 s with three).
    if (cores < kShareFrom) share.decoder_threads = cores;
    return share;
  }
  if (cores < kShareFrom) return share;
  const int32_t fifth = cores / 5;
  share.encoder_threads = cores - fifth;
  share.decoder_threads = std::clamp<int32_t>(fifth, 2, kMostDecoderThreads);
  return share;
}

}  // namespace seix
