// Widening 2-bit pixels to 4 bits: a decoded scan line of a 2-bit image,
// four pixels to a byte, becomes a row of a 4-bit DIB, two pixels to a byte.
// A step of its own, after the run-length decoding, so that the packets of
// 2-bit images go through the same row decoders as every one-plane image.
#pragma once

#include <cstdint>

namespace grafio {

// Writes 2 x `count` bytes to `nibbles`: packed byte i (pixels 4i to 4i + 3,
// most significant bits first) becomes bytes 2i and 2i + 1, each pixel the
// same value in its own nibble, high nibble first.
void PcxWidenTwoBitPixels(const uint8_t* packed, uint32_t count, uint8_t* nibbles);

}  // namespace grafio
