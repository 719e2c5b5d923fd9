#include "pixels/dib_pixels.h"

namespace grafio {

PixelOrder PixelOrderOf(bool bgra) {
    PixelOrder order;
    if (bgra) {
        order.red = 2;
        order.blue = 0;
    }
    return order;
}

void DibBuildPalette(const uint8_t* dib, const DibLayout& layout, const PixelOrder& order, DibPalette& palette) {
    const uint32_t black = PackPixel(order, 0, 0, 0, 255);
    const uint32_t indices = layout.bitCount <= 8 ? 1u << layout.bitCount : 0;
    const uint32_t stored = layout.tableEntries < indices ? layout.tableEntries : indices;
    const uint8_t* entry = dib + layout.tableOffset;
    for (uint32_t i = 0; i < 256; ++i, entry += layout.entrySize) {
        palette.pixels[i] = i < stored ? PackPixel(order, entry[2], entry[1], entry[0], 255) : black;
    }
}

uint8_t ScaleToByte(uint64_t value, uint32_t bits) {
    const uint64_t top = (uint64_t{1} << bits) - 1;
    return static_cast<uint8_t>((510 * value + top) / (2 * top));
}

void ChannelScale::Set(const DibChannel& channel) {
    mask_ = channel.mask;
    shift_ = channel.shift;
    bits_ = channel.bits;
    wide_ = bits_ > 16;
    if (!wide_) {
        // An absent channel scales everything to 0.
        table_.assign(size_t{1} << bits_, 0);
        if (bits_ > 0) {
            for (uint32_t value = 0; value < table_.size(); ++value) table_[value] = ScaleToByte(value, bits_);
        }
        return;
    }
    // Least v with (510 v + top) / (2 top) >= k, that is v >= (2k - 1) top / 510.
    const uint64_t top = (uint64_t{1} << bits_) - 1;
    steps_[0] = 0;
    for (uint32_t k = 1; k < 256; ++k) steps_[k] = static_cast<uint32_t>(((2 * k - 1) * top + 509) / 510);
}

}  // namespace grafio
