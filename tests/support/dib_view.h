// The one reading of a packed DIB that every test and test host shares: the
// header's fields, where the colour table and the rows lie, and the pixels
// by their place in the picture. It reads in place, so a block of gigabytes
// is never copied, and it needs nothing but the standard library, so the
// Windows test host uses it as well as the suites and the fuzz checks.
//
// Two ways in: ViewDib takes any DIB a host may be handed, as `grafio
// convert` reads it; ViewReaderBlock takes a GIF or PCX reader's block and
// holds it to the layout those readers write.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace grafio::test {

using Rgb = std::array<uint8_t, 3>;  // red, green, blue

inline uint32_t DibLe16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
inline uint32_t DibLe32(const uint8_t* p) { return DibLe16(p) | DibLe16(p + 2) << 16; }

constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;

struct DibView {
    // The header's fields. A 12-byte core header has only the size, width,
    // height, planes and bit count; an OS/2 header may stop after any field
    // and leaves the rest 0. `height` counts rows whichever way they lie.
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool topDown = false;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;

    // Where the parts lie in the block.
    uint32_t entries = 0;    // colour-table entries
    uint32_t entrySize = 4;  // 3 after a core header
    uint32_t maskBytes = 0;  // bit-field masks after a 40-byte header
    uint64_t stride = 0;
    uint64_t tableOffset = 0;
    uint64_t pixelOffset = 0;
    // Uncompressed rows of 1, 4, 8, 16, 24 or 32 bits, all inside the block
    // (the last may lack its padding): the pixel accessors below apply.
    bool plainRows = false;

    const uint8_t* data = nullptr;
    size_t size = 0;
    std::shared_ptr<const std::vector<uint8_t>> owned;  // set when the view keeps its own copy

    const uint8_t* Table() const { return data + tableOffset; }
    const uint8_t* Pixels() const { return data + pixelOffset; }

    // Entry `index` of the colour table; black past its end.
    Rgb TableColour(uint32_t index) const {
        if (index >= entries) return {0, 0, 0};
        const uint8_t* entry = Table() + static_cast<size_t>(index) * entrySize;
        return {entry[2], entry[1], entry[0]};
    }

    // Row `y` of the picture counted from the top, `stride` bytes.
    const uint8_t* Row(uint64_t y) const {
        const uint64_t stored = topDown ? y : static_cast<uint64_t>(height) - 1 - y;
        return Pixels() + stored * stride;
    }

