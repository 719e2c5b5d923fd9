// Merging planes: a decoded scan line of 1 bit in 2, 3 or 4 planes becomes
// a row of a 4-bit DIB, each pixel's nibble gathering its bit from every
// plane. A step of its own, after the run-length decoding, so that planar
// scan lines go through the same row decoders as one-plane ones.
#pragma once

#include <cstdint>

namespace grafio {

// The scan line's planes start `planeStride` bytes apart at `line`; plane n
// gives bit n of every pixel, eight pixels to a byte, most significant bit
// first. Byte b of each plane (b below `groups`) becomes bytes 4b to 4b + 3
// of `row`, two pixels to a byte, high nibble first; bit n of a pixel is 0
// where the image has fewer than n + 1 planes. `planes` is 2, 3 or 4.
using PcxPlaneMerger = void (*)(const uint8_t* line, uint32_t planeStride, uint32_t planes, uint32_t groups,
                                uint8_t* row);

// The plain merger: a table lookup per plane byte.
void PcxMergePlanesScalar(const uint8_t* line, uint32_t planeStride, uint32_t planes, uint32_t groups, uint8_t* row);

// The merger for the processor at hand (the SSSE3 one of pcx/pcx_simd.h
// where it runs).
PcxPlaneMerger PcxFastestPlaneMerger();

}  // namespace grafio
