#include "tests/support/block_invariants.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/kernel_testing.h"
#include "tests/support/dib_view.h"

namespace grafio::test {
namespace {

// Padding is scanned only in pixel areas up to this size, so that a huge,
// mostly untouched zero-filled block is never paged in by the check.
constexpr uint64_t kPaddingScanLimit = 4u << 20;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(DibLe16(p)); }

// Collects the first broken rule as readable text.
class Problem {
public:
    template <typename T>
    Problem& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    std::string str() const { return text_.str(); }

private:
    std::ostringstream text_;
};

// Entry i of the table as red, green, blue.
bool EntryIs(const DibView& view, uint32_t i, uint8_t red, uint8_t green, uint8_t blue) {
    return view.TableColour(i) == Rgb{red, green, blue};
}

// The bits of every row past the picture are still the block's zeros.
std::string CheckRowTailsZero(const DibView& view) {
    return view.sizeImage > kPaddingScanLimit ? "" : view.RowTailProblem();
}

// ---- GIF ---------------------------------------------------------------

// Where the first image of a GIF stream stands, found by a walk of its own.
struct GifImage {
    uint32_t width = 0, height = 0;
    uint32_t tableEntries = 0;       // entries of the table that applies (local, else global)
    const uint8_t* table = nullptr;  // its red, green, blue triples
    int minimumCodeSize = -1;        // -1 when the file ends first
};

std::string FindGifImage(const uint8_t* file, size_t size, GifImage& image) {
    if (size < 13) return "a block from a file shorter than a GIF header";
    auto upper = [](uint8_t c) { return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    if (upper(file[0]) != 'G' || upper(file[1]) != 'I' || upper(file[2]) != 'F')
        return "a block from a file without the GIF signature";
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    if (!digit(file[3]) || !digit(file[4]) || file[5] < 0x41 || file[5] > 0x7A)
        return "a block from a file with a bad GIF version";
    size_t pos = 13;
    const uint8_t screenFlags = file[10];
    const bool global = (screenFlags & 0x80) != 0;
    const uint32_t globalEntries = 2u << (screenFlags & 7);
    const uint8_t* globalTable = file + pos;
    if (global) {
        if (size - pos < 3 * globalEntries) return "a block though the file ends inside the global colour table";
        pos += 3 * globalEntries;
    }
    for (;;) {
        if (pos >= size) return "a block from a GIF stream without an image";
        const uint8_t introducer = file[pos++];
        if (introducer == 0x21) {
            ++pos;  // label
            for (;;) {
                if (pos >= size) return "a block though the file ends inside an extension";
                const uint8_t length = file[pos++];
                if (length == 0) break;
                pos += length;
            }
            continue;
        }
        if (introducer != 0x2C)
            return (Problem() << "a block though the stream holds byte " << int(introducer)
                              << " where a block introducer is due")
                .str();
        if (size - pos < 9) return "a block though the file ends inside the image descriptor";
        image.width = Le16(file + pos + 4);
        image.height = Le16(file + pos + 6);
        const uint8_t flags = file[pos + 8];
        pos += 9;
        if (flags & 0x80) {
            image.tableEntries = 2u << (flags & 7);
            if (size - pos < 3 * image.tableEntries)
                return "a block though the file ends inside the local colour table";
            image.table = file + pos;
            pos += 3 * image.tableEntries;
        } else if (global) {
            image.tableEntries = globalEntries;
            image.table = globalTable;
        } else {
            return "a block from a GIF without any colour table";
        }
        if (pos < size) image.minimumCodeSize = file[pos];
        return "";
    }
}

std::string CheckGifBlock(const uint8_t* block, size_t size, const uint8_t* file, size_t fileSize) {
    DibView view;
    std::string problem = ViewReaderBlock(block, size, view);
    if (!problem.empty()) return problem;
    uint32_t colours;
    switch (view.bitCount) {
        case 1: colours = 2; break;
        case 4: colours = 16; break;
        case 8: colours = 256; break;
        default: return (Problem() << "GIF block with biBitCount " << view.bitCount).str();
    }
    if (view.clrUsed != colours)
        return (Problem() << "GIF block with " << view.bitCount << " bits but biClrUsed " << view.clrUsed).str();

    GifImage image;
    problem = FindGifImage(file, fileSize, image);
    if (!problem.empty()) return problem;
    if (static_cast<uint32_t>(view.width) != image.width || static_cast<uint32_t>(view.height) != image.height)
        return (Problem() << "block of " << view.width << " x " << view.height << " for an image of " << image.width
                          << " x " << image.height)
            .str();
    const uint32_t expectedColours = image.tableEntries == 2 ? 2 : image.tableEntries <= 16 ? 16 : 256;
    if (colours != expectedColours)
        return (Problem() << colours << " colours for a table of " << image.tableEntries << " entries").str();
    if (image.minimumCodeSize < 2 || image.minimumCodeSize > 9)
        return (Problem() << "a block though the minimum code size is " << image.minimumCodeSize).str();
    for (uint32_t i = 0; i < view.entries; ++i) {
        const bool fromFile = i < image.tableEntries;
        const uint8_t* rgb = image.table + 3 * i;
        if (!(fromFile ? EntryIs(view, i, rgb[0], rgb[1], rgb[2]) : EntryIs(view, i, 0, 0, 0)))
            return (Problem() << "colour entry " << i
                              << (fromFile ? " differs from the file's table" : " is not black"))
                .str();
    }
    return CheckRowTailsZero(view);
}

// ---- PCX ---------------------------------------------------------------

constexpr uint8_t kPcxDefaultPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0x55, 0x55, 0x55}, {0x00, 0xAA, 0x00}, {0x00, 0x00, 0xAA},
    {0xFF, 0xFF, 0x55}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};
