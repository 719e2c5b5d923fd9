#include "tests/pixels/reference_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "pixels/dib_huffman.h"

namespace grafio::test {

namespace {

uint32_t U16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

struct Header {
    uint32_t size = 0;
    int64_t width = 0, height = 0;
    uint32_t planes = 0, bits = 0, compression = 0, clrUsed = 0;
    bool os2 = false, windows = false;
};

enum Kind { kPalette, kDirect, kRle8, kRle4, kRle24, kHuffman, kRefused };

Kind KindOf(const Header& h) {
    const uint32_t b = h.bits;
    switch (h.compression) {
    case 0:
        if (b == 1 || b == 2 || b == 4 || b == 8) return kPalette;
        if (b == 16 || b == 24 || b == 32 || b == 64) return kDirect;
        return kRefused;
    case 1: return b == 8 ? kRle8 : kRefused;
    case 2: return b == 4 ? kRle4 : kRefused;
    case 3:
        if (h.os2 || b == 1) return b == 1 ? kHuffman : kRefused;
        return b == 16 || b == 32 ? kDirect : kRefused;
    case 4:
        if (h.os2 || b == 24) return b == 24 ? kRle24 : kRefused;
        return kRefused;
    case 6: return !h.os2 && (b == 16 || b == 32) ? kDirect : kRefused;
    default: return kRefused;
    }
}

// round(value * 255 / top), halves up.
uint8_t Scale(uint64_t value, uint32_t bits) {
    const uint64_t top = (uint64_t{1} << bits) - 1;
    return static_cast<uint8_t>((value * 255 * 2 + top) / (top * 2));
}

struct Mask {
    uint32_t mask = 0, shift = 0, bits = 0;
};

bool MakeMask(uint32_t value, Mask& mask) {
    mask.mask = value;
    if (value == 0) return true;
    while (!((value >> mask.shift) & 1)) ++mask.shift;
    uint64_t rest = value >> mask.shift;
    while (rest & 1) {
        ++mask.bits;
        rest >>= 1;
    }
    return rest == 0;
}

uint8_t Srgb(int32_t sample) {
    const int32_t s = sample < 0 ? 0 : sample > 8192 ? 8192 : sample;
    const double linear = static_cast<double>(s) / 8192;
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(encoded * 255));
}

// The pixels being built: stored-row coordinates, set or not.
struct Canvas {
    uint32_t width, height;
    bool topDown;
    std::vector<uint8_t> rgba;
    std::vector<bool> set;
    void Put(uint32_t storedRow, uint32_t x, const uint8_t colour[4]) {
        const uint32_t row = topDown ? storedRow : height - 1 - storedRow;
        const size_t at = static_cast<size_t>(row) * width + x;
        for (int c = 0; c < 4; ++c) rgba[4 * at + c] = colour[c];
        set[at] = true;
    }
};

void Runs(const uint8_t* bits, size_t size, Kind kind, const std::vector<std::array<uint8_t, 4>>& palette,
          Canvas& canvas) {
    uint64_t row = 0, x = 0;
    size_t at = 0;
    auto put = [&](const uint8_t colour[4]) {
        if (row < canvas.height && x < canvas.width) canvas.Put(static_cast<uint32_t>(row), static_cast<uint32_t>(x), colour);
        ++x;
        if (x > canvas.width) x = canvas.width;
    };
    auto rgb = [](const uint8_t* p) { return std::array<uint8_t, 4>{p[2], p[1], p[0], 255}; };
    while (row < canvas.height && at + 2 <= size) {
        const uint32_t count = bits[at], value = bits[at + 1];
        if (count > 0) {
            if (kind == kRle24) {
                if (at + 4 > size) break;
                const auto colour = rgb(bits + at + 1);
                for (uint32_t i = 0; i < count; ++i) put(colour.data());
                at += 4;
            } else {
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t index = kind == kRle8 ? value : i % 2 == 0 ? value >> 4 : value & 15;
                    put(palette[index].data());
                }
                at += 2;
            }
            continue;
        }
        at += 2;
        if (value == 0) {
            ++row;
            x = 0;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (at + 2 > size) break;
            x = std::min<uint64_t>(x + bits[at], canvas.width);
            row += bits[at + 1];
            at += 2;
        } else {
            const size_t bytes = kind == kRle24 ? 3 * value : kind == kRle8 ? value : (value + 1) / 2;
            for (uint32_t i = 0; i < value; ++i) {
                if (kind == kRle24) {
                    if (at + 3 * i + 3 > size) break;
                    put(rgb(bits + at + 3 * i).data());
                } else if (kind == kRle8) {
                    if (at + i >= size) break;
                    put(palette[bits[at + i]].data());
                } else {
                    if (at + i / 2 >= size) break;
                    const uint8_t byte = bits[at + i / 2];
                    put(palette[i % 2 == 0 ? byte >> 4 : byte & 15].data());
                }
            }
            if (at + bytes > size) break;
            at += bytes + (bytes & 1);
        }
    }
}

