// The layout of a packed DIB as the renderer needs it: which of the header
// kinds it has, where its colour table and bits are, how its pixels are
// coded. Everything here has been checked against the size of the DIB, so
// the stages after it index the bytes without asking again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grafio {

// How the bits are coded.
enum class DibCoding {
    PaletteRows,  // 1, 2, 4 or 8 bits per pixel, uncompressed
    DirectRows,   // 16, 24, 32 or 64 bits per pixel, uncompressed
    Rle8,
    Rle4,
    Rle24,      // OS/2 2.x
    Huffman1d,  // OS/2 2.x, CCITT modified Huffman
    Embedded,   // BI_JPEG, BI_PNG
};

// One channel of a bit-field pixel: `mask` selects the bits, `shift` is the
// position of its lowest bit, `bits` the count (0 for an absent channel).
struct DibChannel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;
};

// A refused layout: one of the GRAFIO_ERROR_* reasons and a static phrase.
struct DibRefusal {
    int reason = 0;
    const char* detail = "";
};

struct DibLayout {
    // From the header, set first (as far as the header could be read when a
    // later check refuses the DIB).
    uint32_t headerSize = 0;
    uint32_t width = 0;   // 1 and up
    uint32_t height = 0;  // 1 and up, whichever way the rows are stored
    bool topDown = false;
    uint32_t bitCount = 0;
    uint32_t compression = 0;  // as stored; 0 for a core header
    bool os2 = false;          // a 12-byte core or OS/2 2.x header: OS/2 meanings of compression
    DibCoding coding = DibCoding::PaletteRows;

    // The colour table: `tableEntries` entries of `entrySize` (3 or 4)
    // bytes at `tableOffset`, all inside the DIB.
    size_t tableOffset = 0;
    uint32_t tableEntries = 0;
    uint32_t entrySize = 4;

    // Bit fields of 16- and 32-bit direct rows, defaults included; red,
    // green, blue, alpha. Each mask is one run of set bits or 0.
    DibChannel channels[4];

    // The bits: from `bitsOffset` to the end of the DIB, `bitsSize` bytes.
    // For uncompressed rows, `stride` bytes a row, and the last row's
    // pixels (not necessarily its padding) inside `bitsSize`.
    size_t bitsOffset = 0;
    size_t bitsSize = 0;
    size_t stride = 0;
};

// Reads and checks the header of the `size`-byte DIB at `dib`. `bitsOffset`
// is where the bits start, counted from the DIB's first byte, or 0 to take
// them right after the header, masks and colour table, as a packed DIB has
// them. Returns a refusal with reason 0 when the DIB can be rendered.
DibRefusal DibReadLayout(const uint8_t* dib, size_t size, size_t bitsOffset, DibLayout& layout);

// 4 * width * height, or 0 when it does not fit in size_t.
size_t DibRgbaSize(const DibLayout& layout);

}  // namespace grafio
