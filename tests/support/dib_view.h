// Reads a packed DIB (as a block, or inside a BMP file) for comparisons:
// header, colour table and pixels by top-down row, as indices or colours.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "grafio/grafio.h"
#include "tests/support/test_support.h"

namespace grafio::test::pcx {

using Rgb = std::array<uint8_t, 3>;

struct DibView {
    GRAFIO_BITMAPINFOHEADER header{};
    uint32_t entries = 0;  // colour-table entries the block carries
    uint32_t stride = 0;
    Bytes table;           // entries x 4 bytes: blue, green, red, reserved
    Bytes pixels;          // bottom-up rows of stride bytes

    // The row that is `y`-th from the top of the picture.
    const uint8_t* Row(uint32_t y) const {
        return pixels.data() + static_cast<size_t>(header.biHeight - 1 - static_cast<int32_t>(y)) * stride;
    }

    // The colour index at (x, y) for 1, 4 and 8 bits per pixel.
    uint32_t Index(uint32_t x, uint32_t y) const {
        const uint8_t* row = Row(y);
        switch (header.biBitCount) {
            case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
            case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
            default: return row[x];
        }
    }

    Rgb TableColour(uint32_t index) const {
        if (index >= entries) return {0, 0, 0};
        return {table[4 * index + 2], table[4 * index + 1], table[4 * index]};
    }

    // The colour at (x, y): through the table, or the pixel's own bytes.
    Rgb Colour(uint32_t x, uint32_t y) const {
        if (header.biBitCount <= 8) return TableColour(Index(x, y));
        const uint8_t* pixel = Row(y) + x * (header.biBitCount / 8u);
        return {pixel[2], pixel[1], pixel[0]};
    }

    // The fourth byte of a 32-bit pixel.
    uint8_t Fourth(uint32_t x, uint32_t y) const { return Row(y)[x * 4 + 3]; }
};

// Parses a block as the readers build it: header, E entries, then the rows.
// False, with `problem` set, when the parts do not fit the block exactly.
inline bool ParseDib(const Bytes& block, DibView& view, std::string& problem) {
    if (block.size() < sizeof view.header) {
        problem = "shorter than a header";
        return false;
    }
    std::memcpy(&view.header, block.data(), sizeof view.header);
    const auto& h = view.header;
    if (h.biSize != 40 || h.biWidth < 1 || h.biHeight < 1 || h.biPlanes != 1 || h.biCompression != 0) {
        problem = "not a plain bottom-up header";
        return false;
    }
    if (h.biClrUsed != 0)
        view.entries = h.biClrUsed;
    else
        view.entries = h.biBitCount <= 8 ? 1u << h.biBitCount : 0;
    view.stride = (static_cast<uint32_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    const uint64_t pixelBytes = uint64_t{view.stride} * static_cast<uint32_t>(h.biHeight);
    const uint64_t tableEnd = 40 + 4ull * view.entries;
    if (h.biSizeImage != pixelBytes) {
        problem = "biSizeImage is not stride x height";
        return false;
    }
    if (tableEnd + pixelBytes != block.size()) {
        problem = "block size " + std::to_string(block.size()) + " is not header, table and rows";
        return false;
    }
    view.table.assign(block.begin() + 40, block.begin() + static_cast<long>(tableEnd));
    view.pixels.assign(block.begin() + static_cast<long>(tableEnd), block.end());
    return true;
}

// Takes (and frees) a reader's block and parses it; fails the test when
// there is no block or it does not parse.
inline bool TakeDib(GRAFIO_HGLOBAL block, DibView& view) {
    if (block == 0) {
        ADD_FAILURE() << "no block";
        return false;
    }
    std::string problem;
    if (!ParseDib(TakeBlock(block), view, problem)) {
        ADD_FAILURE() << problem;
        return false;
    }
    return true;
}

}  // namespace grafio::test::pcx