void Huffman(const uint8_t* bits, size_t size, const std::vector<std::array<uint8_t, 4>>& palette, Canvas& canvas) {
    using Codes = std::map<std::string, uint32_t>;
    static const std::vector<Codes> codes = [] {
        std::vector<Codes> both(2);
        for (int colour = 0; colour < 2; ++colour) {
            uint32_t count = 0;
            const HuffmanCode* table = DibHuffmanCodes(colour, count);
            for (uint32_t i = 0; i < count; ++i) both[colour][table[i].bits] = table[i].run;
        }
        return both;
    }();
    const uint64_t total = static_cast<uint64_t>(size) * 8;
    uint64_t at = 0;
    auto bit = [&](uint64_t i) { return i < total ? (bits[i / 8] >> (7 - i % 8)) & 1 : 0; };
    for (uint32_t row = 0; row < canvas.height; ++row) {
        // End-of-line codes: 11 or more zeros, then a one.
        for (;;) {
            uint64_t zeros = 0;
            while (at + zeros < total && bit(at + zeros) == 0) ++zeros;
            if (at + zeros >= total) return;
            if (zeros < 11) break;
            at += zeros + 1;
        }
        uint32_t x = 0;
        for (int colour = 0; x < canvas.width; colour ^= 1) {
            uint64_t run = 0;
            for (;;) {
                std::string code;
                uint32_t length = 0;
                bool found = false;
                while (code.size() < 13) {
                    code += bit(at + code.size()) ? '1' : '0';
                    const auto it = codes[colour].find(code);
                    if (it != codes[colour].end()) {
                        length = static_cast<uint32_t>(code.size());
                        run += it->second;
                        found = true;
                        if (it->second < 64) code = "end";
                        break;
                    }
                }
                if (!found || at + length > total) return;
                at += length;
                if (code == "end") break;
            }
            for (uint64_t i = 0; i < run && x < canvas.width; ++i, ++x) canvas.Put(row, x, palette[colour].data());
        }
    }
}

}  // namespace

