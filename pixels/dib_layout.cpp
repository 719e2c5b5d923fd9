#include "pixels/dib_layout.h"

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "grafio/grafio.h"
#include "platform/little_endian.h"

namespace grafio {

namespace {

// Header sizes and their kinds. 40, 52 and 56 are read as Windows headers:
// an OS/2 2.x header cut to 40 bytes is the same bytes as a Windows 3
// header and only its compression tells it apart (see DibCodingOf).
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kV2Header = 52;  // RGB masks in the header
constexpr uint32_t kV3Header = 56;  // RGBA masks in the header
constexpr uint32_t kV4Header = 108;
constexpr uint32_t kV5Header = 124;
constexpr uint32_t kOs2MinHeader = 16;
constexpr uint32_t kOs2MaxHeader = 64;
constexpr uint32_t kClrUsedEnd = 36;  // a header this long has biClrUsed

// Compression values.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;  // OS/2: Huffman 1D
constexpr uint32_t kJpeg = 4;       // OS/2: RLE24
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitFields = 6;

// A field of the header, or 0 when the header is too short to hold it
// (OS/2 2.x headers may stop after any field).
uint32_t HeaderU32(const uint8_t* dib, uint32_t headerSize, uint32_t offset) {
    return offset + 4 <= headerSize ? ReadLe32(dib + offset) : 0;
}

DibRefusal Refuse(int reason, const char* detail) { return DibRefusal{reason, detail}; }

bool IsWindowsHeader(uint32_t size) {
    return size == kInfoHeader || size == kV2Header || size == kV3Header || size == kV4Header || size == kV5Header;
}

DibChannel ChannelOf(uint32_t mask) {
    DibChannel channel;
    if (mask == 0) return channel;
    channel.mask = mask;
    while (((mask >> channel.shift) & 1u) == 0) ++channel.shift;
    while (channel.shift + channel.bits < 32 && ((mask >> (channel.shift + channel.bits)) & 1u) != 0) ++channel.bits;
    return channel;
}

// One run of set bits: the value above the run is 0.
bool IsContiguous(const DibChannel& channel) {
    if (channel.mask == 0) return true;
    const uint64_t run = (uint64_t{1} << channel.bits) - 1;
    return (static_cast<uint64_t>(channel.mask) >> channel.shift) == run;
}

// What the compression field means with this header and bit count.
DibRefusal DibCodingOf(DibLayout& layout) {
    const uint32_t bits = layout.bitCount;
    switch (layout.compression) {
        case kRgb:
            if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
                layout.coding = DibCoding::PaletteRows;
            } else if (bits == 16 || bits == 24 || bits == 32 || bits == 64) {
                layout.coding = DibCoding::DirectRows;
            } else {
                return Refuse(GRAFIO_ERROR_UNSUPPORTED, "a bit count other than 1, 2, 4, 8, 16, 24, 32 or 64");
            }
            return {};
        case kRle8:
            if (bits != 8) return Refuse(GRAFIO_ERROR_CORRUPT, "BI_RLE8 with a bit count other than 8");
            layout.coding = DibCoding::Rle8;
            return {};
        case kRle4:
            if (bits != 4) return Refuse(GRAFIO_ERROR_CORRUPT, "BI_RLE4 with a bit count other than 4");
            layout.coding = DibCoding::Rle4;
            return {};
        case kBitFields:
            // Huffman 1D in OS/2 2.x; bit fields have no 1-bit form, so a 1-bit
            // image under a 40-byte header is an OS/2 one cut short too.
            if (layout.os2 || bits == 1) {
                if (bits != 1) return Refuse(GRAFIO_ERROR_CORRUPT, "Huffman 1D with a bit count other than 1");
                layout.coding = DibCoding::Huffman1d;
                return {};
            }
            [[fallthrough]];
        case kAlphaBitFields:
            if (layout.os2) break;
            if (bits != 16 && bits != 32)
                return Refuse(GRAFIO_ERROR_CORRUPT, "bit fields with a bit count other than 16 or 32");
            layout.coding = DibCoding::DirectRows;
            return {};
        case kJpeg:
            // RLE24 in OS/2 2.x; an embedded JPEG has a bit count of 0.
            if (layout.os2 || bits == 24) {
                if (bits != 24) return Refuse(GRAFIO_ERROR_CORRUPT, "RLE24 with a bit count other than 24");
                layout.coding = DibCoding::Rle24;
                return {};
            }
            layout.coding = DibCoding::Embedded;
            return Refuse(GRAFIO_ERROR_UNSUPPORTED, "embedded JPEG data (BI_JPEG)");
        case kPng:
            if (layout.os2) break;
            layout.coding = DibCoding::Embedded;
            return Refuse(GRAFIO_ERROR_UNSUPPORTED, "embedded PNG data (BI_PNG)");
        default: break;
    }
    if (layout.compression >= 11 && layout.compression <= 13 && !layout.os2)
        return Refuse(GRAFIO_ERROR_UNSUPPORTED, "CMYK bits (BI_CMYK, BI_CMYKRLE8, BI_CMYKRLE4)");
    return Refuse(GRAFIO_ERROR_UNSUPPORTED, "an unknown compression");
}

// The bit fields of direct rows: masks from the header or after it, or the
// defaults of BI_RGB. Sets `maskBytes` to the bytes of masks that follow
// the header.
DibRefusal DibReadMasks(const uint8_t* dib, size_t size, DibLayout& layout, uint32_t& maskBytes) {
    maskBytes = 0;
    if (layout.coding != DibCoding::DirectRows || layout.bitCount == 24 || layout.bitCount == 64) return {};
    uint32_t masks[4] = {0, 0, 0, 0};
    if (layout.compression == kRgb) {
        // BI_RGB ignores any masks in a V4 or V5 header, and a 32-bit
        // image's fourth byte is not alpha.
        if (layout.bitCount == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000;
            masks[1] = 0x00FF00;
            masks[2] = 0x0000FF;
        }
    } else {
        // Masks the header has room for are in it; the rest follow it.
        const uint32_t count = layout.compression == kAlphaBitFields ? 4 : 3;
        const uint32_t inHeader = layout.headerSize >= kV3Header ? 4 : layout.headerSize >= kV2Header ? 3 : 0;
        const uint32_t after = count > inHeader ? count - inHeader : 0;
        maskBytes = 4 * after;
        if (static_cast<uint64_t>(layout.headerSize) + maskBytes > size)
            return Refuse(GRAFIO_ERROR_TRUNCATED, "the bit-field masks run past the end of the DIB");
        for (uint32_t i = 0; i < 4; ++i) {
            if (i < inHeader) {
                masks[i] = ReadLe32(dib + kInfoHeader + 4 * static_cast<size_t>(i));
            } else if (i < count) {
                masks[i] = ReadLe32(dib + layout.headerSize + 4 * static_cast<size_t>(i - inHeader));
            }
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        layout.channels[i] = ChannelOf(masks[i]);
        if (!IsContiguous(layout.channels[i]))
            return Refuse(GRAFIO_ERROR_UNSUPPORTED, "a bit-field mask that is not one run of bits");
    }
    return {};
}

// Bytes that uncompressed rows need: every row's stride but the last, and
// the last row's pixels. False when that is more than `available`.
bool RowsFit(const DibLayout& layout, size_t available) {
    const uint64_t rowBytes = (static_cast<uint64_t>(layout.width) * layout.bitCount + 7) / 8;
    if (rowBytes > available) return false;
    const uint64_t below = layout.height - 1;
    return below == 0 || layout.stride <= (available - rowBytes) / below;
}

}  // namespace

DibRefusal DibReadLayout(const uint8_t* dib, size_t size, size_t bitsOffset, DibLayout& layout) {
    layout = DibLayout{};
    if (dib == nullptr) return Refuse(GRAFIO_ERROR_ARGUMENT, "no DIB");
    if (size < 4) return Refuse(GRAFIO_ERROR_TRUNCATED, "shorter than any DIB header");
    const uint32_t headerSize = ReadLe32(dib);
    layout.headerSize = headerSize;
    const bool os2v2 = headerSize >= kOs2MinHeader && headerSize <= kOs2MaxHeader && !IsWindowsHeader(headerSize);
    if (headerSize != kCoreHeader && !os2v2 && !IsWindowsHeader(headerSize))
        return Refuse(GRAFIO_ERROR_UNSUPPORTED, "a header size that no DIB kind has");
    if (headerSize > size) return Refuse(GRAFIO_ERROR_TRUNCATED, "the header runs past the end of the DIB");

    int64_t width = 0;
    int64_t height = 0;
    uint32_t planes = 0;
    uint32_t clrUsed = 0;
    if (headerSize == kCoreHeader) {
        width = ReadLe16(dib + 4);
        height = ReadLe16(dib + 6);
        planes = ReadLe16(dib + 8);
        layout.bitCount = ReadLe16(dib + 10);
        layout.entrySize = 3;
        layout.os2 = true;
    } else {
        width = static_cast<int32_t>(ReadLe32(dib + 4));
        height = static_cast<int32_t>(ReadLe32(dib + 8));
        planes = ReadLe16(dib + 12);
        layout.bitCount = ReadLe16(dib + 14);
        layout.compression = HeaderU32(dib, headerSize, 16);
        clrUsed = HeaderU32(dib, headerSize, 32);
        layout.os2 = os2v2;
    }
    if (height < 0) {
        layout.topDown = true;
        height = -height;
    }
    if (width < 0) return Refuse(GRAFIO_ERROR_CORRUPT, "a negative width");
    layout.width = static_cast<uint32_t>(width);
    layout.height = static_cast<uint32_t>(height);
    if (width == 0 || height == 0) return Refuse(GRAFIO_ERROR_NO_IMAGE, "no pixels (a width or height of 0)");
    if (planes != 1) return Refuse(GRAFIO_ERROR_CORRUPT, "a plane count other than 1");

    DibRefusal refusal = DibCodingOf(layout);
    const bool embedded = layout.coding == DibCoding::Embedded;
    if (refusal.reason != 0 && !embedded) return refusal;
    const bool runs = layout.coding == DibCoding::Rle8 || layout.coding == DibCoding::Rle4 ||
                      layout.coding == DibCoding::Rle24 || layout.coding == DibCoding::Huffman1d;
    // Bottom-up only: the run codes move up the picture.
    if (runs && layout.topDown) return Refuse(GRAFIO_ERROR_CORRUPT, "compressed bits stored top-down");

    uint32_t maskBytes = 0;
    if (refusal.reason == 0) {
        refusal = DibReadMasks(dib, size, layout, maskBytes);
        if (refusal.reason != 0) return refusal;
    }

    // The colour table: as many entries as biClrUsed says, or the full
    // table of the bit count; a larger table than the bit count can index
    // is kept whole, since the bits come after it.
    layout.tableOffset = headerSize + maskBytes;
    uint64_t entries = clrUsed;
    if (entries == 0 && layout.bitCount <= 8) entries = uint64_t{1} << layout.bitCount;
    const bool countGiven = headerSize >= kClrUsedEnd;
    const uint64_t tableEnd = layout.tableOffset + entries * layout.entrySize;

    if (bitsOffset != 0) {
        // Where the file says: the table is what lies before it.
        if (bitsOffset < layout.tableOffset) return Refuse(GRAFIO_ERROR_CORRUPT, "bits that start inside the header");
        if (bitsOffset > size) return Refuse(GRAFIO_ERROR_TRUNCATED, "bits that start past the end of the DIB");
        const uint64_t room = (bitsOffset - layout.tableOffset) / layout.entrySize;
        if (entries > room) entries = room;
        layout.bitsOffset = bitsOffset;
    } else if (tableEnd <= size) {
        layout.bitsOffset = static_cast<size_t>(tableEnd);
    } else if (countGiven || layout.coding != DibCoding::PaletteRows) {
        return Refuse(GRAFIO_ERROR_TRUNCATED, "the colour table runs past the end of the DIB");
    }
    layout.tableEntries = static_cast<uint32_t>(entries);
    if (embedded) return refusal;

    if (layout.coding == DibCoding::PaletteRows || layout.coding == DibCoding::DirectRows) {
        layout.stride = static_cast<size_t>((static_cast<uint64_t>(layout.width) * layout.bitCount + 31) / 32 * 4);
        if (layout.bitsOffset == 0 || !RowsFit(layout, size - layout.bitsOffset)) {
            // A header without a colour count (a core or short OS/2 header)
            // may have fewer entries than its bit count: the table is then
            // what lies between the header and rows that end the DIB.
            bool found = false;
            if (bitsOffset == 0 && !countGiven && layout.coding == DibCoding::PaletteRows) {
                const uint64_t full = static_cast<uint64_t>(layout.stride) * layout.height;
                const uint64_t lastPadding =
                    layout.stride - (static_cast<uint64_t>(layout.width) * layout.bitCount + 7) / 8;
                for (const uint64_t rows : {full, full - lastPadding}) {
                    if (rows + layout.tableOffset > size) continue;
                    const uint64_t tableBytes = size - rows - layout.tableOffset;
                    if (tableBytes >= entries * layout.entrySize || tableBytes % layout.entrySize != 0) continue;
                    layout.tableEntries = static_cast<uint32_t>(tableBytes / layout.entrySize);
                    layout.bitsOffset = static_cast<size_t>(layout.tableOffset + tableBytes);
                    found = true;
                    break;
                }
            }
            if (!found) return Refuse(GRAFIO_ERROR_TRUNCATED, "the rows run past the end of the DIB");
        }
    }
    layout.bitsSize = size - layout.bitsOffset;
    if (DibRgbaSize(layout) == 0) return Refuse(GRAFIO_ERROR_TOO_LARGE, "more RGBA bytes than size_t can count");
    return {};
}

size_t DibRgbaSize(const DibLayout& layout) {
    const uint64_t pixels = static_cast<uint64_t>(layout.width) * layout.height;
    if (pixels == 0 || pixels > std::numeric_limits<size_t>::max() / 4 || pixels > UINT64_MAX / 4) return 0;
    return static_cast<size_t>(pixels * 4);
}

}  // namespace grafio
