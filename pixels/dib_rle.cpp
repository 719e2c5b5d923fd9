#include "pixels/dib_rle.h"

#include <cstring>

namespace grafio {

namespace {

// Escape codes after a 0 count byte.
constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfBitmap = 1;
constexpr uint8_t kDelta = 2;

// The cursor, and the pixels of one code turned into stores on its row.
template <class Sink>
class RunCursor {
public:
    RunCursor(Sink& sink, uint32_t width, uint32_t height) : sink_(sink), width_(width), height_(height) {}

    bool InPicture() const { return row_ < height_; }

    // `count` pixels of one value; those past the row's end are dropped.
    void Fill(uint32_t count, uint32_t pixel) {
        const uint32_t room = width_ - x_;
        const uint32_t n = count < room ? count : room;
        sink_.Fill(row_, x_, n, pixel);
        x_ += n;
    }

    // `count` 8-bit indices; those past the row's end are dropped.
    void Indices(const uint8_t* indices, uint32_t count, const uint32_t* palette) {
        const uint32_t room = width_ - x_;
        const uint32_t n = count < room ? count : room;
        sink_.Indices(row_, x_, indices, n, palette);
        x_ += n;
    }

    // Moves to (row, x), leaving the pixels between unset.
    void MoveTo(uint64_t row, uint64_t x) {
        if (row_ < height_ && row_ < row) {
            // The rest of this row, then the whole rows up to `row`.
            sink_.Skip(row_, x_, width_ - x_);
            const uint32_t end = row < height_ ? static_cast<uint32_t>(row) : height_;
            sink_.SkipRows(row_ + 1, end - (row_ + 1), width_);
            row_ = end;
            x_ = 0;
        }
        if (row_ >= height_) return;
        const uint32_t target = x < width_ ? static_cast<uint32_t>(x) : width_;
        if (target > x_) {
            sink_.Skip(row_, x_, target - x_);
            x_ = target;
        }
    }
    void EndOfLine() { MoveTo(static_cast<uint64_t>(row_) + 1, 0); }
    void Delta(uint32_t dx, uint32_t dy) { MoveTo(static_cast<uint64_t>(row_) + dy, static_cast<uint64_t>(x_) + dx); }
    void Finish() { MoveTo(height_, 0); }

private:
    Sink& sink_;
    uint32_t width_;
    uint32_t height_;
    uint32_t row_ = 0;  // stored order: 0 is the bottom row
    uint32_t x_ = 0;    // 0 to width
};

// One instance for each coding, so that its loop holds no test of which.
template <DibCoding coding, class Sink>
void DecodeRuns(const uint8_t* bits, size_t size, const DibLayout& layout, const DibPalette& palette,
                const PixelOrder& order, Sink& sink) {
    RunCursor<Sink> cursor(sink, layout.width, layout.height);
    size_t at = 0;
    auto rgb = [&](const uint8_t* p) { return PackPixel(order, p[2], p[1], p[0], 255); };
    while (cursor.InPicture() && size - at >= 2) {
        const uint8_t count = bits[at];
        const uint8_t value = bits[at + 1];
        if (count != 0) {
            // An encoded run.
            if constexpr (coding == DibCoding::Rle24) {
                if (size - at < 4) break;
                cursor.Fill(count, rgb(bits + at + 1));
                at += 4;
            } else if constexpr (coding == DibCoding::Rle8) {
                cursor.Fill(count, palette.pixels[value]);
                at += 2;
            } else {
                // Alternating nibbles, high first.
                const uint32_t high = palette.pixels[value >> 4];
                const uint32_t low = palette.pixels[value & 15];
                if (high == low) {
                    cursor.Fill(count, high);
                } else {
                    for (uint32_t i = 0; i < count; ++i) cursor.Fill(1, i % 2 == 0 ? high : low);
                }
                at += 2;
            }
            continue;
        }
        at += 2;
        if (value == kEndOfLine) {
            cursor.EndOfLine();
        } else if (value == kEndOfBitmap) {
            break;
        } else if (value == kDelta) {
            if (size - at < 2) break;
            cursor.Delta(bits[at], bits[at + 1]);
            at += 2;
        } else {
            // An absolute run of `value` pixels, padded to a 16-bit boundary;
            // a stream that stops inside it gives the pixels it has.
            const uint32_t n = value;
            const size_t runBytes = coding == DibCoding::Rle24  ? 3 * static_cast<size_t>(n)
                                    : coding == DibCoding::Rle8 ? n
                                                                : (n + 1) / 2;
            const size_t have = size - at < runBytes ? size - at : runBytes;
            const uint8_t* run = bits + at;
            if constexpr (coding == DibCoding::Rle24) {
                const auto pixels = static_cast<uint32_t>(have / 3);
                for (uint32_t i = 0; i < pixels; ++i) cursor.Fill(1, rgb(run + 3 * static_cast<size_t>(i)));
            } else if constexpr (coding == DibCoding::Rle8) {
                cursor.Indices(run, static_cast<uint32_t>(have), palette.pixels);
            } else {
                const uint32_t pixels = have * 2 < n ? static_cast<uint32_t>(have * 2) : n;
                for (uint32_t i = 0; i < pixels; ++i) {
                    const uint8_t byte = run[i / 2];
                    cursor.Fill(1, palette.pixels[i % 2 == 0 ? byte >> 4 : byte & 15]);
                }
            }
            if (have < runBytes) break;
            at += runBytes + (runBytes & 1);
            if (at > size) break;
        }
    }
    cursor.Finish();
}

template <class Sink>
void DecodeAnyRuns(const uint8_t* dib, const DibLayout& layout, const DibPalette& palette, const PixelOrder& order,
                   Sink& sink) {
    const uint8_t* bits = dib + layout.bitsOffset;
    switch (layout.coding) {
        case DibCoding::Rle8: return DecodeRuns<DibCoding::Rle8>(bits, layout.bitsSize, layout, palette, order, sink);
        case DibCoding::Rle4: return DecodeRuns<DibCoding::Rle4>(bits, layout.bitsSize, layout, palette, order, sink);
        case DibCoding::Rle24: return DecodeRuns<DibCoding::Rle24>(bits, layout.bitsSize, layout, palette, order, sink);
        default: return;
    }
}

}  // namespace

void DibRenderRuns(const uint8_t* dib, const DibLayout& layout, const DibPalette& palette, const PixelOrder& order,
                   const RgbaTarget& target) {
    TargetSink sink(target);
    DecodeAnyRuns(dib, layout, palette, order, sink);
}

bool DibRunsLeaveGaps(const uint8_t* dib, const DibLayout& layout) {
    GapSink sink;
    DibPalette palette{};
    DecodeAnyRuns(dib, layout, palette, PixelOrderOf(false), sink);
    return sink.gaps;
}

}  // namespace grafio
