// How a render shares the cores it may use between the picture decoders and
// a picture encoder that runs threads of its own.
#pragma once

#include <cstdint>

namespace seix {

struct CoreShare {
  int32_t encoder_threads = 1;
  int32_t decoder_threads = 0;  // 0: the host's own choice
};

// An encoder without threads leaves every core to the decoders: below five
// cores each gets one thread a core for a picture of the output's size, and
// above that its own choice. One with threads sets the pace: it gets four
// cores of five, and each decoder as many threads as the fifth (two to
// sixteen) for a picture of the output's size, which still decode well
// ahead of it. Sharing matters once there are cores to spare: given them
// all, x264 adds lookahead threads (a third as many again) and with the
// decoders' threads the cores are oversubscribed; its frames then wait for
// each other and it encodes slower than on fewer threads. Below five cores
// the encoder is given them all and the decoders keep their own choice.
CoreShare ShareCores(int32_t cores, bool threaded_encoder);

}  // namespace seix