constexpr size_t kPcxHeaderSize = 128;
constexpr size_t kPcxTrailingPaletteSize = 769;
constexpr uint8_t kPcxTrailingMarker = 12;

// The DIB bit count of each (bits per pixel, planes) pair that makes a
// picture; 0 for every other pair.
uint16_t PcxBitCount(uint8_t bitsPerPixel, uint8_t planes) {
    struct Layout {
        uint8_t bits, planes;
        uint16_t bitCount;
    };
    constexpr Layout kLayouts[] = {{1, 1, 1}, {4, 1, 4}, {8, 1, 8},  {2, 1, 4},
                                   {1, 2, 4}, {1, 3, 4}, {1, 4, 4}, {8, 3, 24}, {8, 4, 32}};
    for (const Layout& layout : kLayouts)
        if (layout.bits == bitsPerPixel && layout.planes == planes) return layout.bitCount;
    return 0;
}

// The CGA card's colours, and the colour numbers of its three foreground
// palettes (green-red-brown, cyan-magenta-grey, cyan-red-grey), dim.
constexpr uint8_t kCgaColours[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
constexpr uint8_t kCgaPalettes[3][3] = {{2, 4, 6}, {3, 5, 7}, {3, 4, 7}};

// The four colour numbers a 2-bit file's header gives: no palette
// information, PC Paintbrush IV's RGB entry 1, or the control byte's bits.
void CgaColourNumbers(const uint8_t* file, uint8_t numbers[4]) {
    const uint8_t version = file[1];
    const uint8_t* map = file + 16;
    uint32_t palette = 1;
    bool bright = true;
    numbers[0] = 0;
    if (version == 2 || version >= 4) {
        numbers[0] = map[0] >> 4;
        if (version == 5 && Le16(file + 68) == 1) {
            palette = map[4] > map[5] ? 0 : 1;
            bright = map[4] > 200 || map[5] > 200;
        } else {
            palette = map[3] & 0x80 ? 2 : map[3] & 0x40 ? 1 : 0;
            bright = (map[3] & 0x20) != 0;
        }
    }
    for (uint32_t i = 0; i < 3; ++i) numbers[i + 1] = static_cast<uint8_t>(kCgaPalettes[palette][i] + (bright ? 8 : 0));
}

// A 4-colour image (2 bits, or 1 bit in 2 planes) has no pixel above 3,
// padding included.
std::string CheckFourColourPixels(const DibView& view) {
    if (view.sizeImage > kPaddingScanLimit) return "";
    for (uint64_t i = 0; i < view.sizeImage; ++i)
        if ((view.Pixels()[i] & 0xCC) != 0)
            return (Problem() << "pixel byte " << i << " is 0x" << std::hex << int(view.Pixels()[i])
                              << ", a value above 3 in a 4-colour image")
                .str();
    return "";
}

std::string CheckPcxBlock(const uint8_t* block, size_t size, const uint8_t* file, size_t fileSize, bool readsMayFail) {
    DibView view;
    std::string problem = ViewReaderBlock(block, size, view);
    if (!problem.empty()) return problem;
    if (fileSize < kPcxHeaderSize) return "a block from a file shorter than a PCX header";
    if (file[0] != 10) return "a block from a file whose manufacturer byte is not 10";
    const uint8_t version = file[1], bitsPerPixel = file[3], planes = file[65];
    const int32_t width = int32_t(int16_t(Le16(file + 8))) - int16_t(Le16(file + 4)) + 1;
    const int32_t height = int32_t(int16_t(Le16(file + 10))) - int16_t(Le16(file + 6)) + 1;
    const int16_t bytesPerLine = static_cast<int16_t>(Le16(file + 66));
    if (view.width != width || view.height != height || width > INT16_MAX || height > INT16_MAX)
        return (Problem() << "block of " << view.width << " x " << view.height << " for extents giving " << width
                          << " x " << height)
            .str();
    const uint16_t bitCount = PcxBitCount(bitsPerPixel, planes);
    if (bitCount == 0)
        return (Problem() << "a block for " << int(bitsPerPixel) << " bits in " << int(planes) << " planes").str();
    if (view.bitCount != bitCount)
        return (Problem() << "biBitCount " << view.bitCount << " for " << int(bitsPerPixel) << " bits in "
                          << int(planes) << " planes")
            .str();
    if (bytesPerLine <= 0 || bytesPerLine < (int64_t(width) * bitsPerPixel + 7) / 8)
        return (Problem() << "a block though bytesPerLine " << bytesPerLine << " is short of a " << width
                          << "-pixel plane")
            .str();

    // Colour count and source: the trailing block only for 8 bits in one
    // plane of a version-5 file. Whether a file too short to hold it after
    // the header may still offer one is the reader's choice.
    const bool trailing = version == 5 && bitCount == 8 && fileSize >= kPcxTrailingPaletteSize &&
                          file[fileSize - kPcxTrailingPaletteSize] == kPcxTrailingMarker;
    const bool trailingBeyondHeader = trailing && fileSize >= kPcxHeaderSize + kPcxTrailingPaletteSize;
    uint32_t count = bitCount == 1 ? 2 : 16;
    const bool used256 = view.entries == 256;
    if (used256 && !trailing) return "256 colours without a trailing palette";
    if (trailingBeyondHeader && !used256 && !readsMayFail) return "the trailing palette was not used";
    if (used256) count = 256;
    const uint8_t* source = count == 256 ? file + fileSize - kPcxTrailingPaletteSize + 1 : file + 16;

    bool present = false;
    if (version == 2 || version >= 4)
        for (uint32_t i = 0; i < 3 * count; ++i) present = present || source[i] != 0;
    const uint32_t clrUsed = present || count != 256 ? count : 0;
    if (view.clrUsed != clrUsed)
        return (Problem() << "biClrUsed " << view.clrUsed << " where " << clrUsed << " is due").str();
    // A 2-bit image's first four entries are CGA colours instead.
    const bool cga = bitsPerPixel == 2 && planes == 1;
    uint8_t cgaNumbers[4];
    if (cga) CgaColourNumbers(file, cgaNumbers);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rgb = present || count == 256 ? source + 3 * i : kPcxDefaultPalette[i];
        if (cga && i < 4) rgb = kCgaColours[cgaNumbers[i]];
        if (!EntryIs(view, i, rgb[0], rgb[1], rgb[2]))
            return (Problem() << "colour entry " << i << " differs from the "
                              << (cga && i < 4 ? "CGA colours" : present ? "file's palette" : "fallback palette"))
                .str();
    }
    if (bitCount == 24) return CheckRowTailsZero(view);
    if (bitsPerPixel * planes == 2) return CheckFourColourPixels(view);
    return "";
}

