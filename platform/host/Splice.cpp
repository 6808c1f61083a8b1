/*
 * Decides whether one picture decoder can run on from one stream into another. SameDecoding
 * compares the two streams' parameters, and StartsAfresh examines a packet: its key flag first,
 * then, for H.264 and HEVC, the type of its first picture NAL unit. Data that cannot be parsed
 * counts as not starting afresh.
 */
#include "platform/host/Splice.h"

#include <cstdint>
#include <cstring>

namespace vorel {
namespace {

// NAL unit types that start decoding afresh, and the first byte's type bits.
bool IsRefresh(AVCodecID codec, uint8_t header, bool* is_picture) {
  if (codec == AV_CODEC_ID_H264) {
    // The type is in the low five bits: 0x65 gives 5, an IDR slice.
    const int type = header & 0x1f;
    *is_picture = type >= 1 && type <= 5;
    return type == 5;
  }
  // HEVC keeps the type in bits 1 to 6: 0x26 gives 19, a refresh, while 0x2A gives 21, a clean
  // random access picture, which is a picture but no refresh.
  const int type = (header >> 1) & 0x3f;
  *is_picture = type <= 21;
  return type == 19 || type == 20;  // IDR_W_RADL, IDR_N_LP
}

// The length-prefix size of avcC/hvcC extradata, or 0 for Annex B streams
// (start codes).
int LengthSize(const AVCodecParameters* par) {
  const uint8_t* x = par->extradata;
  const int n = par->extradata_size;
  if (par->codec_id == AV_CODEC_ID_H264) return n >= 7 && x[0] == 1 ? (x[4] & 3) + 1 : 0;
  // An Annex B start code begins 00 00 01 or 00 00 00 01, so other leading bytes mean hvcC. The
  // low two bits of byte 21 hold the length size less one.
  return n >= 23 && (x[0] == 1 || x[1] != 0 || x[2] > 1) ? (x[21] & 3) + 1 : 0;
}

// Decides by the packet's first picture NAL unit.
bool FirstPictureRefreshes(const AVCodecParameters* par, const uint8_t* data, int size) {
  const int length_size = LengthSize(par);
  int pos = 0;
  bool is_picture = false;
  if (length_size > 0) {
    // Strictly less, so that at least one byte, the NAL header, follows the length.
    while (pos + length_size < size) {
      uint32_t length = 0;
      // Big-endian: the bytes 00 00 01 2C give 300.
      for (int i = 0; i < length_size; ++i) length = (length << 8) | data[pos + i];
      pos += length_size;
      if (length == 0 || length > static_cast<uint32_t>(size - pos)) return false;
      const bool refresh = IsRefresh(par->codec_id, data[pos], &is_picture);
      // Parameter sets and other units before the picture are stepped over.
      if (is_picture) return refresh;
      pos += static_cast<int>(length);
    }
    return false;
  }
  // A four-byte start code is matched at its last three bytes.
  while (pos + 3 < size) {
    if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) {
      const bool refresh = IsRefresh(par->codec_id, data[pos + 3], &is_picture);
      if (is_picture) return refresh;
      pos += 3;
    } else {
      ++pos;
    }
  }
  return false;
}

}  // namespace

bool SameDecoding(const AVCodecParameters* a, AVRational time_base_a, const AVCodecParameters* b,
                  AVRational time_base_b) {
  return a->codec_type == AVMEDIA_TYPE_VIDEO && a->codec_type == b->codec_type && a->codec_id == b->codec_id &&
         a->codec_tag == b->codec_tag && a->format == b->format && a->width == b->width &&
         a->height == b->height && a->profile == b->profile && a->level == b->level &&
         a->field_order == b->field_order && a->bits_per_coded_sample == b->bits_per_coded_sample &&
         a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0) &&
         av_cmp_q(time_base_a, time_base_b) == 0;
}

bool StartsAfresh(const AVCodecParameters* par, const AVPacket* packet) {
  if (!packet || packet->size <= 0 || !(packet->flags & AV_PKT_FLAG_KEY)) return false;
  if (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)
    return FirstPictureRefreshes(par, packet->data, packet->size);
  const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
  return desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
}

}  // namespace vorel