    // The colour index at (x, y), for 1, 4 and 8 bits per pixel.
    uint32_t Index(uint64_t x, uint64_t y) const {
        const uint64_t bit = x * bitCount;
        return (Row(y)[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
    }

    // The colour at (x, y): through the table up to 8 bits, 5-5-5 scaled
    // to 0..255 at 16, the pixel's own blue, green and red at 24 and 32.
    Rgb Colour(uint64_t x, uint64_t y) const {
        if (bitCount <= 8) return TableColour(Index(x, y));
        const uint8_t* pixel = Row(y) + x * (bitCount / 8);
        if (bitCount == 16) {
            const uint32_t value = DibLe16(pixel);
            Rgb colour;
            for (int channel = 0; channel < 3; ++channel)
                colour[channel] = static_cast<uint8_t>(((value >> (10 - 5 * channel)) & 0x1F) * 255.0 / 31.0 + 0.5);
            return colour;
        }
        return {pixel[2], pixel[1], pixel[0]};
    }

    // The fourth byte of a 32-bit pixel.
    uint8_t Fourth(uint64_t x, uint64_t y) const { return Row(y)[x * 4 + 3]; }

    // The rows as stored, stride x height bytes.
    std::vector<uint8_t> PixelBytes() const {
        return std::vector<uint8_t>(Pixels(), Pixels() + stride * static_cast<uint64_t>(height));
    }

    // Empty when every bit of every row past the picture's width is 0, as
    // the readers leave them; else the first row that is not.
    std::string RowTailProblem() const {
        const uint64_t usedBits = static_cast<uint64_t>(width) * bitCount;
        if (usedBits >= stride * 8) return "";
        const uint64_t firstWholeByte = (usedBits + 7) / 8;
        const uint8_t partialMask = static_cast<uint8_t>(0xFF >> (usedBits % 8));  // the unused low bits
        for (int64_t row = 0; row < height; ++row) {
            const uint8_t* bytes = Pixels() + static_cast<uint64_t>(row) * stride;
            bool clear = usedBits % 8 == 0 || (bytes[usedBits / 8] & partialMask) == 0;
            for (uint64_t i = firstWholeByte; clear && i < stride; ++i) clear = bytes[i] == 0;
            if (!clear) return "stored row " + std::to_string(row) + " has bits set past the picture";
        }
        return "";
    }
};

// Any packed DIB, read as `grafio convert` reads one: a 12-byte core header
// (RGB triples), an OS/2 header of 16 to 64 bytes, a 40-byte, V4 or V5
// header (RGB quads), rows bottom-up or top-down. `bmpBitsOffset` is a BMP
// file's bfOffBits, for a block that is such a file's body (0 otherwise):
// it bounds a core header's table and places the bits where it leaves a gap
// after the table. Empty when the header, table and rows (for plain rows)
// lie inside the block; else why not.
inline std::string ViewDib(const uint8_t* data, size_t size, DibView& view, uint32_t bmpBitsOffset = 0) {
    view = DibView{};
    view.data = data;
    view.size = size;
    if (size < 4) return "the block is too short for a bitmap header";
    view.headerSize = DibLe32(data);
    const uint32_t headerSize = view.headerSize;
    if (headerSize == kCoreHeaderSize) {
        if (size < kCoreHeaderSize) return "the block ends inside its bitmap header";
        view.width = DibLe16(data + 4);
        view.height = DibLe16(data + 6);
        view.planes = static_cast<uint16_t>(DibLe16(data + 8));
        view.bitCount = static_cast<uint16_t>(DibLe16(data + 10));
        view.entrySize = 3;
        view.entries = view.bitCount <= 8 ? 1u << view.bitCount : 0;
    } else if ((headerSize >= 16 && headerSize <= 64) || headerSize == 108 || headerSize == 124) {
        if (size < headerSize) return "the block ends inside its bitmap header";
        uint8_t fields[kInfoHeaderSize] = {};
        std::copy(data, data + std::min(headerSize, kInfoHeaderSize), fields);
        view.width = static_cast<int32_t>(DibLe32(fields + 4));
        const int32_t height = static_cast<int32_t>(DibLe32(fields + 8));
        view.topDown = height < 0;
        view.height = height < 0 ? -static_cast<int64_t>(height) : height;
        view.planes = static_cast<uint16_t>(DibLe16(fields + 12));
        view.bitCount = static_cast<uint16_t>(DibLe16(fields + 14));
        view.compression = DibLe32(fields + 16);
        view.sizeImage = DibLe32(fields + 20);
        view.xPelsPerMeter = static_cast<int32_t>(DibLe32(fields + 24));
        view.yPelsPerMeter = static_cast<int32_t>(DibLe32(fields + 28));
        view.clrUsed = DibLe32(fields + 32);
        view.clrImportant = DibLe32(fields + 36);
        view.entries = view.clrUsed != 0 ? view.clrUsed : (view.bitCount <= 8 ? 1u << view.bitCount : 0);
        // BI_BITFIELDS and BI_ALPHABITFIELDS after a 40-byte header.
        if (headerSize == kInfoHeaderSize && (view.compression == 3 || view.compression == 6))
            view.maskBytes = view.compression == 3 ? 12 : 16;
    } else {
        return "unknown bitmap header size " + std::to_string(headerSize);
    }
    if (view.width <= 0 || view.height < 0) return "the header gives no usable width or height";
    // A core header's table has no count of its own: it fills the gap up to
    // the bits, at most 2^bitCount entries.
    if (headerSize == kCoreHeaderSize && bmpBitsOffset >= kBmpFileHeaderSize + kCoreHeaderSize) {
        const uint64_t room = (bmpBitsOffset - kBmpFileHeaderSize - kCoreHeaderSize) / view.entrySize;
        if (room < view.entries) view.entries = static_cast<uint32_t>(room);
    }
    view.tableOffset = headerSize + view.maskBytes;
    const uint64_t tableEnd = view.tableOffset + static_cast<uint64_t>(view.entries) * view.entrySize;
    if (tableEnd > size) return "the colour table runs past the end of the block";
    view.pixelOffset = tableEnd;
    if (bmpBitsOffset >= kBmpFileHeaderSize + tableEnd && bmpBitsOffset - kBmpFileHeaderSize <= size)
        view.pixelOffset = bmpBitsOffset - kBmpFileHeaderSize;
    view.stride = (static_cast<uint64_t>(view.width) * view.bitCount + 31) / 32 * 4;

    // OS/2 headers other than the Windows sizes give compression 3 and 4
    // other meanings, none of them plain.
    const bool plainDepth = view.bitCount == 1 || view.bitCount == 4 || view.bitCount == 8 || view.bitCount == 16 ||
                            view.bitCount == 24 || view.bitCount == 32;
    if (view.compression != 0 || !plainDepth) return "";
    const uint64_t rows = static_cast<uint64_t>(view.height);
    const uint64_t lastRow = (static_cast<uint64_t>(view.width) * view.bitCount + 7) / 8;
    if (view.pixelOffset + (rows == 0 ? 0 : view.stride * (rows - 1) + lastRow) > size)
        return "the pixel rows run past the end of the block";
    view.plainRows = true;
    return "";
}

// The bfOffBits `grafio convert` writes in the BMP file for a block: a BMP
// input's own (`bmpBitsOffset`) where it lies between the header's end and
// the file's end, else right after the table. `view` is null for a BMP
// body that ViewDib cannot describe, which goes back out as it came.
inline uint32_t BmpFileBitsOffset(const DibView* view, size_t blockSize, uint32_t bmpBitsOffset) {
    const uint64_t fileSize = kBmpFileHeaderSize + static_cast<uint64_t>(blockSize);
    const uint32_t headerSize = view != nullptr ? view->headerSize : 0;
    if (bmpBitsOffset != 0 && bmpBitsOffset >= kBmpFileHeaderSize + headerSize && bmpBitsOffset <= fileSize)
        return bmpBitsOffset;
    return static_cast<uint32_t>(kBmpFileHeaderSize + (view != nullptr ? view->pixelOffset : 0));
}

// A block as the GIF and PCX readers build it: a 40-byte header with one
// plane, no compression, no resolution, biClrImportant equal to biClrUsed,
// at most 256 colour entries with rgbReserved 0, biSizeImage equal to
// stride x height, and nothing but header, table and rows in the block.
// Empty when all holds; else the first rule broken.
inline std::string ViewReaderBlock(const uint8_t* data, size_t size, DibView& view) {
    if (size < kInfoHeaderSize) return "block of " + std::to_string(size) + " bytes is smaller than a header";
    if (DibLe32(data) != kInfoHeaderSize) return "biSize " + std::to_string(DibLe32(data));
    std::string problem = ViewDib(data, size, view);
    if (!problem.empty()) return problem;
    if (view.width < 1 || view.height < 1 || view.topDown)
        return "dimensions " + std::to_string(view.width) + " x " + std::to_string(view.height) +
               (view.topDown ? ", top-down" : "");
    if (view.planes != 1) return "biPlanes " + std::to_string(view.planes);
    if (view.compression != 0) return "biCompression " + std::to_string(view.compression);
    if (view.xPelsPerMeter != 0 || view.yPelsPerMeter != 0)
        return "pels per metre " + std::to_string(view.xPelsPerMeter) + ", " + std::to_string(view.yPelsPerMeter);
    if (view.clrImportant != view.clrUsed)
        return "biClrImportant " + std::to_string(view.clrImportant) + " but biClrUsed " + std::to_string(view.clrUsed);
    if (view.bitCount == 0 || view.bitCount > 32) return "biBitCount " + std::to_string(view.bitCount);
    if (view.entries > 256) return "colour table of " + std::to_string(view.entries) + " entries";
    const uint64_t pixelBytes = view.stride * static_cast<uint64_t>(view.height);
    if (pixelBytes != view.sizeImage)
        return "biSizeImage " + std::to_string(view.sizeImage) + " but stride x height is " + std::to_string(pixelBytes);
    const uint64_t expected = kInfoHeaderSize + 4ull * view.entries + view.sizeImage;
    if (expected != size)
        return "block of " + std::to_string(size) + " bytes; its header calls for " + std::to_string(expected);
    for (uint32_t i = 0; i < view.entries; ++i)
        if (view.Table()[4 * i + 3] != 0) return "rgbReserved of entry " + std::to_string(i) + " is not 0";
    return "";
}

// The same two over a copy that the view keeps.
inline std::string ViewDib(std::vector<uint8_t> bytes, DibView& view, uint32_t bmpBitsOffset = 0) {
    auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::string problem = ViewDib(owned->data(), owned->size(), view, bmpBitsOffset);
    view.owned = std::move(owned);
    return problem;
}
inline std::string ViewReaderBlock(std::vector<uint8_t> bytes, DibView& view) {
    auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::string problem = ViewReaderBlock(owned->data(), owned->size(), view);
    view.owned = std::move(owned);
    return problem;
}

}  // namespace grafio::test