// ---- BMP ---------------------------------------------------------------

std::string CheckBmpBlock(const uint8_t* block, size_t size, const uint8_t* file, size_t fileSize) {
    if (fileSize <= kBmpFileHeaderSize || file[0] != 'B' || file[1] != 'M')
        return "a block from a file that is not a bitmap file with a body";
    if (size != fileSize - kBmpFileHeaderSize)
        return (Problem() << "block of " << size << " bytes for a body of " << fileSize - kBmpFileHeaderSize).str();
    if (std::memcmp(block, file + kBmpFileHeaderSize, size) != 0) return "block differs from the file's body";
    return "";
}

}  // namespace

GRAFIO_HGLOBAL ReadImage(ImageFormat format, const char* path) {
    switch (format) {
        case ImageFormat::Gif: return READGIFFILE(path);
        case ImageFormat::Pcx: return READPCXFILE(path);
        case ImageFormat::Bmp: return READBITMAPFILE(path);
    }
    return 0;
}

int FormatCode(ImageFormat format) {
    switch (format) {
        case ImageFormat::Gif: return GRAFIO_FORMAT_GIF;
        case ImageFormat::Pcx: return GRAFIO_FORMAT_PCX;
        case ImageFormat::Bmp: return GRAFIO_FORMAT_BMP;
    }
    return -1;
}

