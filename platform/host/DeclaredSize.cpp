/*
 * Tests the leading bytes against one signature after another and reads the size at that format's
 * fixed offsets, in its byte order. JPEG alone needs a walk, because segments of varying length
 * precede its frame header. The outputs are written only when the result is true.
 */
#include "platform/host/DeclaredSize.h"

#include <cstring>

namespace vorel {
namespace {

uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t Big16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Little16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
int32_t Little32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// The first start-of-frame segment of a JPEG: its height and width.
bool JpegSize(const uint8_t* b, size_t size, int64_t* width, int64_t* height) {
  // Starts past the two-byte start marker, which the caller has checked.
  size_t at = 2;
  while (at + 4 <= size) {
    if (b[at] != 0xFF) return false;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    const size_t length = Big16(b + at + 2);
    if (length < 2) return false;
    // C4, C8 and CC lie in the frame range but carry no picture size.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > size) return false;
      *height = Big16(b + at + 5);
      *width = Big16(b + at + 7);
      return true;
    }
    // The length counts its own two bytes but not the marker's: at 2 with length 16, the next
    // marker is at 20.
    at += 2 + length;
  }
  return false;
}

}  // namespace

bool DeclaredPictureSize(const uint8_t* b, size_t size, int64_t* width, int64_t* height) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 24 && std::memcmp(b, kPng, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
    *width = Big32(b + 16);
    *height = Big32(b + 20);
    return true;
  }
  if (size >= 10 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
    *width = Little16(b + 6);
    *height = Little16(b + 8);
    return true;
  }
  // Shorter BMP headers lay out the size differently, so they are refused.
  if (size >= 26 && b[0] == 'B' && b[1] == 'M' && Little32(b + 14) >= 40) {
    // Widened to 64 bits so that negating -2147483648 cannot overflow.
    const int64_t h = Little32(b + 22);  // negative: stored top row first
    *width = Little32(b + 18);
    *height = h < 0 ? -h : h;
    return true;
  }
  if (size >= 4 && b[0] == 0xFF && b[1] == 0xD8) return JpegSize(b, size, width, height);
  return false;
}

}  // namespace vorel
