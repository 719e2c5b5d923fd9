// The tests' GIF encoder: code streams and files written from a readable
// description, a plain LZW encoder, and code streams no encoder writes.
// Free of any test framework (the fixture writer uses it too).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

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
    // Every pixel a root code, with a clear code before the code width
    // would grow: "uncompressed" data, as some writers make.
    bool uncompressed = false;
};

// A plain GIF LZW encoder: the list of codes for `pixels`.
inline std::vector<uint32_t> LzwEncodeCodes(const Bytes& pixels, uint32_t minimumCodeSize, EncodeOptions options = {}) {
    const uint32_t clear = 1u << minimumCodeSize, end = clear + 1, firstFree = clear + 2;
    std::vector<uint32_t> codes;
    std::map<uint32_t, uint32_t> table;  // (code << 8 | pixel) -> code
    uint32_t nextCode = firstFree;
    if (options.clearFirst) codes.push_back(clear);
    if (options.uncompressed) {
        // After a clear, 2^minimumCodeSize - 2 roots leave the width as it is.
        uint32_t sinceClear = 0;
        for (uint8_t pixel : pixels) {
            if (sinceClear == clear - 2) {
                codes.push_back(clear);
                sinceClear = 0;
            }
            codes.push_back(pixel);
            ++sinceClear;
        }
    } else if (!pixels.empty()) {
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

// Codes that make each string one pixel longer than the last: every code
// after the first is the next free code, so entry k holds k - firstFree + 2
// pixels, up to the longest strings a table can hold; n codes give about
// n(n+1)/2 pixels of the root's colour.
inline std::vector<uint32_t> GrowingStrings(uint32_t minimumCodeSize, uint32_t root, uint32_t lastEntry) {
    std::vector<uint32_t> codes{1u << minimumCodeSize, root};
    for (uint32_t code = (1u << minimumCodeSize) + 2; code <= lastEntry; ++code) codes.push_back(code);
    return codes;
}

// Shares (out of 1000) of the kinds of code a random stream is made of.
struct CodeMix {
    uint32_t clear = 3;
    uint32_t end = 1;        // an end code in the middle, after which nothing is read
    uint32_t nextFree = 60;  // the code the next entry will receive
    uint32_t beyond = 10;    // a code above that, read as it
    uint32_t recent = 250;   // one of the last 16 entries made
    uint32_t entry = 300;    // any entry; the rest are roots
};

// `count` codes no encoder writes, each of a width a decoder reads it with,
// drawn from `mix`. The first code may be anything, as in a file without a
// leading clear.
inline std::vector<uint32_t> RandomCodes(uint32_t minimumCodeSize, size_t count, uint32_t seed, CodeMix mix = {}) {
    std::mt19937 random(seed);
    const uint32_t clear = 1u << minimumCodeSize, end = clear + 1, firstFree = clear + 2;
    uint32_t size = minimumCodeSize + 1, nextFree = firstFree;
    bool runStart = true;
    std::vector<uint32_t> codes;
    auto below = [&](uint32_t limit) { return static_cast<uint32_t>(random() % limit); };
    while (codes.size() < count) {
        const uint32_t widthLimit = 1u << size;
        const uint32_t roll = below(1000);
        uint32_t code;
        uint32_t threshold = mix.clear;
        if (roll < threshold) {
            code = clear;
        } else if (roll < (threshold += mix.end)) {
            code = end;
        } else if (roll < (threshold += mix.nextFree)) {
            code = nextFree < widthLimit ? nextFree : below(clear);
        } else if (roll < (threshold += mix.beyond)) {
            code = nextFree + 1 < widthLimit ? nextFree + 1 + below(widthLimit - nextFree - 1) : below(clear);
        } else if (roll < (threshold += mix.recent) && nextFree > firstFree) {
            const uint32_t span = std::min(nextFree - firstFree, 16u);
            code = nextFree - 1 - below(span);
        } else if (roll < (threshold += mix.entry) && nextFree > firstFree) {
            code = firstFree + below(nextFree - firstFree);
        } else {
            code = below(clear);
        }
        codes.push_back(code);
        // The decoder's table, as PackCodes follows it.
        if (code == clear) {
            size = minimumCodeSize + 1;
            nextFree = firstFree;
            runStart = true;
        } else if (code != end) {
            if (runStart) {
                runStart = false;
                continue;
            }
            if (nextFree < widthLimit) ++nextFree;
            if (nextFree >= (1u << size) && size < 12) ++size;
        }
    }
    return codes;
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

}  // namespace grafio::test::gif
