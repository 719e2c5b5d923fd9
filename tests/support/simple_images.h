// Short ways to the one GIF and PCX encoder (gif_files.h, pcx_files.h) for
// tests that need a plain readable file of a given shape, not particular
// codes or packets.
#pragma once

#include <cstdint>

#include "tests/support/bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/pcx_files.h"

namespace grafio::test {

// A GIF89a file of one image, LZW-coded without compression (a clear code
// before the code size would grow). `pixels` holds colour indices, top row
// first, each below `tableEntries`.
struct GifLayout {
    uint16_t width, height;
    uint32_t tableEntries;  // 2..256, a power of two
    bool localTable;        // the table follows the image descriptor, not the header
    bool interlaced;
};

inline Bytes EncodeGif(const GifLayout& layout, const Bytes& pixels) {
    gif::GifDescription description;
    description.width = layout.width;
    description.height = layout.height;
    (layout.localTable ? description.localTable : description.globalTable) = gif::Palette(layout.tableEntries);
    description.interlaced = layout.interlaced;
    const Bytes stream = layout.interlaced ? gif::Interlace(pixels, layout.width, layout.height) : pixels;
    gif::EncodeOptions options;
    options.uncompressed = true;
    description.imageData = gif::ImageData(stream, gif::MinimumCodeSizeFor(layout.tableEntries), options);
    return gif::MakeGif(description);
}

// A PCX file whose decoded scan lines are `lines` (height × planes ×
// bytesPerLine bytes, top line first), run-length coded with no run across
// a scan line; with a trailing 256-colour block when `trailingPalette` is
// not empty (its 768 bytes).
struct PcxLayout {
    uint8_t version, bitsPerPixel, planes;
    uint16_t width, height;
    uint16_t bytesPerLine;
};

inline Bytes EncodePcx(const PcxLayout& layout, const Bytes& lines, const Bytes& trailingPalette = {}) {
    pcx::PcxFields fields = pcx::Shape(layout.bitsPerPixel, layout.planes, layout.width, layout.height, layout.bytesPerLine);
    fields.version = layout.version;
    const Bytes map = PatternBytes(48, 48);
    std::copy(map.begin(), map.end(), fields.colourMap.begin());
    pcx::PacketVariation vary;
    vary.lineLength = size_t{layout.planes} * layout.bytesPerLine;
    const Bytes trailer = trailingPalette.empty() ? Bytes{} : ByteWriter().u8(12).raw(trailingPalette).bytes();
    return pcx::PcxFile(fields, pcx::RunLengthEncode(lines, vary), trailer);
}

// A GIF of a few hundred bytes at most that announces width x height (and a
// table of `tableEntries` entries of one grey) and whose LZW data completes
// the first row, in codes that each make a string one pixel longer than the
// last.
inline Bytes EncodeTinyHugeGif(uint16_t width, uint16_t height, uint32_t tableEntries) {
    const uint32_t minimumCodeSize = gif::MinimumCodeSizeFor(tableEntries);
    const uint32_t firstFree = (1u << minimumCodeSize) + 2;
    // k codes after the root give 1 + 2 + ... + (k + 1) pixels.
    uint32_t lastEntry = firstFree - 1;
    for (uint64_t pixels = 1, run = 1; pixels < width && lastEntry + 1 < 4096; pixels += ++run) ++lastEntry;
    std::vector<uint32_t> codes = gif::GrowingStrings(minimumCodeSize, 0, lastEntry);
    codes.push_back((1u << minimumCodeSize) + 1);
    gif::GifDescription description;
    description.width = width;
    description.height = height;
    description.globalTable.assign(tableEntries, gif::Rgb{0x40, 0x40, 0x40});
    description.imageData = ByteWriter().u8(minimumCodeSize).raw(gif::SubBlocks(gif::PackCodes(minimumCodeSize, codes))).bytes();
    description.afterImage = {0x3B};
    return gif::MakeGif(description);
}

}  // namespace grafio::test
