// READGIFFILE: the first image of a GIF file as a DIB result block, at 1, 4
// or 8 bits per pixel with 2, 16 or 256 colour entries. Extensions are
// skipped unread; nothing after the first image is looked at.
#include "gif/gif_reader.h"

#include <cstring>
#include <mutex>

#include "dib/dib_builder.h"
#include "gif/gif_byte_source.h"
#include "gif/gif_colour_store.h"
#include "gif/gif_raster.h"
#include "gif/lzw_decoder.h"

namespace grafio {

uint8_t GifColourStore[kGifColourStoreSize];

namespace {

constexpr uint32_t kHeaderSize = 13;
constexpr uint32_t kHeaderFlagsOffset = 10;
constexpr uint16_t kDescriptorSize = 9;
constexpr uint32_t kDescriptorWidthOffset = 4;
constexpr uint32_t kDescriptorHeightOffset = 6;
constexpr uint32_t kDescriptorFlagsOffset = 8;

constexpr int16_t kExtensionIntroducer = 0x21;
constexpr int16_t kImageIntroducer = 0x2C;

// Flags of the header (global table) and of the descriptor (local table).
constexpr uint8_t kColourTableFlag = 0x80;
constexpr uint8_t kTableSizeBits = 0x07;  // the table has 2 << these entries
constexpr uint8_t kInterlaceFlag = 0x40;  // descriptor only

constexpr uint8_t kVersionDigitLow = 0x30, kVersionDigitHigh = 0x39;
constexpr uint8_t kVersionLetterLow = 0x41, kVersionLetterHigh = 0x7A;

// One reader at a time: the byte source, raster, decoder and colour store
// are single records.
std::mutex& GifReaderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Closes the byte source on every way out of a call that opened it.
class SourceCloser {
public:
    SourceCloser() = default;
    ~SourceCloser() { GifCloseSource(); }
    SourceCloser(const SourceCloser&) = delete;
    SourceCloser& operator=(const SourceCloser&) = delete;
};

bool HeaderIsGif(const uint8_t* header) {
    return header[0] == 'G' && header[1] == 'I' && header[2] == 'F' &&  //
           header[3] >= kVersionDigitLow && header[3] <= kVersionDigitHigh && header[4] >= kVersionDigitLow &&
           header[4] <= kVersionDigitHigh && header[5] >= kVersionLetterLow && header[5] <= kVersionLetterHigh;
}

uint32_t TableEntries(uint8_t flags) { return 2u << (flags & kTableSizeBits); }

// A colour table of 2 to 256 entries into the store, whose other entries
// are zero. False when the file ends inside it.
bool ReadColourTable(uint32_t entries) {
    std::memset(GifColourStore, 0, sizeof GifColourStore);
    const uint16_t bytes = static_cast<uint16_t>(3 * entries);
    return GifReadBytes(bytes, GifColourStore) == static_cast<int16_t>(bytes);
}

// 2 entries give a 1-bit image, 4 to 16 a 4-bit one, more an 8-bit one.
uint32_t ColourCountFor(uint32_t tableEntries) {
    if (tableEntries <= 2) return 2;
    if (tableEntries <= 16) return 16;
    return 256;
}

// Skips an extension's label and data sub-blocks. A file that ends inside
// them is noticed at the next introducer.
void SkipExtension() {
    GifGetByte();  // the label: every kind is skipped alike
    for (;;) {
        const int16_t length = GifGetByte();
        if (length <= 0) return;
        GifReadBytes(static_cast<uint16_t>(length), nullptr);
    }
}

// The image after its introducer; the table read from the header, if any,
// is in the store with `globalEntries` entries (0 for none).
HGLOBAL ReadImage(uint32_t globalEntries) {
    uint8_t descriptor[kDescriptorSize];
    if (GifReadBytes(kDescriptorSize, descriptor) != kDescriptorSize) return 0;
    const uint32_t width = descriptor[kDescriptorWidthOffset] | (descriptor[kDescriptorWidthOffset + 1] << 8);
    const uint32_t height = descriptor[kDescriptorHeightOffset] | (descriptor[kDescriptorHeightOffset + 1] << 8);
    const uint8_t flags = descriptor[kDescriptorFlagsOffset];

    uint32_t tableEntries = globalEntries;
    if (flags & kColourTableFlag) {
        tableEntries = TableEntries(flags);
        if (!ReadColourTable(tableEntries)) return 0;
    }
    if (tableEntries == 0) return 0;          // no colours at all
    if (width == 0 || height == 0) return 0;  // no pixels, no image

    const uint32_t colourCount = ColourCountFor(tableEntries);
    RasterSetUp(width, height, colourCount, (flags & kInterlaceFlag) != 0);
    const uint16_t bitCount = static_cast<uint16_t>(8 / GifRaster.pixelsPerByte);

    DibBuilder dib;
    if (!dib.Begin(width, height, bitCount, colourCount)) return 0;
    for (uint32_t i = 0; i < colourCount; ++i)
        dib.SetColour(i, GifColourStore[size_t{3} * i], GifColourStore[size_t{3} * i + 1],
                      GifColourStore[size_t{3} * i + 2]);
    uint8_t* const pixels = dib.Finish();
    if (pixels == nullptr || dib.Stride() != GifRaster.bytesPerRow) return 0;

    GifRaster.pixels = pixels;
    const int16_t decoded = LzwDecodeImage(width);
    GifRaster.pixels = nullptr;
    // No code size, or not one whole row: nothing was read that is worth
    // returning. Otherwise rows the data did not reach stay 0.
    if (decoded < 0 || GifRaster.nextRow == 0) return 0;
    return dib.Release();
}

}  // namespace

HGLOBAL ReadGifFile(const char* path) {
    std::lock_guard<std::mutex> oneReader(GifReaderMutex());
    GifRaster.nextRow = 0;
    if (!GifOpenSource(path)) return 0;
    SourceCloser closer;

    uint8_t header[kHeaderSize];
    for (uint32_t i = 0; i < kHeaderSize; ++i) {
        const int16_t byte = GifGetByte();
        if (byte == kGifEndOfFile) return 0;
        header[i] = static_cast<uint8_t>(byte);
    }
    if (!HeaderIsGif(header)) return 0;

    // Colours of an earlier call never show: every entry the file does not
    // supply is zero.
    std::memset(GifColourStore, 0, sizeof GifColourStore);
    uint32_t globalEntries = 0;
    if (header[kHeaderFlagsOffset] & kColourTableFlag) {
        globalEntries = TableEntries(header[kHeaderFlagsOffset]);
        if (!ReadColourTable(globalEntries)) return 0;
    }

    for (;;) {
        const int16_t introducer = GifGetByte();
        if (introducer == kExtensionIntroducer) {
            SkipExtension();
        } else if (introducer == kImageIntroducer) {
            return ReadImage(globalEntries);
        } else {
            return 0;  // the trailer 0x3B (no image), a stray byte, or the end of the file
        }
    }
}

}  // namespace grafio
