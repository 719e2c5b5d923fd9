#include "gif/gif_raster.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace grafio {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packers read eight pixels as one little-endian word");

// The four passes of an interlaced GIF: first row and row step of each.
constexpr uint32_t kPassStart[kGifInterlacePasses] = {0, 4, 2, 1};
constexpr uint32_t kPassStep[kGifInterlacePasses] = {8, 8, 4, 2};

constexpr uint64_t kLowBitOfEachByte = 0x0101010101010101ull;
constexpr uint64_t kLowNibbleOfEachByte = 0x0F0F0F0F0F0F0F0Full;
// Multiplying the eight 0/1 bytes of a word by this gathers byte i into bit
// 63 - i (no two partial products meet, so nothing carries), which puts the
// first pixel into the most significant bit of the top byte.
constexpr uint64_t kGatherBitsFirstHigh = 0x8040201008040201ull;

uint64_t LoadEightPixels(const uint8_t* data) {
    uint64_t word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

// Eight 1-bit pixels as one byte, the first in bit 7.
uint8_t PackEightBits(const uint8_t* data) {
    return static_cast<uint8_t>(((LoadEightPixels(data) & kLowBitOfEachByte) * kGatherBitsFirstHigh) >> 56);
}

// Eight 4-bit pixels as four bytes, the first of each pair in the high nibble.
void PackEightNibbles(const uint8_t* data, uint8_t* out) {
    uint64_t word = LoadEightPixels(data) & kLowNibbleOfEachByte;
    word = ((word << 4) | (word >> 8)) & 0x00FF00FF00FF00FFull;  // each pair in the low byte of its 16 bits
    word = (word | (word >> 8)) & 0x0000FFFF0000FFFFull;
    word = (word | (word >> 16)) & 0x00000000FFFFFFFFull;
    const uint32_t packed = static_cast<uint32_t>(word);
    std::memcpy(out, &packed, sizeof packed);
}

#if defined(__SSE2__)
// Sixteen 4-bit pixels as eight bytes, as PackEightNibbles does twice.
void PackSixteenNibbles(const uint8_t* data, uint8_t* out) {
    __m128i pixels = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), _mm_set1_epi8(0x0F));
    // Each 16-bit lane holds a pair, the first pixel in its low byte.
    const __m128i first = _mm_and_si128(_mm_slli_epi16(pixels, 4), _mm_set1_epi16(0x00F0));
    const __m128i second = _mm_srli_epi16(pixels, 8);
    const __m128i pairs = _mm_or_si128(first, second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
}

// Sixteen 1-bit pixels as two bytes, as PackEightBits does twice. The bit
// gather (movemask) takes byte i into bit i, so each group of eight is
// first turned end for end to put its first pixel into bit 7.
void PackSixteenBits(const uint8_t* data, uint8_t* out) {
    __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    pixels = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
    pixels = _mm_or_si128(_mm_slli_epi16(pixels, 8), _mm_srli_epi16(pixels, 8));
    // Each byte's low bit to its top bit, where movemask reads it.
    const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(pixels, 7)));
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
}
#endif

// One pixel through the slot tables, leaving the other slots of its byte.
void StorePackedPixel(const GifRaster& raster, uint8_t* rowStart, uint32_t x, uint8_t value) {
    const uint32_t slot = x & raster.pixelIndexMask;
    uint8_t& byte = rowStart[x >> raster.packShift];
    const uint32_t reduced = value & (raster.colourCount - 1);  // colourCount is 2 or 16 here
    byte = static_cast<uint8_t>((byte & raster.keepMask[slot]) | (reduced << raster.pixelShift[slot]));
}

// Pixels x .. x + count - 1 of a packed row: single pixels up to the first
// whole byte and after the last, whole bytes in between.
void StorePackedRun(const GifRaster& raster, uint8_t* rowStart, uint32_t x, uint32_t count, const uint8_t* data) {
    const uint32_t end = x + count;
    while (x < end && (x & raster.pixelIndexMask) != 0) StorePackedPixel(raster, rowStart, x++, *data++);
    if (raster.packShift == 3) {
#if defined(__SSE2__)
        for (; end - x >= 16; x += 16, data += 16) PackSixteenBits(data, rowStart + (x >> 3));
#endif
        for (; end - x >= 8; x += 8, data += 8) rowStart[x >> 3] = PackEightBits(data);
    } else {
#if defined(__SSE2__)
        for (; end - x >= 16; x += 16, data += 16) PackSixteenNibbles(data, rowStart + (x >> 1));
#endif
        for (; end - x >= 8; x += 8, data += 8) PackEightNibbles(data, rowStart + (x >> 1));
    }
    while (x < end) StorePackedPixel(raster, rowStart, x++, *data++);
}

constexpr uint32_t kCanvasTransparent = 0;  // the canvas word of the transparent index

