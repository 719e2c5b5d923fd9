// Run-length bits: BI_RLE8, BI_RLE4 and OS/2's RLE24. Every code moves a
// cursor that only goes forward through the picture (right along a row,
// then up to the next), and every store is clipped to the row the cursor is
// on: a run past the row's end loses its tail, a delta past the right edge
// stops at it, one past the top ends the picture. Pixels the cursor passes
// without a run (deltas, an early end of line or of bitmap, a stream that
// stops short) are left transparent.
#pragma once

#include <cstdint>

#include "pixels/dib_layout.h"
#include "pixels/dib_pixels.h"

namespace grafio {

void DibRenderRuns(const uint8_t* dib, const DibLayout& layout, const DibPalette& palette, const PixelOrder& order,
                   const RgbaTarget& target);

// Whether the runs leave some pixel unset.
bool DibRunsLeaveGaps(const uint8_t* dib, const DibLayout& layout);

}  // namespace grafio
