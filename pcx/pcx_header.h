// PCX header stage: reading and judging the 128-byte header, choosing the
// colour count and the source of the colour table, and setting up the
// result block (header and colour table) for the pixel decoder.
#pragma once

#include <cstdint>

#include "dib/dib_builder.h"
#include "platform/kernel.h"

namespace grafio {

constexpr uint32_t kPcxHeaderSize = 128;
constexpr uint8_t kPcxManufacturer = 10;

// The header fields the reader uses, decoded from the file's little-endian
// bytes. Filled once by PcxReadHeader; the rest of the 128 bytes (encoding,
// resolution, screen size) is never looked at.
struct PcxHeader {
    uint8_t manufacturer;   // 10 in every PCX file
    uint8_t version;        // 0 to 5 in real files; picks the palette rules
    uint8_t bitsPerPixel;   // bits of one pixel within one plane
    int16_t xMin, yMin;     // top-left corner
    int16_t xMax, yMax;     // bottom-right corner, inclusive
    uint8_t colourMap[48];  // 16 triples: red, green, blue
    uint8_t planes;         // colour planes per scan line
    int16_t bytesPerLine;   // bytes of one plane of one scan line
    uint16_t paletteInfo;   // 1 colour or monochrome, 2 grey; read only for the CGA colours
};

// How decoded scan-line bytes become DIB pixels.
enum class PcxPlacement {
    ByteForByte,      // one plane of 1, 4 or 8 bits: the DIB row is the plane
    TwoBitWidened,    // 2 bits in one plane (CGA): each pixel widened to a nibble
    PlanarToNibbles,  // 1 bit in 2, 3 or 4 planes: each pixel's plane bits form a nibble
    TrueColour,       // 8 bits in 3 or 4 planes: red, green, blue(, fourth) bytes
};

// The picture a judged header describes; fixed for the rest of the call.
struct PcxImage {
    // Extents: 1 to 32767 each.
    uint32_t width;
    uint32_t height;
    // Scan-line shape: planes 1 to 4; bytesPerLine at least the bytes one
    // plane of a row needs (planeBytes), at most 32767.
    uint32_t planes;
    uint32_t bytesPerLine;
    uint32_t planeBytes;
    // Layout: bitCount is the DIB's 1, 4, 8, 24 or 32, and fits placement.
    PcxPlacement placement;
    uint16_t bitCount;
};

// Versions 0, 1 and 3 carry no palette information, whatever colourMap holds.
inline bool PcxVersionHasPalette(uint8_t version) { return version == 2 || version >= 4; }

// The colour table to be written, as the file gives it.
struct PcxColourSource {
    uint32_t colourCount;  // 2 or 16 (from the header) or 256 (trailing block)
    uint8_t triples[768];  // colourCount triples: red, green, blue
};

// Reads the header from the start of the file. False, with the reason
// noted, when the file cannot be positioned, is shorter than a header or is
// not a PCX file.
bool PcxReadHeader(HFILE file, PcxHeader& header);

// Decides what the header describes. False, with the reason noted, for
// extents below 1 or beyond 16 bits, for a (bitsPerPixel, planes) pair that
// makes no picture and for a bytesPerLine too small to hold one plane of a
// row.
bool PcxJudgeHeader(const PcxHeader& header, PcxImage& image);

// Colour count and triples: the trailing 256-colour block where a version-5,
// 8-bit, one-plane file has one, else the header's colourMap.
PcxColourSource PcxFindColours(HFILE file, const PcxHeader& header, const PcxImage& image);

// Stage one of the result block: header and colour table, with the fixed
// 16-colour palette or an empty table where the file's palette is absent,
// and for a 2-bit image the CGA colours of pcx/pcx_cga_colours.h in its
// first four entries. False, with nothing held, when the block cannot be
// had or is too large.
bool PcxBeginDib(const PcxHeader& header, const PcxImage& image, const PcxColourSource& colours, DibBuilder& dib);

}  // namespace grafio