// A row's pixels onto the canvas: opaque ones replace what is there,
// transparent ones (word 0) leave it.
void PutCanvasRun(const GifRaster& raster, uint32_t* out, uint32_t count, const uint8_t* data) {
    const uint32_t* colours = raster.canvasColours;
    if (!raster.hasTransparent) {
        for (uint32_t i = 0; i < count; ++i) out[i] = colours[data[i]];
        return;
    }
    // Without a branch: transparent pixels come in runs and specks that
    // no predictor follows.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t colour = colours[data[i]];
        const uint32_t keep = static_cast<uint32_t>(colour == kCanvasTransparent) * ~0u;
        out[i] = colour | (out[i] & keep);
    }
}

void SetUpInterlace(GifRaster& raster, uint32_t height) {
    uint32_t streamRow = 0;
    for (uint32_t pass = 0; pass < kGifInterlacePasses; ++pass) {
        raster.passFirstStreamRow[pass] = streamRow;
        if (height > kPassStart[pass]) streamRow += (height - kPassStart[pass] + kPassStep[pass] - 1) / kPassStep[pass];
    }
}

}  // namespace

void RasterSetUp(GifRaster& raster, uint32_t width, uint32_t height, uint32_t colourCount, bool interlaced) {
    raster.canvas = nullptr;
    raster.width = width;
    raster.height = height;
    raster.colourCount = colourCount;
    raster.interlaced = interlaced;
    std::memset(raster.keepMask, 0, sizeof raster.keepMask);
    std::memset(raster.pixelShift, 0, sizeof raster.pixelShift);
    if (colourCount == 2) {
        raster.packShift = 3;
        raster.strideInPixels = (width + 31) & ~31u;
        for (uint32_t slot = 0; slot < 8; ++slot) {
            raster.pixelShift[slot] = static_cast<uint8_t>(7 - slot);
            raster.keepMask[slot] = static_cast<uint8_t>(~(1u << (7 - slot)));
        }
    } else if (colourCount == 16) {
        raster.packShift = 1;
        raster.strideInPixels = (width + 7) & ~7u;
        raster.pixelShift[0] = 4;
        raster.keepMask[0] = 0x0F;
        raster.pixelShift[1] = 0;
        raster.keepMask[1] = 0xF0;
    } else {
        raster.packShift = 0;
        raster.strideInPixels = (width + 3) & ~3u;
    }
    raster.pixelsPerByte = 1u << raster.packShift;
    raster.pixelIndexMask = raster.pixelsPerByte - 1;
    raster.bytesPerRow = raster.strideInPixels >> raster.packShift;
    SetUpInterlace(raster, height);
}

void RasterSetUpCanvas(GifRaster& raster, uint32_t width, uint32_t height, bool interlaced, uint32_t* canvas,
                       uint32_t canvasWidth, uint32_t canvasHeight, uint32_t left, uint32_t top,
                       const uint32_t* canvasColours, bool hasTransparent) {
    raster.width = width;
    raster.height = height;
    raster.colourCount = 256;
    raster.interlaced = interlaced;
    raster.strideInPixels = width;
    raster.bytesPerRow = 4 * width;
    raster.pixelsPerByte = 1;
    raster.packShift = 0;
    raster.pixelIndexMask = 0;
    std::memset(raster.keepMask, 0, sizeof raster.keepMask);
    std::memset(raster.pixelShift, 0, sizeof raster.pixelShift);
    SetUpInterlace(raster, height);
    raster.pixels = nullptr;
    raster.canvas = canvas;
    raster.canvasWidth = canvasWidth;
    raster.canvasHeight = canvasHeight;
    raster.left = left;
    raster.top = top;
    raster.canvasColours = canvasColours;
    raster.hasTransparent = hasTransparent;
}

uint32_t RasterImageRow(const GifRaster& raster, uint32_t streamRow) {
    if (!raster.interlaced || streamRow >= raster.height) return streamRow;
    uint32_t pass = kGifInterlacePasses - 1;
    while (streamRow < raster.passFirstStreamRow[pass]) --pass;
    return kPassStart[pass] + kPassStep[pass] * (streamRow - raster.passFirstStreamRow[pass]);
}

int16_t RasterPutRow(const GifRaster& raster, uint32_t row, uint32_t startX, uint32_t endX, const uint8_t* data) {
    if (row >= raster.height) return 0;
    if (startX >= raster.width || endX <= startX) return 1;
    const uint32_t count = (endX < raster.width ? endX : raster.width) - startX;
    if (raster.canvas != nullptr) {
        // Image and canvas places are below 2^17, so none of this wraps.
        const uint32_t y = raster.top + row;
        const uint32_t x = raster.left + startX;
        if (y >= raster.canvasHeight || x >= raster.canvasWidth) return 1;
        const uint32_t room = raster.canvasWidth - x;
        PutCanvasRun(raster, raster.canvas + size_t{y} * raster.canvasWidth + x, count < room ? count : room, data);
        return 1;
    }
    // Row 0 is stored last. Offsets are formed in 64 bits: a pixel area may
    // come close to 4 GiB.
    const uint64_t rowFromBottom = raster.height - 1 - row;
    uint8_t* rowStart = raster.pixels + rowFromBottom * raster.bytesPerRow;
    if (raster.packShift == 0) {
        std::memcpy(rowStart + startX, data, count);
    } else {
        StorePackedRun(raster, rowStart, startX, count, data);
    }
    return 1;
}

}  // namespace grafio
