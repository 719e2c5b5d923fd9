// Uncompressed rows: colour-table indices of 1, 2, 4 or 8 bits, and direct
// pixels of 16 and 32 bits (bit fields), 24 bits (BGR) and 64 bits (four
// 16-bit s2.13 linear samples, BGRA).
#pragma once

#include <cstdint>

#include "pixels/dib_layout.h"
#include "pixels/dib_pixels.h"

namespace grafio {

void DibRenderPaletteRows(const uint8_t* dib, const DibLayout& layout, const DibPalette& palette,
                          const RgbaTarget& target);

// An alpha channel that is 0 in every pixel is taken as unused, as
// browsers take it: those images come out opaque. Throws std::bad_alloc
// when a scaling table cannot be had.
void DibRenderDirectRows(const uint8_t* dib, const DibLayout& layout, const PixelOrder& order,
                         const RgbaTarget& target);

// Whether DibRenderDirectRows gives some pixel an alpha below 255.
bool DibDirectRowsHaveAlpha(const uint8_t* dib, const DibLayout& layout);

}  // namespace grafio
