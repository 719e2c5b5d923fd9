// Packing a row of colour indices (one a byte) into a 1-bit or 4-bit DIB
// row: eight pixels to a byte with the first in bit 7, or two with the
// first in the high nibble; each index is taken modulo 2 or 16. The plain
// packers serve every processor; SSE2, AVX2 and AVX-512 ones do the same many
// pixels at a time where the processor has them.
#pragma once

#include <cstdint>

namespace grafio {

// Packs `count` pixels from `data` into the bytes at `out`: count is a
// multiple of 8 (bits) or 2 (nibbles), and every output byte is written
// whole.
using GifRowPacker = void (*)(const uint8_t* data, uint32_t count, uint8_t* out);

struct GifPackers {
    GifRowPacker bits;     // 1-bit rows
    GifRowPacker nibbles;  // 4-bit rows
};

// The plain packers, and the fastest this processor runs (chosen once).
const GifPackers& GifPlainPackers();
const GifPackers& GifFastestPackers();

// Every set this build has and this processor runs, the plain set first
// (for tests and benchmarks), with its name.
struct GifNamedPackers {
    const char* name;
    GifPackers packers;
};
uint32_t GifPackerSetsHere(GifNamedPackers* sets, uint32_t capacity);

}  // namespace grafio
