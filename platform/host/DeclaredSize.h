// The picture size a still-image file states in its header, read from its
// first bytes without decoding anything: PNG (and APNG), GIF, BMP and JPEG.
// A decoder refuses a picture larger than it may allocate before it tells
// the size; this names what the file asked for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorel {

// False when the bytes are none of those formats or end before the size.
bool DeclaredPictureSize(const uint8_t* bytes, size_t size, int64_t* width, int64_t* height);

}  // namespace vorel
