// Helpers for the GIF tests: code streams and files written from a readable
// description, a small LZW encoder, the pixels of a result block, and
// giflib's decode of a file to compare them with.
#pragma once

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace grafio::test::gif {

// ---- Code streams ----------------------------------------------------------

// Codes packed lowest bit first, each with its own width.
class CodeWriter {
public:
    CodeWriter& Put(uint32_t code, uint32_t width) {
        for (uint32_t bit = 0; bit < width; ++bit) {
            if (bitCount_ % 8 == 0) bytes_.push_back(0);
            if ((code >> bit) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (bitCount_ % 8));
            ++bitCount_;
        }
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    uint32_t bitCount_ = 0;
};

// The width every code of `codes` is read with, by the way a decoder's table
// grows: each code but the first after a clear code adds an entry while the
// table has room, and the width steps up once the next entry would need it.
inline Bytes PackCodes(uint32_t minimumCodeSize, const std::vector<uint32_t>& codes) {
    const uint32_t clear = 1u << minimumCodeSize, end = clear + 1, firstFree = clear + 2;
    uint32_t size = minimumCodeSize + 1, nextFree = firstFree;
    bool afterClear = true;  // the stream's first code adds no entry either
    CodeWriter writer;
    for (uint32_t code : codes) {
        writer.Put(code, size);
        if (code == clear) {
            size = minimumCodeSize + 1;
            nextFree = firstFree;
            afterClear = true;
        } else if (code != end) {
            if (afterClear) {
                afterClear = false;
                continue;
            }
            if (nextFree < (1u << size)) ++nextFree;
            if (nextFree >= (1u << size) && size < 12) ++size;
        }
    }
    return writer.bytes();
}

// `data` cut into sub-blocks of at most `blockSize` bytes, then the block
// terminator (unless `terminate` is false).
inline Bytes SubBlocks(const Bytes& data, size_t blockSize = 255, bool terminate = true) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += blockSize) {
        const size_t count = std::min(blockSize, data.size() - at);
        out.push_back(static_cast<uint8_t>(count));
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + count));
    }
    if (terminate) out.push_back(0);
    return out;
}

struct EncodeOptions {
    bool clearFirst = true;     // begin with a clear code
    bool clearWhenFull = true;  // else go on at 12 bits with a full table
    bool endCode = true;
};

// A plain GIF LZW encoder: the list of codes for `pixels`.
inline std::vector<uint32_t> LzwEncodeCodes(const Bytes& pixels, uint32_t minimumCodeSize, EncodeOptions options = {}) {
    const uint32_t clear = 1u << minimumCodeSize, end = clear + 1, firstFree = clear + 2;
    std::vector<uint32_t> codes;
    std::map<uint32_t, uint32_t> table;  // (code << 8 | pixel) -> code
    uint32_t nextCode = firstFree;
    if (options.clearFirst) codes.push_back(clear);
    if (!pixels.empty()) {
        uint32_t current = pixels[0];
        for (size_t i = 1; i < pixels.size(); ++i) {
            const uint32_t key = current << 8 | pixels[i];
            auto found = table.find(key);
            if (found != table.end()) {
                current = found->second;
                continue;
            }
            codes.push_back(current);
            if (nextCode < 4096) {
                table[key] = nextCode++;
            } else if (options.clearWhenFull) {
                codes.push_back(clear);
                table.clear();
                nextCode = firstFree;
            }
            current = pixels[i];
        }
        codes.push_back(current);
    }
    if (options.endCode) codes.push_back(end);
    return codes;
}

// Image data as it follows a descriptor: the minimum code size and the
// encoded pixels in sub-blocks.
inline Bytes ImageData(const Bytes& pixels, uint32_t minimumCodeSize, EncodeOptions options = {},
                       size_t blockSize = 255) {
    const Bytes blocks = SubBlocks(PackCodes(minimumCodeSize, LzwEncodeCodes(pixels, minimumCodeSize, options)), blockSize);
    Bytes out;
    out.reserve(1 + blocks.size());
    out.push_back(static_cast<uint8_t>(minimumCodeSize));
    for (uint8_t byte : blocks) out.push_back(byte);
    return out;
}

