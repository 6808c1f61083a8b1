// Whether the packets of one stream may follow another's into the same
// picture decoder, the decoder going on without a flush, and still give the
// pictures a fresh decoder would.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vorel {

// The same codec, set up alike: one decoder can take both streams.
bool SameDecoding(const AVCodecParameters* a, AVRational time_base_a, const AVCodecParameters* b,
                  AVRational time_base_b);

// The packet starts decoding afresh: nothing it or any later packet shows
// depends on what came before. True for an H.264 or HEVC instantaneous
// decoding refresh and for a frame of a codec without references; false for
// anything else, recovery points and clean random access pictures included
// (their leading pictures refer to earlier ones).
bool StartsAfresh(const AVCodecParameters* par, const AVPacket* packet);

}  // namespace vorel
