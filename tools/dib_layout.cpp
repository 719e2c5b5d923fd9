#include "tools/dib_layout.h"

#include <algorithm>
#include <cstring>

#include "tools/little_endian.h"

namespace grafio::cli {
namespace {

constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kOs2MinimumHeaderSize = 16;
constexpr uint32_t kOs2MaximumHeaderSize = 64;
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kV5HeaderSize = 124;
constexpr uint32_t kV2HeaderSize = 52;
constexpr uint32_t kV3HeaderSize = 56;
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5,
                   BI_ALPHABITFIELDS = 6;
// OS/2 2.x headers give compression values 3 and 4 other meanings.
constexpr uint32_t OS2_HUFFMAN1D = 3, OS2_RLE24 = 4;

// Any size from 16 to 64 bytes other than the Windows 40, 52 and 56.
bool IsOs2InfoHeader(uint32_t headerSize) {
    return headerSize >= kOs2MinimumHeaderSize && headerSize <= kOs2MaximumHeaderSize &&
           headerSize != kInfoHeaderSize && headerSize != kV2HeaderSize && headerSize != kV3HeaderSize;
}

}  // namespace

bool DescribeBlock(const LoadedImage& image, DibLayout& layout, std::string& problem) {
    const BlockBytes& block = image.block;
    layout = DibLayout{};
    if (block.size() < 4) {
        problem = "the block is too short for a bitmap header";
        return false;
    }
    layout.headerSize = ReadLe32(block.data());
    if (layout.headerSize == kCoreHeaderSize) {
        if (block.size() < kCoreHeaderSize) {
            problem = "the block ends inside its bitmap header";
            return false;
        }
        layout.width = ReadLe16(&block[4]);
        layout.height = ReadLe16(&block[6]);
        layout.bitCount = ReadLe16(&block[10]);
        layout.entrySize = 3;
        layout.colourEntries = layout.bitCount <= 8 ? 1u << layout.bitCount : 0;
    } else if ((layout.headerSize >= kOs2MinimumHeaderSize && layout.headerSize <= kOs2MaximumHeaderSize) ||
               layout.headerSize == kV4HeaderSize || layout.headerSize == kV5HeaderSize) {
        if (block.size() < layout.headerSize) {
            problem = "the block ends inside its bitmap header";
            return false;
        }
        // OS/2 2.x headers may stop after any field; what is missing is 0.
        uint8_t fields[kInfoHeaderSize] = {};
        std::memcpy(fields, block.data(), std::min<uint32_t>(layout.headerSize, kInfoHeaderSize));
        layout.width = static_cast<int32_t>(ReadLe32(&fields[4]));
        const int32_t height = static_cast<int32_t>(ReadLe32(&fields[8]));
        layout.topDown = height < 0;
        layout.height = height < 0 ? -static_cast<int64_t>(height) : height;
        layout.bitCount = ReadLe16(&fields[14]);
        layout.compression = ReadLe32(&fields[16]);
        layout.xPelsPerMeter = static_cast<int32_t>(ReadLe32(&fields[24]));
        layout.yPelsPerMeter = static_cast<int32_t>(ReadLe32(&fields[28]));
        const uint32_t used = ReadLe32(&fields[32]);
        layout.colourEntries = used != 0 ? used : (layout.bitCount <= 8 ? 1u << layout.bitCount : 0);
        if (layout.headerSize == kInfoHeaderSize &&
            (layout.compression == BI_BITFIELDS || layout.compression == BI_ALPHABITFIELDS))
            layout.maskBytes = layout.compression == BI_BITFIELDS ? 12 : 16;
    } else {
        problem = "unknown bitmap header size " + std::to_string(layout.headerSize);
        return false;
    }

    if (layout.width <= 0 || layout.height < 0) {
        problem = "the header gives no usable width or height";
        return false;
    }
    // A core header's table has no count of its own: it fills the gap up to
    // the bits, at most 2^bitCount entries.
    if (layout.headerSize == kCoreHeaderSize && image.format == Format::Bmp &&
        image.fileBitsOffset >= kBmpFileHeaderSize + kCoreHeaderSize) {
        const uint64_t room = (image.fileBitsOffset - kBmpFileHeaderSize - kCoreHeaderSize) / layout.entrySize;
        if (room < layout.colourEntries) layout.colourEntries = static_cast<uint32_t>(room);
    }
    layout.tableOffset = layout.headerSize + layout.maskBytes;
    const uint64_t tableEnd = layout.tableOffset + static_cast<uint64_t>(layout.colourEntries) * layout.entrySize;
    if (tableEnd > block.size()) {
        problem = "the colour table runs past the end of the block";
        return false;
    }
    layout.pixelOffset = tableEnd;
    // A BMP file's own offset says where its bits start when there is a gap.
    if (image.format == Format::Bmp && image.fileBitsOffset >= kBmpFileHeaderSize + tableEnd &&
        image.fileBitsOffset - kBmpFileHeaderSize <= block.size())
        layout.pixelOffset = image.fileBitsOffset - kBmpFileHeaderSize;

    layout.stride = (static_cast<uint64_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
    const bool os2 = IsOs2InfoHeader(layout.headerSize);
    if (os2 && layout.compression == OS2_HUFFMAN1D) {
        layout.notPlain = "Huffman 1D compressed";
    } else if (os2 && layout.compression == OS2_RLE24) {
        layout.notPlain = "run-length encoded (24-bit)";
    } else {
        switch (layout.compression) {
            case BI_RGB: break;
            case BI_RLE8: layout.notPlain = "run-length encoded (8-bit)"; break;
            case BI_RLE4: layout.notPlain = "run-length encoded (4-bit)"; break;
            case BI_BITFIELDS:
            case BI_ALPHABITFIELDS: layout.notPlain = "bit-field pixels"; break;
            case BI_JPEG: layout.notPlain = "an embedded JPEG"; break;
            case BI_PNG: layout.notPlain = "an embedded PNG"; break;
            default: layout.notPlain = "compression " + std::to_string(layout.compression); break;
        }
    }
    const bool knownDepth = layout.bitCount == 1 || layout.bitCount == 4 || layout.bitCount == 8 ||
                            layout.bitCount == 16 || layout.bitCount == 24 || layout.bitCount == 32;
    if (layout.notPlain.empty() && !knownDepth) layout.notPlain = std::to_string(layout.bitCount) + " bits per pixel";
    if (layout.notPlain.empty()) {
        // The last row needs only its pixels: some writers leave off its
        // padding.
        const uint64_t rows = static_cast<uint64_t>(layout.height);
        const uint64_t lastRow = (static_cast<uint64_t>(layout.width) * layout.bitCount + 7) / 8;
        const uint64_t needed = rows == 0 ? 0 : layout.stride * (rows - 1) + lastRow;
        if (layout.pixelOffset + needed > block.size()) {
            problem = "the pixel rows run past the end of the block";
            return false;
        }
        layout.pixelBytes = std::min<uint64_t>(layout.stride * rows, block.size() - layout.pixelOffset);
    } else {
        layout.pixelBytes = block.size() - layout.pixelOffset;
    }
    return true;
}

std::vector<Rgb> ColourTable(const LoadedImage& image, const DibLayout& layout) {
    std::vector<Rgb> table(layout.colourEntries);
    const uint8_t* entry = image.block.data() + layout.tableOffset;
    for (Rgb& colour : table) {
        colour.blue = entry[0];
        colour.green = entry[1];
        colour.red = entry[2];
        entry += layout.entrySize;
    }
    return table;
}

const uint8_t* PictureRow(const LoadedImage& image, const DibLayout& layout, uint64_t row) {
    const uint64_t stored = layout.topDown ? row : static_cast<uint64_t>(layout.height) - 1 - row;
    return image.block.data() + layout.pixelOffset + stored * layout.stride;
}

}  // namespace grafio::cli
