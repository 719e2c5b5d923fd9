// The result block every reader returns: a packed device-independent bitmap
// (40-byte info header, colour table, bottom-up rows padded to 4 bytes) in
// one movable block. The GIF and PCX readers build it in two stages: a small
// block for header and colour table, then the final block, whose pixel area
// starts out all zero and is filled by the decoder.
#pragma once

#include <cstdint>
#include <optional>

#include "grafio/grafio.h"
#include "platform/kernel_guards.h"

namespace grafio {

using BITMAPINFOHEADER = GRAFIO_BITMAPINFOHEADER;
using RGBQUAD = GRAFIO_RGBQUAD;

static_assert(sizeof(BITMAPINFOHEADER) == 40, "info header layout");
static_assert(sizeof(RGBQUAD) == 4, "colour entry layout");

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t BI_RGB = 0;

// Bytes per row: the row's bits rounded up to whole 32-bit words. Empty when
// the result does not fit in 32 bits.
std::optional<uint32_t> DibStride(uint32_t width, uint32_t bitCount);

// Bytes of a block with all `colourCount` entries: header, table and pixel
// area. Empty when it does not fit in 32 bits or a dimension does not fit
// the header's signed fields.
std::optional<uint32_t> DibBlockSize(uint32_t width, uint32_t height, uint32_t bitCount, uint32_t colourCount);

// Colour-table entries a DIB reader takes from this header: biClrUsed when it
// is not 0, else 2^biBitCount up to 8 bits and none above; never more than
// the `supplied` entries.
uint32_t DibColourEntries(const BITMAPINFOHEADER& header, uint32_t supplied);

class DibBuilder {
public:
    // Stage one: checks every size, allocates the header-and-table block and
    // fills the header (biClrUsed = biClrImportant = colourCount). False,
    // with the reason noted and nothing held, when a size does not fit in 32
    // bits (GRAFIO_ERROR_TOO_LARGE), the image is beyond the calling
    // thread's limits (GRAFIO_ERROR_LIMIT: width x height pixels, and the
    // final block's size with all colourCount entries, checked before any
    // allocation) or the block cannot be had.
    bool Begin(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colourCount);

    // How the pixel area starts out: all zero, or as the memory comes, for a
    // reader that writes every byte of it before it returns the block (and
    // frees the block when it does not get that far).
    enum class Pixels { Zeroed, WrittenWhole };

    // The same in one stage, for a reader that fills all colourCount entries
    // and changes no header field: the final block is allocated here, at
    // once (its pixel area as `pixels` says), and Finish only returns its
    // pixel area.
    bool BeginWhole(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colourCount,
                    Pixels pixels = Pixels::Zeroed);

    // Between the stages the reader fills the colour table and may adjust
    // biClrUsed and biClrImportant (never upwards).
    BITMAPINFOHEADER& Header() { return header_; }
    void SetColour(uint32_t index, uint8_t red, uint8_t green, uint8_t blue);
    // Entries 0 .. count - 1 (at most colourCount) from red, green, blue
    // triples.
    void SetColours(const uint8_t* triples, uint32_t count);

    // Stage two: allocates the final block, copies header and the colour entries
    // the header calls for, releases the first block. Returns the start of
    // the pixel area, or null with nothing held.
    uint8_t* Finish(Pixels pixels = Pixels::Zeroed);

    uint32_t Stride() const { return stride_; }
    uint32_t PixelAreaSize() const { return header_.biSizeImage; }

    // Unlocks the final block and hands it to the caller.
    HGLOBAL Release() { return final_.Release(); }

private:
    bool Check(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colourCount);
    uint8_t* Table() const;  // the colour table being filled

    BITMAPINFOHEADER header_{};
    bool whole_ = false;  // begun with BeginWhole
    uint32_t colourCount_ = 0;
    uint32_t stride_ = 0;
    LockedBlock first_;
    LockedBlock final_;
};

}  // namespace grafio