GRAFIO_HGLOBAL ReadImageFromMemory(ImageFormat format, const uint8_t* data, size_t size) {
    return grafio_read_memory(FormatCode(format), data, size);
}

bool LooksLike(ImageFormat format, const uint8_t* data, size_t size) {
    switch (format) {
        case ImageFormat::Gif: return size >= 3 && std::memcmp(data, "GIF", 3) == 0;
        case ImageFormat::Pcx: return size >= 2 && data[0] == 10 && data[1] <= 5;
        case ImageFormat::Bmp: return size >= 2 && data[0] == 'B' && data[1] == 'M';
    }
    return false;
}

std::string CheckBlockContents(ImageFormat format, const uint8_t* block, size_t blockSize, const uint8_t* file,
                               size_t fileSize, const CheckOptions& options) {
    switch (format) {
        case ImageFormat::Gif: return CheckGifBlock(block, blockSize, file, fileSize);
        case ImageFormat::Pcx: return CheckPcxBlock(block, blockSize, file, fileSize, options.readsMayFail);
        case ImageFormat::Bmp: return CheckBmpBlock(block, blockSize, file, fileSize);
    }
    return "unknown format";
}

std::string CheckDamagedAgainstWhole(ImageFormat format, const std::vector<uint8_t>& damaged,
                                     const std::vector<uint8_t>& whole) {
    if (format == ImageFormat::Bmp || damaged.empty()) return "";  // a BMP block is checked against its own file
    if (whole.empty()) return "a damaged copy gave a block where the whole file gave 0";
    DibView part, full;
    if (!ViewReaderBlock(damaged.data(), damaged.size(), part).empty() ||
        !ViewReaderBlock(whole.data(), whole.size(), full).empty())
        return "";  // reported by the block checks
    if (part.width != full.width || part.height != full.height || part.bitCount != full.bitCount)
        return "a damaged copy gave a block of another shape";
    const uint8_t* partPixels = part.Pixels();
    const uint8_t* fullPixels = full.Pixels();
    if (format == ImageFormat::Pcx) {
        // The colour table may differ (a trailing palette cut off); the pixels may not.
        if (std::memcmp(partPixels, fullPixels, part.sizeImage) != 0)
            return "a damaged copy gave other pixels than the whole file";
        return "";
    }
    if (damaged.size() != whole.size() ||
        std::memcmp(damaged.data(), whole.data(), kInfoHeaderSize + 4 * part.entries) != 0)
        return "a damaged copy gave another header or colour table";
    for (int64_t row = 0; row < part.height; ++row) {
        const uint8_t* a = partPixels + row * part.stride;
        const uint8_t* b = fullPixels + row * part.stride;
        if (std::memcmp(a, b, part.stride) == 0) continue;
        for (uint64_t i = 0; i < part.stride; ++i)
            if (a[i] != 0)
                return (Problem() << "stored row " << row << " is neither the whole image's row nor empty").str();
    }
    return "";
}

std::string CheckRefusal(ImageFormat format, const uint8_t* file, size_t fileSize) {
    if (format == ImageFormat::Bmp && fileSize > kBmpFileHeaderSize && file[0] == 'B' && file[1] == 'M')
        return "0 for a bitmap file with a body";
    return "";
}

std::string CheckOnlyResultHeld(GRAFIO_HGLOBAL block) {
    const testing::KernelCounts counts = testing::CurrentKernelCounts();
    const uint32_t expected = block != 0 ? 1 : 0;
    if (counts.liveBlocks != expected)
        return (Problem() << counts.liveBlocks << " blocks allocated after the call; " << expected << " expected")
            .str();
    if (counts.outstandingLocks != 0) return (Problem() << counts.outstandingLocks << " locks outstanding").str();
    if (counts.openFiles != 0) return (Problem() << counts.openFiles << " files left open").str();
    return "";
}

