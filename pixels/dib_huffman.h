// OS/2 2.x Huffman 1D bits: each row coded as in ITU-T T.4's one-dimensional
// (modified Huffman) scheme, most significant bit first: runs of alternating
// colour starting with white (colour-table index 0), a run of 64 or more as
// a make-up code followed by a terminating code, rows optionally introduced
// by an end-of-line code with fill bits before it. Runs are clipped to their
// row; a code that is not in the tables, or bits that stop short, end the
// picture, and the rows not reached are left transparent.
#pragma once

#include <cstdint>

#include "pixels/dib_layout.h"
#include "pixels/dib_pixels.h"

namespace grafio {

void DibRenderHuffman(const uint8_t* dib, const DibLayout& layout, const DibPalette& palette, const RgbaTarget& target);

// Whether the bits leave some pixel unset.
bool DibHuffmanLeavesGaps(const uint8_t* dib, const DibLayout& layout);

// For tests: the code table of one colour (0 white, 1 black): each code's
// run length, its bits as a string of '0' and '1'. Terminating codes, then
// make-up codes, then the make-up codes both colours share.
struct HuffmanCode {
    uint16_t run;
    const char* bits;
};
const HuffmanCode* DibHuffmanCodes(int colour, uint32_t& count);

}  // namespace grafio
