// Stores decoded GIF rows (one colour index per byte, top row first) in the
// pixel area of a DIB result block: bottom-up, each stored row a whole
// number of 32-bit words, packed at 1, 4 or 8 bits per pixel, with an
// interlaced image's rows put in their places. For an animation's frame it
// composites the rows onto an RGBA canvas instead, at the image's place,
// clipped to the canvas, leaving transparent pixels as they were.
#pragma once

#include <cstdint>

#include "gif/gif_row_packers.h"

namespace grafio {

constexpr uint32_t kGifMaxDimension = 65535;  // a 16-bit field of the descriptor
constexpr uint32_t kGifInterlacePasses = 4;

struct GifRaster {
    // The image, from its descriptor and colour table: set by RasterSetUp.
    uint32_t width;        // 1..65535 pixels
    uint32_t height;       // 1..65535 rows
    uint32_t colourCount;  // 2, 16 or 256 entries in the DIB colour table
    bool interlaced;       // rows arrive in the four-pass order

    // Packing, derived from colourCount and width by RasterSetUp.
    uint32_t strideInPixels;  // width rounded up to 32, 8 or 4 pixels
    uint32_t bytesPerRow;     // strideInPixels >> packShift; a multiple of 4
    uint32_t pixelsPerByte;   // 8, 2 or 1
    uint32_t packShift;       // 3, 1 or 0: log2 of pixelsPerByte
    uint32_t pixelIndexMask;  // pixelsPerByte - 1: the slot of a pixel in its byte
    uint8_t keepMask[8];      // per slot: the bits of the byte a store leaves alone
    uint8_t pixelShift[8];    // per slot: where the pixel's bits go in the byte
    GifRowPacker packRow;     // whole bytes of a packed row; null for 8 bits and canvases

    // Interlaced images: the stream row at which each pass starts (the last
    // entries equal height when a pass has no rows).
    uint32_t passFirstStreamRow[kGifInterlacePasses];

    // The destination, set once the result block is locked: height rows of
    // bytesPerRow bytes, the bottom row first.
    uint8_t* pixels;

    // A frame's destination instead, set by RasterSetUpCanvas (null canvas
    // when writing a DIB): canvasWidth × canvasHeight RGBA words, top row
    // first; the image's top left pixel goes to (left, top). Each index's
    // word comes from canvasColours, where 0 marks the transparent index.
    uint32_t* canvas;
    uint32_t canvasWidth, canvasHeight;  // 1..65535
    uint32_t left, top;                  // 0..65535
    const uint32_t* canvasColours;       // 256 words
    bool hasTransparent;                 // some index of canvasColours is 0

    // Rows handed over so far, in stream order, including any beyond the
    // last row of the image. Reset by the reader, advanced by the decoder.
    uint32_t nextRow;
};

// Fills every field but `pixels` and `nextRow` for an image of the given size
// (each 1..65535) and colour count (2, 16 or 256), to be stored in a DIB,
// packing 1- and 4-bit rows with `packers`.
void RasterSetUp(GifRaster& raster, uint32_t width, uint32_t height, uint32_t colourCount, bool interlaced,
                 const GifPackers& packers = GifFastestPackers());

// Fills every field but `nextRow` for an image of the given size (each
// 1..65535) to be composited onto `canvas` at (left, top).
void RasterSetUpCanvas(GifRaster& raster, uint32_t width, uint32_t height, bool interlaced, uint32_t* canvas,
                       uint32_t canvasWidth, uint32_t canvasHeight, uint32_t left, uint32_t top,
                       const uint32_t* canvasColours, bool hasTransparent);

// The image row (top row 0) of the `streamRow`th row of the image data: the
// same number, or for an interlaced image its place in the four passes.
// Stream rows past the end of the image give themselves (and are then
// rejected by RasterPutRow).
uint32_t RasterImageRow(const GifRaster& raster, uint32_t streamRow);

// Stores data[0 .. endX - startX) in image row `row` from column `startX`,
// clipped at the right edge; packed formats take each value modulo
// colourCount. Returns 1 when the row was accepted (also when nothing of it
// lies inside the image), 0 when `row` is not a row of the image (nothing is
// written). Nothing outside columns startX .. width - 1 of that row changes.
// On a canvas, the row is also clipped to the canvas.
int16_t RasterPutRow(const GifRaster& raster, uint32_t row, uint32_t startX, uint32_t endX, const uint8_t* data);

// RasterPutRow from column 0, for a decoder that hands over whole rows:
// when the row reaches the image's right edge (endX >= width), a DIB row's
// padding is zeroed as well, so that a block whose pixel area was not
// zeroed ends up as a zeroed one would.
int16_t RasterPutWholeRow(const GifRaster& raster, uint32_t row, uint32_t endX, const uint8_t* data);

// Zeroes the DIB rows of stream rows `streamRow` .. height - 1: those a
// decoder that stopped early left unwritten.
void RasterClearRowsFrom(const GifRaster& raster, uint32_t streamRow);

}  // namespace grafio