std::string CheckNothingHeld() { return CheckOnlyResultHeld(0); }

std::string CheckAndFreeBlock(ImageFormat format, GRAFIO_HGLOBAL block, const uint8_t* file, size_t fileSize,
                              const CheckOptions& options, std::vector<uint8_t>* copy) {
    if (block == 0) return "";
    std::string problem;
    const size_t size = grafio_block_size(block);
    const auto* bytes = static_cast<const uint8_t*>(grafio_block_lock(block));
    if (bytes == nullptr) {
        problem = "the returned block does not lock";
    } else {
        problem = CheckBlockContents(format, bytes, size, file, fileSize, options);
        if (copy != nullptr) copy->assign(bytes, bytes + std::min(size, options.keepAtMost));
        grafio_block_unlock(block);
        if (problem.empty() && testing::CurrentKernelCounts().outstandingLocks != 0)
            problem = "a lock remains after one lock and one unlock";
    }
    grafio_block_free(block);
    if (problem.empty() && grafio_block_size(block) != 0) problem = "the block survives being freed";
    return problem;
}

namespace {

// Applies every rule to the block `read` returns for `data`.
template <typename Read>
ReadOutcome CheckedCall(ImageFormat format, Read read, const uint8_t* data, size_t size, const CheckOptions& options) {
    ReadOutcome outcome;
    const GRAFIO_HGLOBAL block = read();
    outcome.reason = grafio_last_error();
    outcome.reasonText = grafio_last_error_text();
    outcome.gotBlock = block != 0;
    outcome.blockSize = grafio_block_size(block);
    outcome.problem = CheckOnlyResultHeld(block);
    std::string contents =
        CheckAndFreeBlock(format, block, data, size, options, options.keepBlock ? &outcome.block : nullptr);
    if (outcome.problem.empty()) outcome.problem = contents;
    if (outcome.problem.empty()) outcome.problem = CheckNothingHeld();
    if (outcome.problem.empty() && block == 0 && options.refusalIsAFault)
        outcome.problem = CheckRefusal(format, data, size);
    if (outcome.problem.empty() && (block == 0) != (outcome.reason != GRAFIO_OK))
        outcome.problem = (Problem() << (block == 0 ? "0 with no reason" : "a block with a reason: ")
                                     << (block == 0 ? "" : outcome.reasonText))
                              .str();
    return outcome;
}

}  // namespace

ReadOutcome CheckedRead(ImageFormat format, MemoryFile& input, const uint8_t* data, size_t size,
                        const CheckOptions& options) {
    if (!input.Assign(data, size)) {
        ReadOutcome outcome;
        outcome.problem = "cannot present the input as a file";
        return outcome;
    }
    return CheckedCall(
        format, [&] { return ReadImage(format, input.Path()); }, data, size, options);
}

ReadOutcome CheckedMemoryRead(ImageFormat format, const uint8_t* data, size_t size, const CheckOptions& options) {
    return CheckedCall(
        format, [&] { return ReadImageFromMemory(format, data, size); }, data, size, options);
}

std::string CheckSameOutcome(const ReadOutcome& fromFile, const ReadOutcome& fromMemory) {
    if (fromFile.gotBlock != fromMemory.gotBlock)
        return (Problem() << (fromFile.gotBlock ? "a block from the file, 0 from memory (" : "0 from the file (")
                          << (fromFile.gotBlock ? fromMemory.reasonText : fromFile.reasonText)
                          << (fromFile.gotBlock ? ")" : "), a block from memory"))
            .str();
    if (fromFile.blockSize != fromMemory.blockSize || fromFile.block != fromMemory.block)
        return (Problem() << "the memory block (" << fromMemory.blockSize << " bytes) differs from the file's ("
                          << fromFile.blockSize << " bytes)")
            .str();
    if (fromFile.reason != fromMemory.reason || fromFile.reasonText != fromMemory.reasonText)
        return (Problem() << "the file gives reason " << fromFile.reason << " \"" << fromFile.reasonText
                          << "\", memory " << fromMemory.reason << " \"" << fromMemory.reasonText << "\"")
            .str();
    return "";
}

}  // namespace grafio::test
