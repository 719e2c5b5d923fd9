// What the library's DIB renderer makes of a block: every layout a BMP file
// carries, to RGBA. Used for PNG output of what is not plain colour-table
// rows, and by `info` to say whether a file renders.
#pragma once

#include <cstdint>
#include <vector>

#include "grafio/grafio.h"
#include "tools/image_input.h"

namespace grafio::cli {

// Where the bits start for the renderer: a BMP file's bfOffBits (less its
// 14-byte file header) when it points past the info header and into the
// file, else 0 (right after the colour table, as in a packed DIB).
size_t RendererBitsOffset(const LoadedImage& image);

// grafio_dib_describe_at on the block; GRAFIO_OK or the reason, with
// `info.detail` saying what.
int DescribeRendering(const LoadedImage& image, GRAFIO_DIB_INFO& info);

// The picture as RGBA, top row first, 4 * width bytes a row; false with the
// renderer's reason in `reason` when it refuses. Throws std::bad_alloc when
// the pixels do not fit in memory.
bool RenderRgba(const LoadedImage& image, const GRAFIO_DIB_INFO& info, std::vector<uint8_t>& rgba, int& reason);

}  // namespace grafio::cli
