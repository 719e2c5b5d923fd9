#include "gif/gif_raster.h"

#include <cstring>

namespace grafio {

namespace {

// The four passes of an interlaced GIF: first row and row step of each.
constexpr uint32_t kPassStart[kGifInterlacePasses] = {0, 4, 2, 1};
constexpr uint32_t kPassStep[kGifInterlacePasses] = {8, 8, 4, 2};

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
    const uint32_t whole = (end - x) & ~raster.pixelIndexMask;
    raster.packRow(data, whole, rowStart + (x >> raster.packShift));
    x += whole;
    data += whole;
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

void RasterSetUp(GifRaster& raster, uint32_t width, uint32_t height, uint32_t colourCount, bool interlaced,
                 const GifPackers& packers) {
    raster.canvas = nullptr;
    raster.packRow = colourCount == 2 ? packers.bits : colourCount == 16 ? packers.nibbles : nullptr;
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
    raster.packRow = nullptr;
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

int16_t RasterPutWholeRow(const GifRaster& raster, uint32_t row, uint32_t endX, const uint8_t* data) {
    if (raster.canvas == nullptr && row < raster.height && endX >= raster.width) {
        // The row's last word holds its padding and its last pixels, which
        // the store then writes over. bytesPerRow is a multiple of 4.
        const uint64_t rowFromBottom = raster.height - 1 - row;
        const uint32_t zero = 0;
        std::memcpy(raster.pixels + rowFromBottom * raster.bytesPerRow + raster.bytesPerRow - sizeof zero, &zero,
                    sizeof zero);
    }
    return RasterPutRow(raster, row, 0, endX, data);
}

void RasterClearRowsFrom(const GifRaster& raster, uint32_t streamRow) {
    if (raster.canvas != nullptr) return;
    for (; streamRow < raster.height; ++streamRow) {
        const uint64_t rowFromBottom = raster.height - 1 - RasterImageRow(raster, streamRow);
        std::memset(raster.pixels + rowFromBottom * raster.bytesPerRow, 0, raster.bytesPerRow);
    }
}

}  // namespace grafio