// ---- Whole files -----------------------------------------------------------

struct Rgb {
    uint8_t red, green, blue;
};

// A colour table whose entries are all different and none black.
inline std::vector<Rgb> Palette(uint32_t entries, uint32_t seed = 1) {
    std::vector<Rgb> palette;
    for (uint32_t i = 0; i < entries; ++i)
        palette.push_back({static_cast<uint8_t>(i + seed), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7 + 3 + seed)});
    return palette;
}

// The smallest minimum code size whose roots cover `entries` colours.
inline uint32_t MinimumCodeSizeFor(uint32_t entries) {
    uint32_t size = 2;
    while ((1u << size) < entries) ++size;
    return size;
}

inline uint8_t TableSizeBits(size_t entries) {
    uint8_t bits = 0;
    while ((2u << bits) < entries) ++bits;
    return bits;
}

inline void PutTable(ByteWriter& out, const std::vector<Rgb>& table) {
    const size_t full = 2u << TableSizeBits(table.size());
    for (size_t i = 0; i < full; ++i) {
        const Rgb colour = i < table.size() ? table[i] : Rgb{0, 0, 0};
        out.u8(colour.red).u8(colour.green).u8(colour.blue);
    }
}

struct GifDescription {
    std::string version = "GIF89a";
    uint32_t width = 0, height = 0;
    std::vector<Rgb> globalTable;  // none when empty
    std::vector<Rgb> localTable;   // none when empty
    bool interlaced = false;
    Bytes beforeImage;  // extension blocks, as bytes
    Bytes imageData;    // minimum code size and sub-blocks; made from `pixels` when empty
    Bytes pixels;       // stream order, one index per byte
    uint32_t minimumCodeSize = 8;
    Bytes afterImage{0x3B};
};

inline Bytes MakeGif(const GifDescription& gif) {
    ByteWriter out;
    out.text(gif.version).u16(gif.width).u16(gif.height);
    out.u8(gif.globalTable.empty() ? 0 : 0x80 | 0x70 | TableSizeBits(gif.globalTable.size())).u8(0).u8(0);
    if (!gif.globalTable.empty()) PutTable(out, gif.globalTable);
    out.raw(gif.beforeImage);
    out.u8(0x2C).u16(0).u16(0).u16(gif.width).u16(gif.height);
    uint8_t flags = gif.interlaced ? 0x40 : 0;
    if (!gif.localTable.empty()) flags |= 0x80 | TableSizeBits(gif.localTable.size());
    out.u8(flags);
    if (!gif.localTable.empty()) PutTable(out, gif.localTable);
    out.raw(gif.imageData.empty() ? ImageData(gif.pixels, gif.minimumCodeSize) : gif.imageData);
    out.raw(gif.afterImage);
    return out.bytes();
}

// Stream order of the rows of an interlaced image, from its picture rows.
inline Bytes Interlace(const Bytes& picture, uint32_t width, uint32_t height) {
    Bytes stream;
    const uint32_t starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t row = starts[pass]; row < height; row += steps[pass])
            stream.insert(stream.end(), picture.begin() + row * width, picture.begin() + (row + 1) * width);
    return stream;
}

// Picture-like test pixels: smooth runs with a little noise, values below `colours`.
inline Bytes TestPixels(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed = 7) {
    Bytes pixels(size_t{width} * height);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const uint32_t noise = (state >> 16) % 3;
            pixels[size_t{y} * width + x] = static_cast<uint8_t>(((x / 3 + y / 2) + noise) % colours);
        }
    return pixels;
}

// ---- Result blocks ---------------------------------------------------------

struct Picture {
    uint32_t width = 0, height = 0, bitCount = 0;
    std::vector<std::array<uint8_t, 4>> colours;  // B, G, R, reserved as stored
    Bytes indices;                                // top row first, one per pixel
};

