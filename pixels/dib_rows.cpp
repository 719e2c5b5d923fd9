#include "pixels/dib_rows.h"

#include <cmath>
#include <cstring>

#include "pixels/dib_kernels.h"
#include "platform/little_endian.h"

namespace grafio {

namespace {

int32_t LoadS16(const uint8_t* p) { return static_cast<int16_t>(ReadLe16(p)); }

// ---- 64 bits: s2.13 fixed point, linear light ------------------------------

constexpr int32_t kLinearOne = 8192;  // 1.0 in s2.13

// Linear 0..1 (in 1/8192 steps) to 8-bit sRGB.
struct LinearToSrgb {
    uint8_t levels[kLinearOne + 1];
    LinearToSrgb() {
        for (int32_t i = 0; i <= kLinearOne; ++i) {
            const double linear = static_cast<double>(i) / kLinearOne;
            const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            levels[i] = static_cast<uint8_t>(std::lround(encoded * 255));
        }
    }
};

const LinearToSrgb& SrgbLevels() {
    static const LinearToSrgb table;
    return table;
}

int32_t ClampLinear(int32_t sample) { return sample < 0 ? 0 : sample > kLinearOne ? kLinearOne : sample; }

uint8_t LinearAlpha(int32_t sample) {
    return static_cast<uint8_t>((ClampLinear(sample) * 255 + kLinearOne / 2) / kLinearOne);
}

// Returns the OR of the raw alpha samples.
uint32_t Render64(const uint8_t* row, uint8_t* out, uint32_t width, const PixelOrder& order) {
    const uint8_t* srgb = SrgbLevels().levels;
    uint32_t alphas = 0;
    for (uint32_t x = 0; x < width; ++x, row += 8, out += 4) {
        const int32_t alpha = LoadS16(row + 6);
        alphas |= static_cast<uint16_t>(alpha);
        out[order.blue] = srgb[ClampLinear(LoadS16(row))];
        out[1] = srgb[ClampLinear(LoadS16(row + 2))];
        out[order.red] = srgb[ClampLinear(LoadS16(row + 4))];
        out[3] = LinearAlpha(alpha);
    }
    return alphas;
}

// ---- 16 and 32 bits: bit fields ---------------------------------------------

// Channels that are whole bytes of the pixel: byte positions, or -1.
struct ByteLanes {
    bool all = false;
    int lane[4] = {-1, -1, -1, -1};
};

ByteLanes ByteLanesOf(const DibLayout& layout) {
    ByteLanes lanes;
    if (layout.bitCount != 32) return lanes;
    for (int i = 0; i < 4; ++i) {
        const DibChannel& channel = layout.channels[i];
        if (channel.mask == 0) continue;
        if (channel.bits != 8 || channel.shift % 8 != 0) return lanes;
        lanes.lane[i] = static_cast<int>(channel.shift / 8);
    }
    lanes.all = true;
    return lanes;
}

// The byte moves of whole-byte channels into the caller's order.
ByteShuffle ShuffleOf(const ByteLanes& lanes, const PixelOrder& order) {
    ByteShuffle shuffle;
    shuffle.from[order.red] = static_cast<int8_t>(lanes.lane[0]);
    shuffle.from[1] = static_cast<int8_t>(lanes.lane[1]);
    shuffle.from[order.blue] = static_cast<int8_t>(lanes.lane[2]);
    shuffle.from[3] = static_cast<int8_t>(lanes.lane[3]);
    shuffle.alphaByte = lanes.lane[3];
    if (lanes.lane[3] < 0) shuffle.fill = PackPixel(order, 0, 0, 0, 255);
    return shuffle;
}

struct FieldScales {
    ChannelScale channel[4];
    bool alpha = false;
    explicit FieldScales(const DibLayout& layout) {
        for (int i = 0; i < 4; ++i) channel[i].Set(layout.channels[i]);
        alpha = layout.channels[3].mask != 0;
    }
};

template <uint32_t kBytes>
uint32_t RenderFields(const uint8_t* row, uint8_t* out, uint32_t width, const PixelOrder& order,
                      const FieldScales& scales, uint32_t alphaMask) {
    uint32_t alphas = 0;
    for (uint32_t x = 0; x < width; ++x, row += kBytes, out += 4) {
        const uint32_t pixel = kBytes == 2 ? ReadLe16(row) : ReadLe32(row);
        out[order.red] = scales.channel[0](pixel);
        out[1] = scales.channel[1](pixel);
        out[order.blue] = scales.channel[2](pixel);
        out[3] = scales.alpha ? scales.channel[3](pixel) : 255;
        alphas |= pixel & alphaMask;
    }
    return alphas;
}

const uint8_t* StoredRow(const uint8_t* dib, const DibLayout& layout, uint32_t row) {
    return dib + layout.bitsOffset + static_cast<size_t>(row) * layout.stride;
}

}  // namespace

void DibRenderPaletteRows(const uint8_t* dib, const DibLayout& layout, const DibPalette& palette,
                          const RgbaTarget& target) {
    const uint32_t bits = layout.bitCount;
    const uint32_t perByte = 8 / bits;
    const uint32_t valueMask = (1u << bits) - 1;
    for (uint32_t y = 0; y < layout.height; ++y) {
        const uint8_t* row = StoredRow(dib, layout, y);
        uint8_t* out = target.Row(y);
        if (bits == 8) {
            DibRowIndices(row, out, layout.width, palette.pixels);
            continue;
        }
        // Leftmost pixel in the high bits of each byte.
        for (size_t x = 0; x < layout.width; ++x) {
            const uint32_t shift = 8 - bits * static_cast<uint32_t>(x % perByte + 1);
            StorePixel(out + 4 * x, palette.pixels[(row[x / perByte] >> shift) & valueMask]);
        }
    }
}

void DibRenderDirectRows(const uint8_t* dib, const DibLayout& layout, const PixelOrder& order,
                         const RgbaTarget& target) {
    uint32_t alphas = 0;
    bool hasAlphaChannel = false;
    if (layout.bitCount == 24) {
        for (uint32_t y = 0; y < layout.height; ++y)
            DibRowBgr(StoredRow(dib, layout, y), target.Row(y), layout.width, order.red != 0);
    } else if (layout.bitCount == 64) {
        hasAlphaChannel = true;
        for (uint32_t y = 0; y < layout.height; ++y)
            alphas |= Render64(StoredRow(dib, layout, y), target.Row(y), layout.width, order);
    } else {
        hasAlphaChannel = layout.channels[3].mask != 0;
        const ByteLanes lanes = ByteLanesOf(layout);
        if (lanes.all) {
            const ByteShuffle shuffle = ShuffleOf(lanes, order);
            for (uint32_t y = 0; y < layout.height; ++y)
                alphas |= DibRowBytes32(StoredRow(dib, layout, y), target.Row(y), layout.width, shuffle);
        } else {
            const FieldScales scales(layout);
            const uint32_t alphaMask = layout.channels[3].mask;
            for (uint32_t y = 0; y < layout.height; ++y) {
                const uint8_t* row = StoredRow(dib, layout, y);
                uint8_t* out = target.Row(y);
                alphas |= layout.bitCount == 16 ? RenderFields<2>(row, out, layout.width, order, scales, alphaMask)
                                                : RenderFields<4>(row, out, layout.width, order, scales, alphaMask);
            }
        }
    }
    if (hasAlphaChannel && alphas == 0) {
        for (uint32_t y = 0; y < layout.height; ++y) {
            uint8_t* out = target.Row(y);
            for (size_t x = 0; x < layout.width; ++x) out[4 * x + 3] = 255;
        }
    }
}

bool DibDirectRowsHaveAlpha(const uint8_t* dib, const DibLayout& layout) {
    bool anyNonZero = false;
    bool anyBelowFull = false;
    if (layout.bitCount == 64) {
        for (uint32_t y = 0; y < layout.height; ++y) {
            const uint8_t* row = StoredRow(dib, layout, y);
            for (size_t x = 0; x < layout.width; ++x) {
                const int32_t alpha = LoadS16(row + 8 * x + 6);
                anyNonZero = anyNonZero || alpha != 0;
                anyBelowFull = anyBelowFull || LinearAlpha(alpha) < 255;
                if (anyNonZero && anyBelowFull) return true;
            }
        }
        return false;
    }
    const DibChannel& alpha = layout.channels[3];
    if (layout.bitCount == 24 || alpha.mask == 0) return false;
    const uint32_t bytes = layout.bitCount / 8;
    // The least value that scales to 255 (see ChannelScale).
    const uint64_t top = (uint64_t{1} << alpha.bits) - 1;
    const uint64_t full = (509 * top + 509) / 510;
    for (uint32_t y = 0; y < layout.height; ++y) {
        const uint8_t* row = StoredRow(dib, layout, y);
        for (size_t x = 0; x < layout.width; ++x) {
            const uint32_t pixel = bytes == 2 ? ReadLe16(row + 2 * x) : ReadLe32(row + 4 * x);
            const uint32_t value = (pixel & alpha.mask) >> alpha.shift;
            anyNonZero = anyNonZero || value != 0;
            anyBelowFull = anyBelowFull || value < full;
            if (anyNonZero && anyBelowFull) return true;
        }
    }
    return false;
}

}  // namespace grafio
