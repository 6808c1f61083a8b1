// Which packets start decoding afresh, read from their NAL unit headers
// (length-prefixed as in MP4 or with start codes), and which streams may
// share a decoder. Packets come from files, so any bytes must be safe.
#include "platform/host/Splice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Builds codec parameters and packets by hand and asks vorel::StartsAfresh and vorel::SameDecoding
// about them, with no file or decoder involved. Parameters owns the FFmpeg struct and its
// extradata, and Afresh wraps raw bytes in a packet for one question. The extradata matters to the
// answer, because it tells whether the units in a packet follow length fields or start codes.
struct Parameters {
  explicit Parameters(AVCodecID codec, std::vector<uint8_t> extradata = {}) : bytes(std::move(extradata)) {
    par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec;
    par->width = 160;
    par->height = 120;
    if (!bytes.empty()) {
      // avcodec_parameters_free also frees the extradata, so it has to come from FFmpeg's
      // allocator. The extra zeroed bytes are the padding that FFmpeg's bitstream readers may run
      // into.
      par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::copy(bytes.begin(), bytes.end(), par->extradata);
      par->extradata_size = static_cast<int>(bytes.size());
    }
  }
  ~Parameters() { avcodec_parameters_free(&par); }
  AVCodecParameters* par = nullptr;
  std::vector<uint8_t> bytes;
};

bool Afresh(const Parameters& p, std::vector<uint8_t> data, bool key = true) {
  AVPacket* pkt = av_packet_alloc();
  av_new_packet(pkt, static_cast<int>(data.size()));
  std::copy(data.begin(), data.end(), pkt->data);
  if (key) pkt->flags |= AV_PKT_FLAG_KEY;
  const bool afresh = vorel::StartsAfresh(p.par, pkt);
  av_packet_free(&pkt);
  return afresh;
}

TEST(SpliceTest, OnlyARefreshStartsAfresh) {
  // avcC with 4-byte lengths; hvcC (23 bytes, 4-byte lengths).
  const Parameters avc(AV_CODEC_ID_H264, {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0});
  std::vector<uint8_t> hvcc(23, 0);
  hvcc[0] = 1;
  // The low two bits of this byte hold the length size less one, so 3 means 4-byte lengths.
  hvcc[21] = 3;
  const Parameters hevc(AV_CODEC_ID_HEVC, hvcc);
  const Parameters annexb(AV_CODEC_ID_H264);
  const Parameters mjpeg(AV_CODEC_ID_MJPEG);
  const Parameters mpeg2(AV_CODEC_ID_MPEG2VIDEO);
  struct Case {
    const char* name;
    // A reference, because a copied Parameters would hold the same raw pointer and both
    // destructors would free it.
    const Parameters& par;
    std::vector<uint8_t> data;
    bool key;
    bool afresh;
  };
  // H.264 keeps the unit type in the low five bits: 0x65 gives 5, an IDR slice, and 0x41 gives 1,
  // a non-IDR slice. HEVC keeps it one bit higher, hence 19 << 1. Broken lengths give false even
  // when an IDR header follows: a length of 9 with 2 bytes left is not read on. A CRA gives false
  // because pictures after it may refer to ones before it.
  const std::vector<Case> cases = {
      {"IDR", avc, {0, 0, 0, 2, 0x65, 0x88}, true, true},
      {"SEI then IDR", avc, {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 2, 0x65, 0x88}, true, true},
      {"SEI then non-IDR slice", avc, {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 2, 0x41, 0x9a}, true, false},
      {"IDR not marked key", avc, {0, 0, 0, 2, 0x65, 0x88}, false, false},
      {"length past the end", avc, {0, 0, 0, 9, 0x65, 0x88}, true, false},
      {"zero length", avc, {0, 0, 0, 0, 0, 0, 0, 2, 0x65, 0x88}, true, false},
      {"no picture unit", avc, {0, 0, 0, 2, 0x06, 0x05}, true, false},
      {"truncated length", avc, {0, 0}, true, false},
      {"start codes, IDR", annexb, {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x65, 0x88}, true, true},
      {"start codes, non-IDR", annexb, {0, 0, 1, 0x41, 0x9a}, true, false},
      {"start code at the very end", annexb, {0x12, 0, 0, 1}, true, false},
      {"HEVC IDR_W_RADL", hevc, {0, 0, 0, 2, 19 << 1, 1}, true, true},
      {"HEVC IDR_N_LP after a parameter set", hevc, {0, 0, 0, 2, 32 << 1, 1, 0, 0, 0, 2, 20 << 1, 1}, true, true},
      {"HEVC CRA", hevc, {0, 0, 0, 2, 21 << 1, 1}, true, false},
      {"intra-only codec", mjpeg, {0xff, 0xd8}, true, true},
      {"codec with references", mpeg2, {0, 0, 1, 0xb3}, true, false},
      {"empty packet", avc, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Afresh(c.par, c.data, c.key), c.afresh);
  }
}

TEST(SpliceTest, StreamsShareADecoderOnlyWhenSetUpAlike) {
  const Parameters a(AV_CODEC_ID_H264, {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0});
  const AVRational tb{1, 12800};
  EXPECT_TRUE(vorel::SameDecoding(a.par, tb, a.par, tb));
  // One byte of extradata differs, 0x20 for 0x1f, and that is enough to keep the streams apart.
  const Parameters other_extradata(AV_CODEC_ID_H264, {1, 0x64, 0, 0x20, 0xff, 0xe1, 0});
  EXPECT_FALSE(vorel::SameDecoding(a.par, tb, other_extradata.par, tb));
  EXPECT_FALSE(vorel::SameDecoding(a.par, tb, a.par, AVRational{1, 90000}));
  Parameters smaller(AV_CODEC_ID_H264, {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0});
  smaller.par->width = 128;
  EXPECT_FALSE(vorel::SameDecoding(a.par, tb, smaller.par, tb));
  // Same extradata and size as the first, so the codec id alone has to make the difference.
  const Parameters hevc(AV_CODEC_ID_HEVC, {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0});
  EXPECT_FALSE(vorel::SameDecoding(a.par, tb, hevc.par, tb));
}

}  // namespace
