// The inner loops of the renderer: whole rows of one pixel kind to output
// pixels. Each has a plain version and, on x86 processors that have them,
// SSE2/SSSE3 versions picked at run time; both give the same bytes.
#pragma once

#include <cstdint>

namespace grafio {

// Where each output byte comes from for 32-bit pixels whose channels are
// whole bytes: `from[i]` is the input byte (0-3) of output byte i, or -1
// for none; `fill` is ORed into every output pixel (opaque alpha when the
// pixel has no alpha byte); `alphaByte` is the input byte holding alpha, or
// -1.
struct ByteShuffle {
    int8_t from[4] = {-1, -1, -1, -1};
    uint32_t fill = 0;  // four output bytes as stored (see PackPixel)
    int alphaByte = -1;
};

// 24-bit BGR to output pixels (RGBA, or BGRA when `bgra`), opaque.
void DibRowBgr(const uint8_t* in, uint8_t* out, uint32_t width, bool bgra);

// 8-bit indices through a 256-entry table of output pixels.
void DibRowIndices(const uint8_t* in, uint8_t* out, uint32_t width, const uint32_t* palette);

// 32-bit pixels of whole-byte channels; returns the OR of their alpha
// bytes (0 without one).
uint32_t DibRowBytes32(const uint8_t* in, uint8_t* out, uint32_t width, const ByteShuffle& shuffle);

// `count` copies of one output pixel.
void DibRowFill(uint8_t* out, uint32_t count, uint32_t pixel);

// Whether the vector versions run (the processor has them, and the plain
// ones were not asked for); and a switch for the tests, which run both.
bool DibVectorKernels();
void DibUsePlainKernels(bool plain);

}  // namespace grafio
