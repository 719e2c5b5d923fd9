// The layout of the packed DIB in a block (header, masks, colour table and
// rows), checked against the block's size, and access to its colours and
// rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/image_input.h"

namespace grafio::cli {

struct DibLayout {
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // rows; positive whichever way they are stored
    bool topDown = false;
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t colourEntries = 0;
    uint32_t entrySize = 4;     // 3 in a 12-byte core header's table
    uint32_t maskBytes = 0;     // bit-field masks after a 40-byte header
    int32_t xPelsPerMeter = 0;  // 0 when the header has none
    int32_t yPelsPerMeter = 0;
    uint64_t stride = 0;
    uint64_t tableOffset = 0;
    uint64_t pixelOffset = 0;  // where the bits start in the block
    uint64_t pixelBytes = 0;   // present in the block: the last row's padding may be missing
    // Empty when the block can be decoded as plain rows; otherwise why not.
    std::string notPlain;
};

// Describes the block. False, with `problem` set, when the header, colour
// table or pixel area does not lie inside the block.
bool DescribeBlock(const LoadedImage& image, DibLayout& layout, std::string& problem);

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// The block's colour table (layout.colourEntries entries, triples or quads).
std::vector<Rgb> ColourTable(const LoadedImage& image, const DibLayout& layout);

// Row `row` of the picture counted from the top, whichever way the block
// stores it: layout.stride bytes. Only for a plain-row layout.
const uint8_t* PictureRow(const LoadedImage& image, const DibLayout& layout, uint64_t row);

}  // namespace grafio::cli