inline uint32_t GetLe(const Bytes& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

// The pixels of a block as this library lays it out; fails the test when
// the header does not describe the block exactly.
inline Picture Unpack(const Bytes& block) {
    Picture picture;
    if (block.size() < 40) {
        ADD_FAILURE() << "block of " << block.size() << " bytes";
        return picture;
    }
    EXPECT_EQ(GetLe(block, 0, 4), 40u);
    picture.width = GetLe(block, 4, 4);
    picture.height = GetLe(block, 8, 4);
    EXPECT_EQ(GetLe(block, 12, 2), 1u);
    picture.bitCount = GetLe(block, 14, 2);
    EXPECT_EQ(GetLe(block, 16, 4), 0u);
    const uint32_t entries = GetLe(block, 32, 4);
    EXPECT_EQ(GetLe(block, 36, 4), entries);
    EXPECT_EQ(entries, 1u << picture.bitCount);
    const uint64_t stride = (uint64_t{picture.width} * picture.bitCount + 31) / 32 * 4;
    EXPECT_EQ(GetLe(block, 20, 4), stride * picture.height);
    const uint64_t pixelOffset = 40 + 4ull * entries;
    if (block.size() != pixelOffset + stride * picture.height) {
        ADD_FAILURE() << "block size " << block.size() << " for the header";
        return picture;
    }
    for (uint32_t i = 0; i < entries; ++i)
        picture.colours.push_back({block[40 + 4 * i], block[41 + 4 * i], block[42 + 4 * i], block[43 + 4 * i]});
    picture.indices.resize(size_t{picture.width} * picture.height);
    const uint32_t perByte = 8 / picture.bitCount;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = block.data() + pixelOffset + (picture.height - 1 - y) * stride;
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint32_t shift = 8 - picture.bitCount * (x % perByte + 1);
            picture.indices[size_t{y} * picture.width + x] =
                static_cast<uint8_t>((row[x / perByte] >> shift) & ((1u << picture.bitCount) - 1));
        }
        // Padding after the last pixel stays zero.
        for (uint64_t bit = uint64_t{picture.width} * picture.bitCount; bit < stride * 8; ++bit)
            if ((row[bit / 8] >> (7 - bit % 8)) & 1) {
                ADD_FAILURE() << "padding bit set in row " << y;
                break;
            }
    }
    return picture;
}

// ---- giflib --------------------------------------------------------------

struct GiflibImage {
    bool ok = false;        // the first image was decoded whole
    bool slurped = false;   // DGifSlurp read the whole file without error
    int error = 0;
    uint32_t width = 0, height = 0;
    Bytes indices;  // the first image, rows in picture order
    std::vector<Rgb> colours;  // the table that image uses
    bool hasLocalTable = false;
    bool interlaced = false;
};

inline GiflibImage DecodeWithGiflib(const std::string& path) {
    GiflibImage image;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) {
        image.error = error;
        return image;
    }
    image.slurped = DGifSlurp(gif) == GIF_OK;
    image.error = gif->Error;
    // A wrong record type is found only between images, so an error of
    // that kind leaves the first image whole.
    const bool firstImageWhole = image.slurped || gif->Error == D_GIF_ERR_WRONG_RECORD;
    if (firstImageWhole && gif->ImageCount >= 1) {
        const SavedImage& first = gif->SavedImages[0];
        image.width = static_cast<uint32_t>(first.ImageDesc.Width);
        image.height = static_cast<uint32_t>(first.ImageDesc.Height);
        image.interlaced = first.ImageDesc.Interlace;
        image.hasLocalTable = first.ImageDesc.ColorMap != nullptr;
        const ColorMapObject* map = first.ImageDesc.ColorMap != nullptr ? first.ImageDesc.ColorMap : gif->SColorMap;
        if (first.RasterBits != nullptr && map != nullptr) {
            image.ok = true;
            image.indices.assign(first.RasterBits, first.RasterBits + size_t{image.width} * image.height);
            for (int i = 0; i < map->ColorCount; ++i)
                image.colours.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        }
    }
    DGifCloseFile(gif, &error);
    return image;
}

}  // namespace grafio::test::gif
