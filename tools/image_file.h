// What the command-line host knows about an image file and the block a
// reader made of it. It uses only the library's public interface, as any
// host would.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "grafio/grafio.h"

namespace grafio::cli {

enum class Format { Unknown, Gif, Pcx, Bmp };

const char* FormatName(Format format);  // "GIF", "PCX", "BMP"

// By the file's first bytes, falling back to its extension.
Format DetectFormat(const std::string& path);

// A block a reader returned, held locked and freed on destruction. Its bytes
// are read in place: a block may be gigabytes of zeros that a copy would
// double.
class BlockBytes {
public:
    BlockBytes() = default;
    ~BlockBytes() { Reset(); }
    BlockBytes(const BlockBytes&) = delete;
    BlockBytes& operator=(const BlockBytes&) = delete;
    BlockBytes(BlockBytes&& other) noexcept { *this = std::move(other); }
    BlockBytes& operator=(BlockBytes&& other) noexcept;

    // Takes over `handle` and locks it; empty when it does not lock.
    void Adopt(GRAFIO_HGLOBAL handle);
    void Reset();

    const uint8_t* data() const { return bytes_; }
    const uint8_t& operator[](size_t index) const { return bytes_[index]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    GRAFIO_HGLOBAL handle_ = 0;
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

// The block of one image.
struct LoadedImage {
    Format format = Format::Unknown;
    BlockBytes block;
    // BMP inputs only: the file's own bfOffBits (0 when unknown).
    uint32_t fileBitsOffset = 0;
    uint64_t fileSize = 0;
};

// Reads `path` with the reader for `format`. False when the reader refuses.
bool LoadImage(const std::string& path, Format format, LoadedImage& image);

// Detects the format and reads `path`. False, with `why` set to a one-line
// reason ("cannot open ...", "cannot read ... as a GIF image"), when no image
// could be had.
bool ReadInput(const std::string& path, LoadedImage& image, std::string& why);

// `path` in single quotes, as messages show it.
std::string Quoted(const std::string& path);

// The layout of a packed DIB in a block, checked against the block's size.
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
