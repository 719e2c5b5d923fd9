// Shared by the renderer's tests: BMP files rendered through the public
// functions, reference PNGs read with libpng, and pictures compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grafio/grafio.h"

namespace grafio::test {

// A DIB for a fixture, written field by field. Header sizes 12 (core:
// 16-bit dimensions, RGB triples) and 16 to 124; fields past the header's
// size are left out, `masks` go into the header where it has room for them
// (52 and up) and after it otherwise.
struct DibRecipe {
    uint32_t headerSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    std::vector<uint32_t> masks;    // red, green, blue[, alpha]
    std::vector<uint32_t> colours;  // 0xRRGGBB, the colour table
    size_t gap = 0;                 // bytes between the table and the bits
    std::vector<uint8_t> bits;
};
std::vector<uint8_t> MakeDib(const DibRecipe& recipe);
// Where MakeDib put the bits.
size_t BitsOffsetOf(const DibRecipe& recipe);

// RGBA, top row first, 4 * width bytes a row.
struct Rgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// What rendering one DIB gave.
struct Rendered {
    int result = -1;  // GRAFIO_OK or the reason
    GRAFIO_DIB_INFO info{};
    Rgba picture;
};

// Describes and renders `size` bytes of DIB with the bits at `bitsOffset`
// (0: after the table), in RGBA order.
Rendered RenderDib(const uint8_t* dib, size_t size, size_t bitsOffset = 0);
// A BMP file's bytes: the DIB after its 14-byte file header, with the bits
// where its bfOffBits puts them (`useFileOffset`) or after the table.
Rendered RenderBmpFile(const std::vector<uint8_t>& file, bool useFileOffset = true);

// A PNG as 8-bit RGBA; empty (width 0) when it cannot be read.
Rgba ReadPng(const std::string& path);

enum class Match { Exact, WithinOne, Differs, SizeDiffers };
const char* MatchName(Match match);

// Compares two pictures: a pixel transparent in both matches whatever its
// colour; otherwise every channel counts.
struct Comparison {
    Match match = Match::Exact;
    int maxDifference = 0;
    size_t differingPixels = 0;
};
Comparison Compare(const Rgba& a, const Rgba& b);

}  // namespace grafio::test
