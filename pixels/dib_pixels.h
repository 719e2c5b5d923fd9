// What every stage of the renderer shares: output pixels in the caller's
// channel order, the colour table as output pixels, bit-field channels
// scaled to 8 bits, and the output rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pixels/dib_kernels.h"
#include "pixels/dib_layout.h"

namespace grafio {

// Byte positions of red and blue in an output pixel (green is 1, alpha 3).
struct PixelOrder {
    uint32_t red = 0;
    uint32_t blue = 2;
};

PixelOrder PixelOrderOf(bool bgra);

// The 4 bytes of an output pixel, as one value to store with memcpy.
inline uint32_t PackPixel(const PixelOrder& order, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    uint8_t bytes[4];
    bytes[order.red] = red;
    bytes[1] = green;
    bytes[order.blue] = blue;
    bytes[3] = alpha;
    uint32_t pixel;
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

inline void StorePixel(uint8_t* at, uint32_t pixel) { std::memcpy(at, &pixel, 4); }

constexpr uint32_t kTransparent = 0;  // transparent black, in either order

// The colour table as output pixels, one per index the bit count allows.
// An index past the stored entries is opaque black, as browsers show it;
// the table's fourth bytes are not alpha.
struct DibPalette {
    uint32_t pixels[256];
};
void DibBuildPalette(const uint8_t* dib, const DibLayout& layout, const PixelOrder& order, DibPalette& palette);

// One bit-field channel scaled to 0-255 exactly: round(v * 255 / (2^n - 1))
// for an n-bit value v. Up to 16 bits through a table of every value;
// wider channels from their top 8 bits, corrected against the 255
// thresholds where the rounded value steps up.
class ChannelScale {
public:
    // Throws std::bad_alloc when the table cannot be had.
    void Set(const DibChannel& channel);
    uint8_t operator()(uint32_t pixel) const {
        const uint32_t value = (pixel & mask_) >> shift_;
        if (!wide_) return table_[value];
        uint32_t level = value >> (bits_ - 8);
        while (level < 255 && value >= steps_[level + 1]) ++level;
        while (level > 0 && value < steps_[level]) --level;
        return static_cast<uint8_t>(level);
    }

private:
    uint32_t mask_ = 0;
    uint32_t shift_ = 0;
    uint32_t bits_ = 0;
    bool wide_ = false;
    std::vector<uint8_t> table_;
    uint32_t steps_[256] = {};  // steps_[k]: the least value that scales to k or more
};

// round(value * 255 / (2^bits - 1)) for 1 <= bits <= 32.
uint8_t ScaleToByte(uint64_t value, uint32_t bits);

// The caller's output: `height` rows of 4 * `width` bytes, `stride` apart,
// top row first. Stored rows are numbered as the DIB stores them.
struct RgbaTarget {
    uint8_t* pixels = nullptr;
    size_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;  // the DIB's first stored row is the top one

    uint8_t* Row(uint32_t storedRow) const {
        const uint32_t row = topDown ? storedRow : height - 1 - storedRow;
        return pixels + static_cast<size_t>(row) * stride;
    }
};

// Where run decoders put their pixels: stores into the caller's rows ...
class TargetSink {
public:
    explicit TargetSink(const RgbaTarget& target) : target_(target) {}
    // Runs are mostly a few pixels long. With room in the row, a short one
    // is stored as eight pixels at once: the run decoders visit every pixel
    // of a row in order, so those past the run are set again before the
    // end. Only long runs are worth a call to the row loops.
    void Fill(uint32_t row, uint32_t x, uint32_t count, uint32_t pixel) {
        uint8_t* out = target_.Row(row) + 4 * static_cast<size_t>(x);
        if (count <= 8 && target_.width - x >= 8) {
            const uint64_t two = uint64_t{pixel} * 0x100000001u;
            for (size_t i = 0; i < 32; i += 8) std::memcpy(out + i, &two, 8);
            return;
        }
        if (count >= kLongRun) return DibRowFill(out, count, pixel);
        for (uint32_t i = 0; i < count; ++i) StorePixel(out + 4 * static_cast<size_t>(i), pixel);
    }
    // `count` 8-bit indices through the table.
    void Indices(uint32_t row, uint32_t x, const uint8_t* indices, uint32_t count, const uint32_t* palette) {
        uint8_t* out = target_.Row(row) + 4 * static_cast<size_t>(x);
        if (count >= kLongRun) return DibRowIndices(indices, out, count, palette);
        for (uint32_t i = 0; i < count; ++i) StorePixel(out + 4 * static_cast<size_t>(i), palette[indices[i]]);
    }
    // Pixels the bits leave unset.
    void Skip(uint32_t row, uint32_t x, uint32_t count) {
        std::memset(target_.Row(row) + 4 * static_cast<size_t>(x), 0, 4 * static_cast<size_t>(count));
    }
    // Whole rows the bits leave unset, `count` of them from `row` on.
    void SkipRows(uint32_t row, uint32_t count, uint32_t width) {
        for (uint32_t i = 0; i < count; ++i) Skip(row + i, 0, width);
    }

private:
    static constexpr uint32_t kLongRun = 32;
    const RgbaTarget& target_;
};

// ... or only notes whether some pixel is left unset.
class GapSink {
public:
    void Fill(uint32_t, uint32_t, uint32_t, uint32_t) {}
    void Indices(uint32_t, uint32_t, const uint8_t*, uint32_t, const uint32_t*) {}
    void Skip(uint32_t, uint32_t, uint32_t count) { gaps = gaps || count != 0; }
    // At once, whatever the count: a header may announce two billion rows
    // that a few bytes of data leave unset.
    void SkipRows(uint32_t, uint32_t count, uint32_t width) { gaps = gaps || (count != 0 && width != 0); }
    bool gaps = false;
};

}  // namespace grafio