ReferencePicture ReferenceRender(const uint8_t* dib, size_t size, size_t bitsOffset, uint64_t maxPixels) {
    ReferencePicture picture;
    if (size < 4) return picture;
    Header h;
    h.size = U32(dib);
    h.windows = h.size == 40 || h.size == 52 || h.size == 56 || h.size == 108 || h.size == 124;
    h.os2 = h.size == 12 || (!h.windows && h.size >= 16 && h.size <= 64);
    if ((!h.windows && !h.os2) || h.size > size) return picture;
    if (h.size == 12) {
        h.width = U16(dib + 4);
        h.height = U16(dib + 6);
        h.planes = U16(dib + 8);
        h.bits = U16(dib + 10);
    } else {
        h.width = static_cast<int32_t>(U32(dib + 4));
        h.height = static_cast<int32_t>(U32(dib + 8));
        h.planes = U16(dib + 12);
        h.bits = U16(dib + 14);
        if (h.size >= 20) h.compression = U32(dib + 16);
        if (h.size >= 36) h.clrUsed = U32(dib + 32);
    }
    const bool topDown = h.height < 0;
    const int64_t height = topDown ? -h.height : h.height;
    if (h.width <= 0 || height == 0 || h.planes != 1) return picture;
    const Kind kind = KindOf(h);
    if (kind == kRefused) return picture;
    if (kind != kPalette && kind != kDirect && topDown) return picture;
    const uint32_t width = static_cast<uint32_t>(h.width);

    // Masks.
    Mask masks[4];
    size_t maskBytes = 0;
    const bool fields = kind == kDirect && (h.bits == 16 || h.bits == 32);
    if (fields) {
        uint32_t values[4] = {0, 0, 0, 0};
        if (h.compression == 0) {
            if (h.bits == 16) {
                values[0] = 0x7C00, values[1] = 0x03E0, values[2] = 0x1F;
            } else {
                values[0] = 0xFF0000, values[1] = 0xFF00, values[2] = 0xFF;
            }
        } else {
            const uint32_t count = h.compression == 6 ? 4 : 3;
            const uint32_t inHeader = h.size >= 56 ? 4 : h.size >= 52 ? 3 : 0;
            if (count > inHeader) maskBytes = 4 * (count - inHeader);
            if (h.size + maskBytes > size) return picture;
            // A header with room for the alpha mask gives it even under BI_BITFIELDS.
            for (uint32_t i = 0; i < std::max(count, inHeader); ++i)
                values[i] = i < inHeader ? U32(dib + 40 + 4 * i) : U32(dib + h.size + 4 * (i - inHeader));
        }
        for (int i = 0; i < 4; ++i)
            if (!MakeMask(values[i], masks[i])) return picture;
    }

    // Table and bits.
    const size_t entrySize = h.size == 12 ? 3 : 4;
    const size_t tableOffset = h.size + maskBytes;
    uint64_t entries = h.clrUsed != 0 ? h.clrUsed : h.bits <= 8 ? 1u << h.bits : 0;
    const uint64_t stride = (static_cast<uint64_t>(width) * h.bits + 31) / 32 * 4;
    const uint64_t lastRow = (static_cast<uint64_t>(width) * h.bits + 7) / 8;
    const uint64_t rowsNeed = stride * (height - 1) + lastRow;  // may wrap for absurd sizes: checked below
    const bool rows = kind == kPalette || kind == kDirect;
    auto rowsFit = [&](uint64_t start) {
        if (start > size) return false;
        const uint64_t room = size - start;
        if (lastRow > room) return false;
        return height == 1 || stride <= (room - lastRow) / (height - 1);
    };
    uint64_t bits = 0;
    if (bitsOffset != 0) {
        if (bitsOffset < tableOffset || bitsOffset > size) return picture;
        entries = std::min<uint64_t>(entries, (bitsOffset - tableOffset) / entrySize);
        bits = bitsOffset;
        if (rows && !rowsFit(bits)) return picture;
    } else {
        const uint64_t tableEnd = tableOffset + entries * entrySize;
        const bool countGiven = h.size >= 36;
        if (tableEnd <= size && (!rows || rowsFit(tableEnd))) {
            bits = tableEnd;
        } else if (!countGiven && kind == kPalette) {
            // A short table before rows that end the DIB.
            bool found = false;
            for (const uint64_t need : {stride * height, rowsNeed}) {
                if (need + tableOffset > size) continue;
                const uint64_t tableBytes = size - need - tableOffset;
                if (tableBytes >= entries * entrySize || tableBytes % entrySize != 0) continue;
                entries = tableBytes / entrySize;
                bits = tableOffset + tableBytes;
                found = true;
                break;
            }
            if (!found) return picture;
        } else {
            return picture;
        }
    }
    picture.ok = true;
    picture.width = width;
    picture.height = static_cast<uint32_t>(height);
    if (static_cast<uint64_t>(width) * height > maxPixels) return picture;

    std::vector<std::array<uint8_t, 4>> palette(256, std::array<uint8_t, 4>{0, 0, 0, 255});
    if (h.bits <= 8) {
        const uint64_t usable = std::min<uint64_t>(entries, 1u << h.bits);
        for (uint64_t i = 0; i < usable; ++i) {
            const uint8_t* e = dib + tableOffset + i * entrySize;
            palette[i] = {e[2], e[1], e[0], 255};
        }
    }
    Canvas canvas{width, picture.height, topDown, std::vector<uint8_t>(4 * static_cast<size_t>(width) * height, 0),
                  std::vector<bool>(static_cast<size_t>(width) * height, false)};
    const uint8_t* data = dib + bits;
    const size_t dataSize = size - bits;
    if (kind == kPalette) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint64_t bit = y * stride * 8 + static_cast<uint64_t>(x) * h.bits;
                const uint32_t index = (data[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
                canvas.Put(y, x, palette[index].data());
            }
    } else if (kind == kDirect) {
        uint32_t alphaSeen = 0;
        const bool alpha = h.bits == 64 || (fields && masks[3].mask != 0);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = data + y * stride + static_cast<uint64_t>(x) * (h.bits / 8);
                uint8_t colour[4] = {0, 0, 0, 255};
                if (h.bits == 24) {
                    colour[0] = p[2], colour[1] = p[1], colour[2] = p[0];
                } else if (h.bits == 64) {
                    colour[0] = Srgb(static_cast<int16_t>(U16(p + 4)));
                    colour[1] = Srgb(static_cast<int16_t>(U16(p + 2)));
                    colour[2] = Srgb(static_cast<int16_t>(U16(p)));
                    const int32_t a = static_cast<int16_t>(U16(p + 6));
                    alphaSeen |= static_cast<uint16_t>(a);
                    colour[3] = static_cast<uint8_t>(std::lround(std::min(std::max(a, 0), 8192) * 255.0 / 8192));
                } else {
                    const uint32_t pixel = h.bits == 16 ? U16(p) : U32(p);
                    for (int c = 0; c < 4; ++c) {
                        if (masks[c].mask == 0) continue;
                        colour[c] = Scale((pixel & masks[c].mask) >> masks[c].shift, masks[c].bits);
                    }
                    alphaSeen |= pixel & masks[3].mask;
                }
                canvas.Put(y, x, colour);
            }
        if (alpha && alphaSeen == 0)
            for (size_t i = 3; i < canvas.rgba.size(); i += 4) canvas.rgba[i] = 255;
    } else if (kind == kHuffman) {
        Huffman(data, dataSize, palette, canvas);
    } else {
        Runs(data, dataSize, kind, palette, canvas);
    }
    picture.rgba = std::move(canvas.rgba);
    return picture;
}

}  // namespace grafio::test
