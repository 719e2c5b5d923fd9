// PCX files of the two 4-colour layouts from a picture of indices 0 to 3:
// 2 bits in one plane (four pixels to a byte, the first in the top bits) or
// 1 bit in two planes (plane 0 holds each index's bit 0). The header and the
// run-length packets come from tests/support/pcx_files.h.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/pcx_files.h"
#include "tests/support/test_support.h"

namespace grafio::test::pcx {

enum class FourColourLayout { TwoBits, TwoPlanes };

inline const char* LayoutName(FourColourLayout layout) {
    return layout == FourColourLayout::TwoBits ? "2 bits x 1 plane" : "1 bit x 2 planes";
}
inline uint8_t BitsPerPixel(FourColourLayout layout) { return layout == FourColourLayout::TwoBits ? 2 : 1; }
inline uint8_t Planes(FourColourLayout layout) { return layout == FourColourLayout::TwoBits ? 1 : 2; }

// Bytes of one plane that hold a row's pixels.
inline uint32_t PlaneBytes(FourColourLayout layout, uint32_t width) {
    return (width * BitsPerPixel(layout) + 7) / 8;
}

struct FourColourPicture {
    uint32_t width = 0, height = 0;
    Bytes indices;  // top row first, each 0 to 3

    uint8_t At(uint32_t x, uint32_t y) const { return indices[size_t{y} * width + x]; }
};

inline FourColourPicture RandomPicture(uint32_t width, uint32_t height, SeededRandom& random) {
    FourColourPicture picture{width, height, Bytes(size_t{width} * height)};
    // Stretches of one index as well as noise, so that runs of every length occur.
    uint8_t index = 0;
    for (uint8_t& pixel : picture.indices) {
        if (random.Below(4) == 0) index = static_cast<uint8_t>(random.Below(4));
        pixel = random.Below(3) == 0 ? static_cast<uint8_t>(random.Below(4)) : index;
    }
    return picture;
}

// The decoded scan lines: each plane `bytesPerLine` bytes, the bits past
// the width all set and the bytes past the pixels `fill`, which a reader
// must not show.
inline Bytes ScanLines(const FourColourPicture& picture, FourColourLayout layout, uint32_t bytesPerLine,
                       uint8_t fill = 0xFF) {
    const uint32_t planeBytes = PlaneBytes(layout, picture.width);
    Bytes lines;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t plane = 0; plane < Planes(layout); ++plane) {
            Bytes bytes(bytesPerLine, fill);
            for (uint32_t b = 0; b < planeBytes; ++b) bytes[b] = 0xFF;
            for (uint32_t x = 0; x < picture.width; ++x) {
                const uint8_t index = picture.At(x, y);
                if (layout == FourColourLayout::TwoBits) {
                    const uint32_t shift = 6 - 2 * (x % 4);
                    bytes[x / 4] = static_cast<uint8_t>((bytes[x / 4] & ~(3u << shift)) | (index << shift));
                } else {
                    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
                    bytes[x / 8] = static_cast<uint8_t>((index >> plane) & 1 ? bytes[x / 8] | bit : bytes[x / 8] & ~bit);
                }
            }
            lines.insert(lines.end(), bytes.begin(), bytes.end());
        }
    }
    return lines;
}

// A header for the picture in `layout` (version 5 and palette info 1 unless
// `base` says otherwise; `base`'s shape fields are replaced).
inline PcxFields FourColourHeader(const FourColourPicture& picture, FourColourLayout layout, uint32_t bytesPerLine,
                                  PcxFields base = {}) {
    const PcxFields shape = Shape(BitsPerPixel(layout), Planes(layout), static_cast<int>(picture.width),
                                  static_cast<int>(picture.height), static_cast<int>(bytesPerLine));
    base.bitsPerPixel = shape.bitsPerPixel;
    base.planes = shape.planes;
    base.xMin = shape.xMin, base.yMin = shape.yMin, base.xMax = shape.xMax, base.yMax = shape.yMax;
    base.bytesPerLine = shape.bytesPerLine;
    return base;
}

inline Bytes FourColourFile(const FourColourPicture& picture, FourColourLayout layout, uint32_t bytesPerLine,
                            const PcxFields& base = {}, const PacketVariation& vary = {}) {
    return PcxFile(FourColourHeader(picture, layout, bytesPerLine, base),
                   RunLengthEncode(ScanLines(picture, layout, bytesPerLine), vary));
}

// A colour map whose 16 entries are all different and not black.
inline std::array<uint8_t, 48> ColourfulMap() {
    std::array<uint8_t, 48> map{};
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(17 * i + 9);
    return map;
}

}  // namespace grafio::test::pcx
